// Record descriptions: one constexpr function per type says how it travels, and the kit derives
// its reader and writer. A type is described by a free function `wire_description(For<T>)` in the
// type's own namespace (found by argument-dependent lookup), returning one of:
//
//   record(name, field(...)...)                     a JSON object with named members
//   names<E>(name, "a", "b", ...)                   a plain enumeration (E's values 0, 1, ...)
//   tagged_names<E>(name, tag, "a", "b", ...)       the same written as {"type":"a"}
//   internally_tagged<T>(name, tag, variant...)     {"type":"a", ...members}
//   externally_tagged<T>(name, variant...)          "a" | {"a":{...members}} | {"a":value}
//   untagged<T>(name, variant...)                   the first variant that reads
//
// where a tagged T is (or derives from) a std::variant whose alternatives are the payload types
// of the listed variants, in the same order, and each variant is `variant<P>(wire_name,
// field(...)...)` (no fields: a variant without data) or `newtype_variant<P>(wire_name,
// &P::value)` (a variant holding one unnamed value).
//
// Payload structs belong at namespace scope: a struct nested in the type it is a payload of, with
// default member initialisers, is not yet default-constructible where the variant needs it.
//
// Reading follows one rule set: members matched by exact name, unknown members skipped, a repeated
// member refused ("duplicate field `x`"), the first missing required member in declaration order
// refused ("missing field `x`"), std::optional members read as absent when missing or null, the
// array (positional) form accepted for records, and the tag of an internally tagged record found
// anywhere in the object. Writing puts members in declaration order; an optional member without a
// value is written as null unless its field says `omit_none`.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "utils/wire/codec.h"

