/*
 * Reads `Node` trees into values and words the errors when a node does not fit. The fail functions
 * store their text in the context and return false, so a reader can return the call itself and the
 * failure travels up as a plain false. On the way up, `read_sequence` and `read_map` add the index
 * or key they had reached to the trail. A failure has to be returned at once, because a later fail
 * call would overwrite `c.error`.
 */
#include "utils/wire/codec.h"

#include "utils/debug_text.h"

#include <fmt/format.h>

namespace tw::wire {

namespace {
// Returns false in each case, so callers can write `return note_element(...)` while passing on a
// failure. Without a trail nothing is recorded. Nested readers add their steps as they unwind, so
// the innermost step comes first and the path from the root is the reverse of `steps`.
bool note(Context& c, Node value, MemberStep step) {
  if (c.trail == nullptr) return false;
  // Only the first step sets the node, which is therefore the deepest one noted; outer steps must
  // not replace it.
  if (c.trail->steps.empty() && value.source() == Source::json_text)
    c.trail->node = value.document_index();
  c.trail->steps.push_back(std::move(step));
  return false;
}
}  // namespace

bool note_member(Context& c, Node value, std::string_view key) {
  return note(c, value, MemberStep{std::string(key), 0, false});
}

bool note_element(Context& c, Node value, std::size_t index) {
  return note(c, value, MemberStep{{}, index, true});
}

std::string found_text(Node n) {
  switch (n.kind()) {
    case Kind::null:
      return "unit value";
    case Kind::boolean:
      return n.boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::unsigned_integer:
      return fmt::format("integer `{}`", n.u64());
    case Kind::signed_integer:
      return fmt::format("integer `{}`", n.i64());
    case Kind::floating:
      return fmt::format("floating point `{}`", plain_float_text(n.f64()));
    case Kind::string:
      return "string " + debug_quoted_excerpt(n.string());
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
    case Kind::other:
      // The kind alone does not tell the two apart, so the source decides.
      return n.source() == Source::toml ? "datetime" : "byte array";
  }
  return "unknown value";
}

bool fail_invalid_type(Context& c, Node found, std::string_view expected) {
  return fail_invalid_type(c, found_text(found), expected);
}

bool fail_invalid_type(Context& c, std::string_view found, std::string_view expected) {
  c.error = fmt::format("invalid type: {}, expected {}", found, expected);
  return false;
}

bool fail_invalid_value(Context& c, std::string_view found, std::string_view expected) {
  c.error = fmt::format("invalid value: {}, expected {}", found, expected);
  return false;
}

bool fail_invalid_length(Context& c, std::size_t length, std::string_view expected) {
  c.error = fmt::format("invalid length {}, expected {}", length, expected);
  return false;
}

bool fail_missing_field(Context& c, std::string_view name) {
  c.error = fmt::format("missing field `{}`", name);
  return false;
}

bool fail_duplicate_field(Context& c, std::string_view name) {
  c.error = fmt::format("duplicate field `{}`", name);
  return false;
}

bool fail_unknown_variant(Context& c, std::string_view name,
                          std::span<const std::string_view> names) {
  c.error = fmt::format("unknown variant `{}`{}, expected {}", excerpt_head(name),
                        excerpt_tail(name), expected_names_text(names));
  return false;
}

bool fail_custom(Context& c, std::string message) {
  c.error = std::move(message);
  return false;
}

std::string expected_names_text(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    // Three names give "one of `a`, `b`, `c`".
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
      }
      return out;
    }
  }
}

std::string elements_in_sequence_text(std::size_t n) {
  return n == 1 ? std::string("1 element in sequence") : fmt::format("{} elements in sequence", n);
}

// Decides whether a sequence longer than the `used` elements is an error, and in which words. With
// `size` 3 and `used` 2, buffered input and TOML tuples report "invalid length 3, expected 2
// elements in sequence", other TOML sequences are accepted with the rest ignored, and the
// remaining sources report "expected fewer elements in array". Sequences that are too short pass
// here and are left to the caller.
bool check_extra_elements(Context& c, std::size_t size, std::size_t used, bool tuple) {
  if (size <= used) return true;
  if (c.buffered || (tuple && c.source == Source::toml)) {
    return fail_invalid_length(c, size, elements_in_sequence_text(used));
  }
  if (c.source == Source::toml) return true;
  return fail_invalid_length(c, size, "fewer elements in array");
}

bool read_variant_name(std::string_view s, Context& c, std::span<const std::string_view> names,
                       std::size_t& index) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) {
      index = i;
      return true;
    }
  }
  return fail_unknown_variant(c, s, names);
}

