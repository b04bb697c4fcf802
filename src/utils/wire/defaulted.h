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