namespace tw::wire {

template <class T>
struct For {};

// --- members -------------------------------------------------------------------------------

template <class C, class M>
struct Field {
  using Class = C;
  using Type = M;
  std::string_view name;
  M C::*member;
  bool omit_none = false;
  // Written only when not empty (see field_omit_empty).
  bool omit_empty = false;
  // May be left out on reading, also at the end of the array form, and then reads as M{}.
  bool defaulted = false;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
  return {name, member, false};
}

// An optional member that is left out of the written object when it holds no value.
template <class C, class M>
constexpr Field<C, M> field_omit_none(std::string_view name, M C::*member) {
  static_assert(is_optional_v<M>, "field_omit_none is for std::optional members");
  return {name, member, true};
}

// A member left out of the written object when it is empty (an optional without a value, an
// empty list, map or text), which reads as empty when it is missing, in the array form too when
// it is one of the trailing elements.
template <class C, class M>
constexpr Field<C, M> field_omit_empty(std::string_view name, M C::*member) {
  return {name, member, false, true, true};
}

// A member that reads as M{} when it is missing (in the array form too when it is one of the
// trailing elements) and is always written.
template <class C, class M>
constexpr Field<C, M> field_or_default(std::string_view name, M C::*member) {
  return {name, member, false, false, true};
}

namespace internal {

template <class M>
bool is_empty_member(const M& m) {
  if constexpr (is_optional_v<M>) {
    return !m;
  } else if constexpr (requires { m.empty(); }) {
    return m.empty();
  } else {
    return false;
  }
}

// The record writer's core (describe.cpp) writes the names and leaves out the members their
// fields omit when empty; a record type adds only `write_member_at`, which writes member `index`
// of `value` or, with no writer, says whether it is empty.
struct WriteTable {
  enum : unsigned char { kOmitEmpty = 1 };
  std::span<const std::string_view> names;
  std::span<const unsigned char> flags;
  bool (*member)(const void* fields, std::size_t index, const void* value, Writer* w);
  const void* fields;
};
void write_members(Writer& w, const void* value, const WriteTable& table);

template <class C, class Fields, std::size_t I>
bool write_member_one(const Fields& fields, const C& value, Writer* w) {
  using M = typename std::tuple_element_t<I, Fields>::Type;
  const M& m = value.*(std::get<I>(fields).member);
  if (!w) return is_empty_member(m);
  Codec<M>::write(*w, m);
  return true;
}

template <class C, class Fields, std::size_t... I>
bool write_member_at([[maybe_unused]] const void* fields, [[maybe_unused]] std::size_t index,
                     [[maybe_unused]] const void* value, [[maybe_unused]] Writer* w) {
  bool result = false;
  ((index == I && (result = write_member_one<C, Fields, I>(*static_cast<const Fields*>(fields),
                                                           *static_cast<const C*>(value), w),
                   true)),
   ...);
  return result;
}

// An optional member with omit_none is left out without a value, which is what omit_empty
// says of an optional.
template <class Field>
constexpr unsigned char write_flags(const Field& f) {
  return (f.omit_empty || (is_optional_v<typename Field::Type> && f.omit_none))
             ? WriteTable::kOmitEmpty
             : 0;
}

template <class C, class Fields, std::size_t... I>
void write_fields_table(Writer& w, const C& v, const Fields& fields, std::index_sequence<I...>) {
  if constexpr (sizeof...(I) != 0) {
    constexpr std::size_t N = sizeof...(I);
    const std::array<std::string_view, N> names = {std::get<I>(fields).name...};
    const std::array<unsigned char, N> flags = {write_flags(std::get<I>(fields))...};
    write_members(w, &v, WriteTable{names, flags, &write_member_at<C, Fields, I...>, &fields});
  }
}

template <class C, class... F>
void write_fields(Writer& w, const C& v, const std::tuple<F...>& fields) {
  write_fields_table(w, v, fields, std::index_sequence_for<F...>{});
}

// The record reader's core (describe.cpp) walks the members, matches names, refuses repeats and
// missing members and builds the errors; a record type adds only `read_member_at`, which reads
// member `index` from `value` or, for no value, gives it its absent value.
struct FieldTable {
  enum : unsigned char { kRequired = 1, kDefaulted = 2 };
  std::span<const std::string_view> names;
  std::span<const unsigned char> flags;
  std::span<bool> seen;
  bool (*member)(const void* fields, std::size_t index, const Node* value, Context& c, void* out);
  const void* fields;
};
bool read_object_members(Node obj, Context& c, void* out, const FieldTable& table);
bool read_array_members(Node arr, Context& c, void* out, const FieldTable& table, std::size_t first,
                        std::string_view expectation);
// The tag of an internally tagged record, an object (the `tag` member, anywhere in it) or an array
// (its first element): its variant's position among `names`.
bool read_tag(Node n, Context& c, std::string_view tag, std::span<const std::string_view> names,
              std::size_t& index);

template <class C, class Fields, std::size_t I>
bool read_member_one(const Fields& fields, const Node* value, Context& c, C& out) {
  using M = typename std::tuple_element_t<I, Fields>::Type;
  M& m = out.*(std::get<I>(fields).member);
  if (value) return Codec<M>::read(*value, c, m);
  if constexpr (is_optional_v<M>) {
    m.reset();
  } else {
    m = M{};
  }
  return true;
}

template <class C, class Fields, std::size_t... I>
bool read_member_at([[maybe_unused]] const void* fields, [[maybe_unused]] std::size_t index,
                    [[maybe_unused]] const Node* value, [[maybe_unused]] Context& c,
                    [[maybe_unused]] void* out) {
  bool good = true;
  ((index == I && (good = read_member_one<C, Fields, I>(*static_cast<const Fields*>(fields), value,
                                                        c, *static_cast<C*>(out)),
                   true)),
   ...);
  return good;
}

template <class Field>
constexpr unsigned char field_flags(const Field& f) {
  unsigned char flags = f.defaulted ? FieldTable::kDefaulted : 0;
  if (!is_optional_v<typename Field::Type> && !f.defaulted) flags |= FieldTable::kRequired;
  return flags;
}

// Calls `f(table)` with the field table of `fields`, which lives for the call.
template <class C, class Fields, std::size_t... I, class Fn>
bool with_field_table(const Fields& fields, std::index_sequence<I...>, Fn&& f) {
  constexpr std::size_t N = sizeof...(I);
  const std::array<std::string_view, N> names = {std::get<I>(fields).name...};
  const std::array<unsigned char, N> flags = {field_flags(std::get<I>(fields))...};
  std::array<bool, N> seen{};
  return f(FieldTable{names, flags, seen, &read_member_at<C, Fields, I...>, &fields});
}

template <class C, class Fields, std::size_t... I>
bool read_fields_object(Node obj, Context& c, C& out, const Fields& fields,
                        std::index_sequence<I...> seq) {
  if constexpr (sizeof...(I) == 0) {
    return true;
  } else {
    return with_field_table<C>(fields, seq, [&](const FieldTable& table) {
      return read_object_members(obj, c, &out, table);
    });
  }
}

// The positional form: values in declaration order starting at element `first`; every member
// needs its element (null for an optional one without value), except trailing defaulted ones.
template <class C, class Fields, std::size_t... I>
bool read_fields_array(Node arr, Context& c, C& out, const Fields& fields, std::size_t first,
                       std::string_view expectation, std::index_sequence<I...> seq) {
  return with_field_table<C>(fields, seq, [&](const FieldTable& table) {
    return read_array_members(arr, c, &out, table, first, expectation);
  });
}

template <class C, class... F>
bool read_fields(Node n, Context& c, C& out, const std::tuple<F...>& fields,
                 std::string_view expectation) {
  switch (n.kind()) {
    case Kind::object:
      return read_fields_object(n, c, out, fields, std::index_sequence_for<F...>{});
    case Kind::array:
      return read_fields_array(n, c, out, fields, 0, expectation, std::index_sequence_for<F...>{});
    default:
      return fail_invalid_type(c, n, expectation);
  }
}

template <class... X>
std::variant<X...>& as_variant(std::variant<X...>& v) {
  return v;
}
template <class... X>
const std::variant<X...>& as_variant(const std::variant<X...>& v) {
  return v;
}
template <class T>
using variant_of_t = std::remove_reference_t<decltype(as_variant(std::declval<T&>()))>;

inline std::string variant_display(std::string_view type_name, std::string_view display,
                                   std::string_view wire_name) {
  std::string d(display.empty() ? wire_name : display);
  if (display.empty() && !d.empty() && d[0] >= 'a' && d[0] <= 'z') d[0] = d[0] - 'a' + 'A';
  return fmt::format("{}::{}", type_name, d);
}

}  // namespace internal

// --- records -------------------------------------------------------------------------------

template <class T, class... F>
struct RecordDescription {
  std::string_view name;
  std::tuple<F...> fields;

