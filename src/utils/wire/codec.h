// wire::Codec<T>: how one C++ type is read from a wire::Node and written to a wire::Writer, and
// wire::Context, the state of one read (the source's rules and the first error met). The kit has
// codecs for bool, the integer types, float, double, std::string, std::optional, std::vector,
// std::map with text keys, std::pair/std::tuple, nlohmann::json (a free JSON value) and every
// type described with describe.h. A new leaf type adds a Codec specialisation:
//
//   template <> struct tw::wire::Codec<Seconds> {
//     static bool read(Node n, Context& c, Seconds& out) {
//       std::uint64_t v;
//       if (!Codec<std::uint64_t>::read(n, c, v)) return false;
//       out = Seconds(v);
//       return true;
//     }
//     static void write(Writer& w, const Seconds& s) { w.u64(s.count()); }
//   };
//
// Readers return false after setting c.error through one of the error helpers below, whose texts
// are the ones stored files, the front end and the HTTP API see; they never throw.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/wire/node.h"
#include "utils/wire/writer.h"

namespace tw::wire {

// Where a failed read went wrong, for the reader that names it (`read_json_located`): the
// member path from the root, innermost step first, and the failing value's position among the
// document's values. Only that reader sets one; every other read leaves `Context::trail` null and
// pays nothing for it.
struct MemberStep {
  std::string key;  // a member name, or empty for an array element
  std::size_t index = 0;
  bool element = false;
};
struct MemberTrail {
  std::vector<MemberStep> steps;
  std::optional<std::size_t> node;  // set with the innermost step; none: the root
};

struct Context {
  Source source = Source::json_text;
  // Set while reading inside an internally tagged record, whose members the reader has
  // collected before interpreting them. There a variant may also be named by its position
  // and an array form with extra elements is refused with "{n} elements in sequence".
  bool buffered = false;
  std::string error;
  // Nesting of containers being read. Text is limited by its parser; values parsed elsewhere
  // (IPC arguments, stored values) are held to the same bound here, so that no input can run the
  // reader's recursion out of stack.
  int depth = 0;
  MemberTrail* trail = nullptr;
};

// Records that the value under `key` (or element `index`) of the value being read failed;
// returns false so that a reader can `return note_member(...)` on its way out.
bool note_member(Context& c, Node value, std::string_view key);
bool note_element(Context& c, Node value, std::size_t index);

inline constexpr int kMaxReadDepth = 128;

bool fail_custom(Context& c, std::string message);

// Counts one level of nesting for the life of a container's read; `ok()` is false (with
// "recursion limit exceeded" set) past kMaxReadDepth levels.
class NestingGuard {
 public:
  explicit NestingGuard(Context& c) : c_(c) {
    if (++c_.depth > kMaxReadDepth) ok_ = fail_custom(c_, "recursion limit exceeded");
  }
  ~NestingGuard() { --c_.depth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  Context& c_;
  bool ok_ = true;
};

// --- error texts ---------------------------------------------------------------------------

// What a value is, in the words of the error texts: "unit value", "boolean `true`", "integer
// `5`", "floating point `1.5`", "string \"a\"", "sequence", "map".
std::string found_text(Node n);

bool fail_invalid_type(Context& c, Node found, std::string_view expected);
bool fail_invalid_type(Context& c, std::string_view found, std::string_view expected);
bool fail_invalid_value(Context& c, std::string_view found, std::string_view expected);
bool fail_invalid_length(Context& c, std::size_t length, std::string_view expected);
bool fail_missing_field(Context& c, std::string_view name);
bool fail_duplicate_field(Context& c, std::string_view name);
bool fail_unknown_variant(Context& c, std::string_view name,
                          std::span<const std::string_view> names);
bool fail_custom(Context& c, std::string message);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no variants" for none.
std::string expected_names_text(std::span<const std::string_view> names);
// "2 elements in sequence", "1 element in sequence".
std::string elements_in_sequence_text(std::size_t n);

// Refuses an array form of `size` values of which only `used` were taken, as the source's rule
// says: "fewer elements in array" for JSON, "{used} elements in sequence" when buffered; TOML
// records ignore the rest (a `tuple` refuses it in TOML too, with the sequence text).
bool check_extra_elements(Context& c, std::size_t size, std::size_t used, bool tuple = false);

// Reads a variant name: an exact string match, or (only when buffered) its position as a
// non-negative integer; otherwise "invalid type: ..., expected variant identifier".
bool read_variant_identifier(Node n, Context& c, std::span<const std::string_view> names,
                             std::size_t& index);
// The exact-match step alone, for names that are object keys.
bool read_variant_name(std::string_view name, Context& c, std::span<const std::string_view> names,
                       std::size_t& index);

// --- codecs --------------------------------------------------------------------------------

template <class T, class = void>
struct Codec;

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <>
struct Codec<bool> {
  static bool read(Node n, Context& c, bool& out) {
    if (n.kind() != Kind::boolean) return fail_invalid_type(c, n, "a boolean");
    out = n.boolean();
    return true;
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <class T>
struct IntegerName;
#define TW_WIRE_INTEGER_NAME(T, N)              \
  template <>                                   \
  struct IntegerName<T> {                       \
    static constexpr std::string_view name = N; \
  };
TW_WIRE_INTEGER_NAME(std::uint8_t, "u8")
TW_WIRE_INTEGER_NAME(std::uint16_t, "u16")
TW_WIRE_INTEGER_NAME(std::uint32_t, "u32")
TW_WIRE_INTEGER_NAME(unsigned long, "u64")
TW_WIRE_INTEGER_NAME(unsigned long long, "u64")
TW_WIRE_INTEGER_NAME(std::int8_t, "i8")
TW_WIRE_INTEGER_NAME(std::int16_t, "i16")
TW_WIRE_INTEGER_NAME(std::int32_t, "i32")
TW_WIRE_INTEGER_NAME(long, "i64")
TW_WIRE_INTEGER_NAME(long long, "i64")
#undef TW_WIRE_INTEGER_NAME

// The integer readers' core (codec.cpp): an integer node within [min, max], handed back as its
// 64 bits; the errors name `expected`.
bool read_integer(Node n, Context& c, std::int64_t min, std::uint64_t max,
                  std::string_view expected, std::uint64_t& bits);

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, char>>> {
  static bool read(Node n, Context& c, T& out) {
    std::uint64_t bits = 0;
    if (!read_integer(n, c, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                      static_cast<std::uint64_t>(std::numeric_limits<T>::max()),
                      IntegerName<T>::name, bits))
      return false;
    out = static_cast<T>(bits);
    return true;
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_unsigned_v<T>) {
      w.u64(v);
    } else {
      w.i64(v);
    }
  }
};

// Floats read any number (an integer becomes its float value) and refuse everything else.
template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static bool read(Node n, Context& c, T& out) {
    switch (n.kind()) {
      case Kind::floating:
        out = static_cast<T>(n.f64());
        return true;
      case Kind::unsigned_integer:
        out = static_cast<T>(n.u64());
        return true;
      case Kind::signed_integer:
        out = static_cast<T>(n.i64());
        return true;
      default:
        return fail_invalid_type(c, n, std::is_same_v<T, float> ? "f32" : "f64");
    }
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_same_v<T, float>) {
      w.f32(v);
    } else {
      w.f64(static_cast<double>(v));
    }
  }
};

template <>
struct Codec<std::string> {
  static bool read(Node n, Context& c, std::string& out) {
    if (n.kind() != Kind::string) return fail_invalid_type(c, n, "a string");
    out.assign(n.string());
    return true;
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// A free JSON value: any value reads. Objects keep one member per name (a repeated name keeps
// the later value) and are written in ascending byte order of their names; numbers keep their
// kind. TOML dates and times become their TOML text.
template <>
struct Codec<nlohmann::json> {
  static bool read(Node n, Context& c, nlohmann::json& out);
  static void write(Writer& w, const nlohmann::json& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  // null reads as no value; a member left out is handled by the record reader.
  static bool read(Node n, Context& c, std::optional<T>& out) {
    if (n.kind() == Kind::null) {
      out.reset();
      return true;
    }
    T v{};
    if (!Codec<T>::read(n, c, v)) return false;
    out = std::move(v);
    return true;
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// The container readers' cores (codec.cpp): the kind, the nesting bound, the walk and the
// failing element's place in the error; a container type adds how to size it and read one
// element. A failed read leaves the container with unspecified contents.
bool read_sequence(Node n, Context& c, void* out, void (*resize)(void* out, std::size_t size),
                   bool (*read_at)(void* out, std::size_t index, Node element, Context& c));
bool read_map(Node n, Context& c, void* out,
              bool (*insert)(void* out, std::string_view key, Node value, Context& c));

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Node n, Context& c, std::vector<T>& out) {
    return read_sequence(n, c, &out, &resize, &read_at);
  }
  static void resize(void* out, std::size_t size) {
    auto& v = *static_cast<std::vector<T>*>(out);
    v.clear();
    v.resize(size);
  }
  static bool read_at(void* out, std::size_t index, Node element, Context& c) {
    return Codec<T>::read(element, c, (*static_cast<std::vector<T>*>(out))[index]);
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v)
      Codec<T>::write(w, e);
    w.end_array();
  }
};

// A map from free text keys: a repeated key keeps the later value.
template <class T, class Less>
struct Codec<std::map<std::string, T, Less>> {
  static bool read(Node n, Context& c, std::map<std::string, T, Less>& out) {
    out.clear();
    return read_map(n, c, &out, &insert);
  }
  static bool insert(void* out, std::string_view key, Node value, Context& c) {
    T v{};
    if (!Codec<T>::read(value, c, v)) return false;
    static_cast<std::map<std::string, T, Less>*>(out)->insert_or_assign(std::string(key),
                                                                        std::move(v));
    return true;
  }
  static void write(Writer& w, const std::map<std::string, T, Less>& v) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
};

// A tuple is a JSON array of exactly its size: "a tuple of size 2".
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static constexpr std::size_t N = sizeof...(Ts);
  static std::string expected() { return "a tuple of size " + std::to_string(N); }

  static bool read(Node n, Context& c, std::tuple<Ts...>& out) {
    if (n.kind() != Kind::array) return fail_invalid_type(c, n, expected());
    NestingGuard nesting(c);
    if (!nesting.ok()) return false;
    return read_elements(n, c, out, std::index_sequence_for<Ts...>{});
  }
  template <std::size_t... I>
  static bool read_elements(Node n, Context& c, std::tuple<Ts...>& out, std::index_sequence<I...>) {
    const std::size_t size = n.size();
    bool ok = true;
    std::size_t i = 0;
    ((ok = ok && (i < size ? (++i, Codec<Ts>::read(n.element(I), c, std::get<I>(out)))
                           : fail_invalid_length(c, size, expected()))),
     ...);
    return ok && check_extra_elements(c, size, N, true);
  }
  static void write(Writer& w, const std::tuple<Ts...>& v) {
    w.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::write(w, e), ...); }, v);
    w.end_array();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static bool read(Node n, Context& c, std::pair<A, B>& out) {
    std::tuple<A, B> t;
    if (!Codec<std::tuple<A, B>>::read(n, c, t)) return false;
    out = {std::move(std::get<0>(t)), std::move(std::get<1>(t))};
    return true;
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

}  // namespace tw::wire
