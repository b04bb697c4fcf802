// wire::Defaulted<T>: a record member that may be left out and then reads as T's default value
// (false, 0, "", a null JSON value), while a value given must read as T: `null` for a
// Defaulted<bool> is refused like any other value that is not a boolean. Written as T.
//
//   struct Item { std::string path; wire::Defaulted<bool> shared; };
//   // field("shared", &Item::shared): {"path":"a"} reads with shared.value == false.
#pragma once

#include <utility>

#include "utils/wire/codec.h"

namespace tw::wire {

template <class T>
struct Defaulted {
  T value{};

  // Called by the record reader for a member that is absent.
  void reset() { value = T{}; }
  // Asked by the writer only for members that may be omitted; a Defaulted one is always written.
  bool operator!() const { return false; }
  bool operator==(const Defaulted&) const = default;
};

// The record reader lets a member of this type be absent, as it does for std::optional.
template <class T>
inline constexpr bool is_optional_v<Defaulted<T>> = true;

template <class T>
struct Codec<Defaulted<T>> {
  static bool read(Node n, Context& c, Defaulted<T>& out) {
    return Codec<T>::read(n, c, out.value);
  }
  static void write(Writer& w, const Defaulted<T>& v) { Codec<T>::write(w, v.value); }
};

}  // namespace tw::wire

namespace tw::wire {

// wire::DefaultedTo<V>: the same for a member whose default is a chosen value V of its type, for
// an enumeration whose first value is not the one an absent member means. It converts to and
// from that type, so a record holding it is built and compared as with a plain member.
//
//   struct Link { wire::DefaultedTo<Status::unknown> status; };
//   // {} reads with status == Status::unknown; Link{Status::verified} is written "verified".
template <auto V>
struct DefaultedTo {
  using Type = decltype(V);
  Type value = V;

  DefaultedTo() = default;
  DefaultedTo(Type v) : value(v) {}  // NOLINT: converts like the plain member it stands for
  operator Type() const { return value; }

  void reset() { value = V; }
  bool operator!() const { return false; }
};

template <auto V>
inline constexpr bool is_optional_v<DefaultedTo<V>> = true;

template <auto V>
struct Codec<DefaultedTo<V>> {
  using Type = typename DefaultedTo<V>::Type;
  static bool read(Node n, Context& c, DefaultedTo<V>& out) {
    return Codec<Type>::read(n, c, out.value);
  }
  static void write(Writer& w, const DefaultedTo<V>& v) { Codec<Type>::write(w, v.value); }
};

}  // namespace tw::wire