  std::string expectation() const { return fmt::format("struct {}", name); }
  bool read(Node n, Context& c, T& out) const {
    if (n.kind() == Kind::object) {
      return internal::read_fields_object(n, c, out, fields, std::index_sequence_for<F...>{});
    }
    return internal::read_fields(n, c, out, fields, expectation());
  }
  void write(Writer& w, const T& v) const {
    w.begin_object();
    internal::write_fields(w, v, fields);
    w.end_object();
  }
};

template <class F0, class... F>
constexpr auto record(std::string_view name, F0 first, F... rest) {
  using T = typename F0::Class;
  static_assert((std::is_same_v<T, typename F::Class> && ...), "fields of one record");
  return RecordDescription<T, F0, F...>{name, {first, rest...}};
}
template <class T>
constexpr auto record(std::string_view name) {
  return RecordDescription<T>{name, {}};
}

// --- plain enumerations --------------------------------------------------------------------

template <class E, std::size_t N>
struct NamesDescription {
  std::string_view name;
  std::array<std::string_view, N> names;

  bool read(Node n, Context& c, E& out) const {
    std::size_t index = 0;
    if (!read_variant_identifier(n, c, names, index)) return false;
    out = static_cast<E>(index);
    return true;
  }
  void write(Writer& w, const E& v) const { w.string(names[static_cast<std::size_t>(v)]); }
  std::string_view wire_name(E v) const { return names[static_cast<std::size_t>(v)]; }
};

template <class E, class... S>
constexpr auto names(std::string_view name, S... wire_names) {
  static_assert(std::is_enum_v<E>);
  return NamesDescription<E, sizeof...(S)>{name, {std::string_view(wire_names)...}};
}

// An enumeration whose variants carry no data, written as a tagged object holding only the tag
// member: {"type":"invalidFrameRate"}. Reads like an internally tagged record.
template <class E, std::size_t N>
struct TaggedNamesDescription {
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> names;

