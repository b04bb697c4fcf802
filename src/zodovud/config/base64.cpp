#include "zodovud/config/base64.h"

#include <fmt/format.h>

namespace tw::zodovud::config {
namespace {

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string symbol_text(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x21 && b < 0x7F ? fmt::format("`{}`", c) : fmt::format("byte 0x{:02x}", b);
}

}  // namespace

tw::Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return tw::fail(fmt::format("invalid length {}", text.size()));
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const char c = text[i];
    if (c == '=') return tw::fail("invalid padding");
    const int v = symbol_value(c);
    if (v < 0) return tw::fail(fmt::format("invalid symbol {} at offset {}", symbol_text(c), i));
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // Left-over bits of the last symbol must be zero, or two texts would decode alike.
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    return tw::fail(fmt::format("invalid last symbol {} at offset {}",
                                symbol_text(text[symbols - 1]), symbols - 1));
  }
  return out;
}

}  // namespace tw::zodovud::config
