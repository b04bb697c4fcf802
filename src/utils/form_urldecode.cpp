/*
 * Decodes form text in one pass from left to right, so a decoded byte is never decoded again:
 * "%252B" becomes "%2B", not "+".
 */
#include "utils/form_urldecode.h"

namespace tw {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_urldecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '+') {
      out += ' ';
    } else if (ch == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      // Together with the loop's own step this passes the whole escape; "%4" at the end fails the
      // bound above and is copied unchanged.
      i += 2;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace tw