  bool read(Node n, Context& c, E& out) const {
    std::size_t index = 0;
    const Kind kind = n.kind();
    if (kind == Kind::object) {
      if (!internal::read_tag(n, c, tag, names, index)) return false;
    } else if (kind == Kind::array) {
      if (!internal::read_tag(n, c, tag, names, index)) return false;
      const bool saved = c.buffered;
      c.buffered = true;
      const bool good = check_extra_elements(c, n.size() - 1, 0);
      c.buffered = saved;
      if (!good) return false;
    } else {
      return fail_invalid_type(c, n, fmt::format("internally tagged enum {}", name));
    }
    out = static_cast<E>(index);
    return true;
  }
  void write(Writer& w, const E& v) const {
    w.begin_object();
    w.key(tag);
    w.string(names[static_cast<std::size_t>(v)]);
    w.end_object();
  }
  std::string_view wire_name(E v) const { return names[static_cast<std::size_t>(v)]; }
};

template <class E, class... S>
constexpr auto tagged_names(std::string_view name, std::string_view tag, S... wire_names) {
  static_assert(std::is_enum_v<E>);
  return TaggedNamesDescription<E, sizeof...(S)>{name, tag, {std::string_view(wire_names)...}};
}

// --- variants ------------------------------------------------------------------------------

template <class P, class... F>
struct Variant {
  using Payload = P;
  static constexpr bool newtype = false;
  std::string_view name;
  std::tuple<F...> fields;
  // The name in "struct variant Type::Display" texts; by default the wire name with its first
  // letter in capitals ("moveToTrash" -> "MoveToTrash").
  std::string_view display = {};

  constexpr Variant displayed_as(std::string_view d) const {
    Variant v = *this;
    v.display = d;
    return v;
  }
};

template <class P, class... F>
constexpr auto variant(std::string_view name, F... fields) {
  static_assert((std::is_same_v<P, typename F::Class> && ...), "fields of the variant's payload");
  return Variant<P, F...>{name, {fields...}};
}

template <class P, class M>
struct NewtypeVariant {
  using Payload = P;
  using Type = M;
  static constexpr bool newtype = true;
  std::string_view name;
  M P::*member;
  std::string_view display = {};
};

template <class P, class M>
constexpr auto newtype_variant(std::string_view name, M P::*member) {
  return NewtypeVariant<P, M>{name, member};
}

namespace internal {

template <class T, class... A>
struct VariantsBase {
  using V = variant_of_t<T>;
  static_assert(std::is_same_v<V, std::variant<typename A::Payload...>>,
                "the variants must list the std::variant's alternatives in order");
  static constexpr std::size_t N = sizeof...(A);

  std::string_view name;
  std::tuple<A...> alts;
  std::array<std::string_view, N> wire_names;

  constexpr VariantsBase(std::string_view n, A... a) : name(n), alts(a...), wire_names{a.name...} {}

  // Calls f(alt, index_constant) for alternative `index`.
  template <class Fn>
  bool with_alt(std::size_t index, Fn&& f) const {
    return with_alt_impl(index, f, std::index_sequence_for<A...>{});
  }
  template <class Fn, std::size_t... I>
  bool with_alt_impl(std::size_t index, Fn& f, std::index_sequence<I...>) const {
    bool result = false;
    ((index == I &&
      (result = f(std::get<I>(alts), std::integral_constant<std::size_t, I>{}), true)),
     ...);
    return result;
  }
  std::string_view wire_name(const T& v) const { return wire_names[as_variant(v).index()]; }
};

}  // namespace internal

template <class T, class... A>
struct InternallyTagged : internal::VariantsBase<T, A...> {
  using Base = internal::VariantsBase<T, A...>;
  std::string_view tag;

