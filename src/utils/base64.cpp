/*
 * Decodes strict base64 in two alphabets and encodes in the standard one. Each public decoder
 * first settles length and padding by its own rule, then hands the number of data symbols to one
 * shared loop, which checks the symbols and the spare bits. That loop does not itself notice a
 * lone last symbol, so the length checks must come first. A failure returns no partial bytes.
 */
#include "utils/base64.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace tw {
namespace {

enum class Alphabet { standard, url_safe };

int symbol_value(char c, Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (alphabet == Alphabet::standard ? '+' : '-')) return 62;
  if (c == (alphabet == Alphabet::standard ? '/' : '_')) return 63;
  return -1;
}

std::string symbol_text(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x21 && b < 0x7F ? fmt::format("`{}`", c) : fmt::format("byte 0x{:02x}", b);
}

// Decodes the first `symbols` characters of `text`; the caller has dealt with padding.
tw::Result<std::string> decode_symbols(std::string_view text, std::size_t symbols,
                                       Alphabet alphabet) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const char c = text[i];
    // The caller cuts off at most two trailing "=", so in "a===" the one at offset 1 still arrives
    // here.
    if (c == '=') return tw::fail("invalid padding");
    const int v = symbol_value(c, alphabet);
    if (v < 0) return tw::fail(fmt::format("invalid symbol {} at offset {}", symbol_text(c), i));
    // Older bits are not masked off: they drop out of the top of the unsigned word, and at most
    // the low 12 matter. For "aG", 26 and 6 make 1670; shifted right by 4 that is 104, "h", with
    // four bits left over.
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

}  // namespace

tw::Result<std::string> strict_base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return tw::fail(fmt::format("invalid length {}", text.size()));
  std::size_t padding = 0;
  // A non-empty text has at least four characters by now, so the second last one exists.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  return decode_symbols(text, text.size() - padding, Alphabet::standard);
}

tw::Result<std::string> strict_base64url_decode(std::string_view text) {
  if (text.find('=') != std::string_view::npos) return tw::fail("invalid padding");
  // One symbol carries six bits: a lone last symbol cannot make a byte.
  if (text.size() % 4 == 1) return tw::fail(fmt::format("invalid length {}", text.size()));
  return decode_symbols(text, text.size(), Alphabet::url_safe);
}

std::string base64_encode(std::string_view bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    // Missing bytes count as zero, which yields the zero spare bits the decoder demands.
    for (std::size_t k = 0; k < 3; ++k)
      group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // n bytes fill n + 1 symbols: the single byte "h" gives "aA" and then "==".
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

}  // namespace tw
