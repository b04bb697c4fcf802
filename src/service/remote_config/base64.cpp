/*
 * Converts between bytes and padded base64, with a decoder that accepts exactly one text for each
 * byte string. Decoding looks characters up in a table built at compile time from the alphabet the
 * encoder indexes, so both directions agree. What the encoder writes, the decoder reads back.
 */
#include "service/remote_config/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace tw::service::remote_config {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, including '=', white space and the URL-safe '-' and
// '_'.
constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  for (auto& v : t)
    v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kTable = make_table();

}  // namespace

Result<std::string> strict_base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail(fmt::format("invalid base64 length {}", text.size()));
  std::size_t padding = 0;
  // At most two '=' are taken off the end. Any other stays among the data characters and is
  // refused by the table, as in "a===" or "aGk=aGk=".
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t data_chars = text.size() - padding;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int v = kTable[static_cast<unsigned char>(text[i])];
    if (v < 0) {
      return fail(fmt::format("invalid base64 character {:#04x} at offset {}",
                              static_cast<unsigned char>(text[i]), i));
    }
    // Old bits may stay above the low `bits` ones or shift out at the top; the mask below ignores
    // them. For "aGk=", 26 and 6 give 1670 with 12 bits; 1670 >> 4 is 104, 'h', and 4 bits wait
    // for the next character.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits belong to no byte, so they must be zero or several texts would decode alike:
  // "aGk=" ends in 36, whose low two bits are 0, while "aGl=" ends in 37 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("base64 trailing bits are not zero");
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over its
    // neighbours.
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // Eight bits fill one character and two bits of the next, the other four being zero: 'h' (104)
  // gives 26 and 0, "aA==".
  if (rest == 1) {
    const std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // Sixteen bits need three characters, the last with two zero bits at its end, which is what
    // the decoder's trailing check expects.
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace tw::service::remote_config