  constexpr InternallyTagged(std::string_view n, std::string_view t, A... a)
      : Base(n, a...), tag(t) {
    static_assert(!(A::newtype || ...), "internally tagged variants list their members");
  }

  bool read(Node n, Context& c, T& out) const {
    const Kind kind = n.kind();
    if (kind == Kind::object) {
      std::size_t index = 0;
      if (!internal::read_tag(n, c, tag, this->wire_names, index)) return false;
      const bool saved = c.buffered;
      c.buffered = true;
      bool good = this->with_alt(index, [&](const auto& alt, auto ic) {
        auto& payload = internal::as_variant(out).template emplace<decltype(ic)::value>();
        return internal::read_fields_object(
            n, c, payload, alt.fields,
            std::make_index_sequence<std::tuple_size_v<decltype(alt.fields)>>{});
      });
      c.buffered = saved;
      return good;
    }
    if (kind == Kind::array) {
      std::size_t index = 0;
      if (!internal::read_tag(n, c, tag, this->wire_names, index)) return false;
      const bool saved = c.buffered;
      c.buffered = true;
      bool good = this->with_alt(index, [&](const auto& alt, auto ic) {
        auto& payload = internal::as_variant(out).template emplace<decltype(ic)::value>();
        return internal::read_fields_array(
            n, c, payload, alt.fields, 1,
            "struct variant " + internal::variant_display(this->name, alt.display, alt.name),
            std::make_index_sequence<std::tuple_size_v<decltype(alt.fields)>>{});
      });
      c.buffered = saved;
      return good;
    }
    return fail_invalid_type(c, n, fmt::format("internally tagged enum {}", this->name));
  }

  void write(Writer& w, const T& v) const {
    const auto& var = internal::as_variant(v);
    this->with_alt(var.index(), [&](const auto& alt, auto ic) {
      w.begin_object();
      w.key(tag);
      w.string(alt.name);
      internal::write_fields(w, std::get<decltype(ic)::value>(var), alt.fields);
      w.end_object();
      return true;
    });
  }
};

template <class T, class... A>
constexpr auto internally_tagged(std::string_view name, std::string_view tag, A... alts) {
  return InternallyTagged<T, A...>(name, tag, alts...);
}

template <class T, class... A>
struct ExternallyTagged : internal::VariantsBase<T, A...> {
  using Base = internal::VariantsBase<T, A...>;
  using Base::Base;

  bool read(Node n, Context& c, T& out) const {
    const Kind kind = n.kind();
    if (kind == Kind::string) {
      std::size_t index = 0;
      if (!read_variant_identifier(n, c, this->wire_names, index)) return false;
      return this->with_alt(index, [&](const auto& alt, auto ic) {
        using Alt = std::decay_t<decltype(alt)>;
        if constexpr (Alt::newtype) {
          return fail_invalid_type(c, "unit variant", "newtype variant");
        } else if constexpr (std::tuple_size_v<decltype(alt.fields)> != 0) {
          return fail_invalid_type(
              c, "unit variant",
              "struct variant " + internal::variant_display(this->name, alt.display, alt.name));
        } else {
          internal::as_variant(out).template emplace<decltype(ic)::value>();
          return true;
        }
      });
    }
    if (kind == Kind::object) {
      if (n.size() != 1) return fail_invalid_value(c, "map", "map with a single key");
      bool good = false;
      n.for_each_member([&](std::string_view key, Node value) {
        std::size_t index = 0;
        if (!read_variant_name(key, c, this->wire_names, index)) return false;
        good = this->with_alt(index, [&](const auto& alt, auto ic) {
          using Alt = std::decay_t<decltype(alt)>;
          auto& payload = internal::as_variant(out).template emplace<decltype(ic)::value>();
          if constexpr (Alt::newtype) {
            return Codec<typename Alt::Type>::read(value, c, payload.*alt.member);
          } else if constexpr (std::tuple_size_v<decltype(alt.fields)> == 0) {
            return value.kind() == Kind::null || fail_invalid_type(c, value, "unit variant");
          } else {
            return internal::read_fields(
                value, c, payload, alt.fields,
                "struct variant " + internal::variant_display(this->name, alt.display, alt.name));
          }
        });
        return good;
      });
      return good;
    }
    return fail_invalid_type(c, n, "string or map");
  }

