/*
 * Converts frame addresses between 64-bit numbers and text, and reads them from wire nodes. The
 * codec takes integers directly and hands strings to parse_frame_address, whose error message
 * becomes the read error.
 */
#include "utils/stacktrace_parser/core.h"

#include <fmt/format.h>

#include <limits>

namespace tw::stacktrace_parser {

std::string frame_address_text(FrameAddress address) {
  return fmt::format("{:#x}", address.value);
}

tw::Result<FrameAddress> parse_frame_address(std::string_view text) {
  unsigned base = 10;
  // The prefix is taken off before the sign, so "0x+10" reads as 16 while "+0x10" is decimal and
  // fails at the "x".
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return tw::fail("cannot parse integer from empty string");
  // A sign alone is a digit that is not one, not an empty number.
  if (text == "+") return tw::fail("invalid digit found in string");
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  for (char ch : text) {
    unsigned digit;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (base == 16 && ch >= 'a' && ch <= 'f') {
      digit = static_cast<unsigned>(ch - 'a' + 10);
    } else if (base == 16 && ch >= 'A' && ch <= 'F') {
      digit = static_cast<unsigned>(ch - 'A' + 10);
    } else {
      return tw::fail("invalid digit found in string");
    }
    // Tested before multiplying, since unsigned overflow would wrap silently. After
    // 1844674407370955161 a decimal digit 5 still fits, as (max - 5) / 10 is that same value; a 6
    // lowers the bound by one and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
      return tw::fail("number too large to fit in target type");
    value = value * base + digit;
  }
  return FrameAddress{value};
}

}  // namespace tw::stacktrace_parser

bool tw::wire::Codec<tw::stacktrace_parser::FrameAddress>::read(
    Node n, Context& c, tw::stacktrace_parser::FrameAddress& out) {
  switch (n.kind()) {
    case Kind::unsigned_integer:
      out.value = n.u64();
      return true;
    case Kind::signed_integer:
      out.value = static_cast<std::uint64_t>(n.i64());
      return true;
    case Kind::string: {
      // out is assigned after a successful parse, so a bad text leaves it as it was.
      auto parsed = tw::stacktrace_parser::parse_frame_address(n.string());
      if (!parsed) return fail_custom(c, parsed.error().message());
      out = *parsed;
      return true;
    }
    default:
      return fail_invalid_type(c, n, "a number or hex string");
  }
}