// A string is matched by name. An integer counts as a position in `names` only when the context is
// buffered; otherwise, or when negative, it is an invalid type. With three names, 2 selects the
// last and 3 is an invalid value.
bool read_variant_identifier(Node n, Context& c, std::span<const std::string_view> names,
                             std::size_t& index) {
  const Kind kind = n.kind();
  if (kind == Kind::string) return read_variant_name(n.string(), c, names, index);
  const bool non_negative =
      kind == Kind::unsigned_integer || (kind == Kind::signed_integer && n.i64() >= 0);
  if (c.buffered && non_negative) {
    const std::uint64_t v = kind == Kind::unsigned_integer ? n.u64() : n.i64();
    if (v >= names.size()) {
      return fail_invalid_value(c, fmt::format("integer `{}`", v),
                                fmt::format("variant index 0 <= i < {}", names.size()));
    }
    index = static_cast<std::size_t>(v);
    return true;
  }
  return fail_invalid_type(c, n, "variant identifier");
}

bool Codec<nlohmann::json>::read(Node n, Context& c, nlohmann::json& out) {
  switch (n.kind()) {
    case Kind::null:
      out = nullptr;
      return true;
    case Kind::boolean:
      out = n.boolean();
      return true;
    case Kind::unsigned_integer:
      out = n.u64();
      return true;
    case Kind::signed_integer:
      out = n.i64();
      return true;
    case Kind::floating:
      out = n.f64();
      return true;
    case Kind::string:
      out = std::string(n.string());
      return true;
    case Kind::array: {
      // Arrays and objects recurse through `read`, so each level holds a guard until it returns;
      // scalars need none.
      NestingGuard nesting(c);
      if (!nesting.ok()) return false;
      out = nlohmann::json::array();
      const std::size_t size = n.size();
      for (std::size_t i = 0; i < size; ++i) {
        nlohmann::json e;
        if (!read(n.element(i), c, e)) return false;
        out.push_back(std::move(e));
      }
      return true;
    }
    case Kind::object: {
      NestingGuard nesting(c);
      if (!nesting.ok()) return false;
      out = nlohmann::json::object();
      return n.for_each_member([&](std::string_view key, Node value) {
        nlohmann::json e;
        if (!read(value, c, e)) return false;
        // A repeated key overwrites the earlier value, so the last one wins.
        out[std::string(key)] = std::move(e);
        return true;
      });
    }
    case Kind::other:
      if (n.source() == Source::toml) {
        // TOML datetimes have no JSON counterpart and are kept as their text.
        out = std::string(n.string());
        return true;
      }
      return fail_invalid_type(c, n, "any valid JSON value");
  }
  return false;
}

// Range check shared by integer types of different widths: `min` is signed and `max` unsigned so
// that together they can span both 64-bit types. `bits` holds the value in two's complement, so -1
// arrives as all ones and the caller converts it back to its own type. It is written only on
// success.
bool read_integer(Node n, Context& c, std::int64_t min, std::uint64_t max,
                  std::string_view expected, std::uint64_t& bits) {
  switch (n.kind()) {
    case Kind::unsigned_integer: {
      const std::uint64_t v = n.u64();
      if (v > max) return fail_invalid_value(c, "integer `" + std::to_string(v) + "`", expected);
      bits = v;
      return true;
    }
    case Kind::signed_integer: {
      const std::int64_t v = n.i64();
      // The sign is tested before the cast, since a negative value turned unsigned would be huge
      // and fail against `max`.
      if (v < min || (v >= 0 && static_cast<std::uint64_t>(v) > max))
        return fail_invalid_value(c, "integer `" + std::to_string(v) + "`", expected);
      bits = static_cast<std::uint64_t>(v);
      return true;
    }
    default:
      return fail_invalid_type(c, n, expected);
  }
}

// Works on any container through `void*` and two function pointers, which must agree on the type
// behind `out`. On failure `out` keeps its new size and the elements read so far.
bool read_sequence(Node n, Context& c, void* out, void (*resize)(void* out, std::size_t size),
                   bool (*read_at)(void* out, std::size_t index, Node element, Context& c)) {
  if (n.kind() != Kind::array) return fail_invalid_type(c, n, "a sequence");
  NestingGuard nesting(c);
  if (!nesting.ok()) return false;
  const std::size_t size = n.size();
  // Sized before the loop, so `read_at` can rely on its index being within the container.
  resize(out, size);
  for (std::size_t i = 0; i < size; ++i) {
    const Node element = n.element(i);
    if (!read_at(out, i, element, c)) return note_element(c, element, i);
  }
  return true;
}

// The map counterpart of `read_sequence`: `insert` both reads the value and stores it, so how a
// repeated key is treated is its decision.
bool read_map(Node n, Context& c, void* out,
              bool (*insert)(void* out, std::string_view key, Node value, Context& c)) {
  if (n.kind() != Kind::object) return fail_invalid_type(c, n, "a map");
  NestingGuard nesting(c);
  if (!nesting.ok()) return false;
  return n.for_each_member([&](std::string_view key, Node value) {
    // The key is noted only when `insert` fails, and `note_member` then supplies the false result.
    return insert(out, key, value, c) || note_member(c, value, key);
  });
}

}  // namespace tw::wire