  void write(Writer& w, const T& v) const {
    const auto& var = internal::as_variant(v);
    this->with_alt(var.index(), [&](const auto& alt, auto ic) {
      using Alt = std::decay_t<decltype(alt)>;
      const auto& payload = std::get<decltype(ic)::value>(var);
      if constexpr (Alt::newtype) {
        w.begin_object();
        w.key(alt.name);
        Codec<typename Alt::Type>::write(w, payload.*alt.member);
        w.end_object();
      } else if constexpr (std::tuple_size_v<decltype(alt.fields)> == 0) {
        w.string(alt.name);
      } else {
        w.begin_object();
        w.key(alt.name);
        w.begin_object();
        internal::write_fields(w, payload, alt.fields);
        w.end_object();
        w.end_object();
      }
      return true;
    });
  }
};

template <class T, class... A>
constexpr auto externally_tagged(std::string_view name, A... alts) {
  return ExternallyTagged<T, A...>(name, alts...);
}

template <class T, class... A>
struct Untagged : internal::VariantsBase<T, A...> {
  using Base = internal::VariantsBase<T, A...>;
  using Base::Base;

  bool read(Node n, Context& c, T& out) const {
    // Each try starts from the caller's rules: a variant's position is a name only inside an
    // internally tagged record, not merely because the reader tries alternatives.
    for (std::size_t i = 0; i < Base::N; ++i) {
      Context trial{c.source, c.buffered, {}};
      bool ok = this->with_alt(i, [&](const auto& alt, auto ic) {
        using Alt = std::decay_t<decltype(alt)>;
        typename Alt::Payload payload{};
        bool good;
        if constexpr (Alt::newtype) {
          good = Codec<typename Alt::Type>::read(n, trial, payload.*alt.member);
        } else if constexpr (std::tuple_size_v<decltype(alt.fields)> == 0) {
          good = n.kind() == Kind::null;
        } else {
          good = internal::read_fields(
              n, trial, payload, alt.fields,
              "struct variant " + internal::variant_display(this->name, alt.display, alt.name));
        }
        if (good)
          internal::as_variant(out).template emplace<decltype(ic)::value>(std::move(payload));
        return good;
      });
      if (ok) return true;
    }
    return fail_custom(
        c, fmt::format("data did not match any variant of untagged enum {}", this->name));
  }

  void write(Writer& w, const T& v) const {
    const auto& var = internal::as_variant(v);
    this->with_alt(var.index(), [&](const auto& alt, auto ic) {
      using Alt = std::decay_t<decltype(alt)>;
      const auto& payload = std::get<decltype(ic)::value>(var);
      if constexpr (Alt::newtype) {
        Codec<typename Alt::Type>::write(w, payload.*alt.member);
      } else if constexpr (std::tuple_size_v<decltype(alt.fields)> == 0) {
        w.null();
      } else {
        w.begin_object();
        internal::write_fields(w, payload, alt.fields);
        w.end_object();
      }
      return true;
    });
  }
};

template <class T, class... A>
constexpr auto untagged(std::string_view name, A... alts) {
  return Untagged<T, A...>(name, alts...);
}

// --- the codec of every described type ----------------------------------------------------

template <class T>
concept Described = requires {
  wire_description(For<T>{});
};

template <class T>
struct Codec<T, std::enable_if_t<Described<T>>> {
  static constexpr auto description = wire_description(For<T>{});
  static bool read(Node n, Context& c, T& out) {
    NestingGuard nesting(c);
    return nesting.ok() && description.read(n, c, out);
  }
  static void write(Writer& w, const T& v) { description.write(w, v); }
};

// The wire name of a value of a described enumeration or tagged type ("gif", "code").
template <Described T>
std::string_view wire_name(const T& v) {
  return Codec<T>::description.wire_name(v);
}

}  // namespace tw::wire
