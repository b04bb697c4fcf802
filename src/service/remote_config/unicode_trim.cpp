#include "service/remote_config/unicode_trim.h"

#include <cstdint>

namespace tw::service::remote_config {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at `at`; 0 bytes when the sequence is not one of the forms
// white space can take (then it is not white space and trimming stops).
std::size_t decode_at(std::string_view s, std::size_t at, std::uint32_t& c) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(at);
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  std::size_t n = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  c = lead & (n == 2 ? 0x1F : 0x0F);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(at + i) & 0x3F);
  }
  return n;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::uint32_t c = 0;
    const std::size_t n = decode_at(text, begin, c);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point (at most three bytes of continuation).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::uint32_t c = 0;
    const std::size_t n = decode_at(text, start, c);
    if (n == 0 || start + n != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tw::service::remote_config
