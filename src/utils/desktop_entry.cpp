/*
 * Builds the quoted argument in one pass, writing any extra characters just before the one they
 * belong to.
 */
#include "utils/desktop_entry.h"

namespace tw {

std::string desktop_exec_quote(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
    } else if (c == '\\') {
      out += "\\\\\\";
    } else if (c == '%') {
      out += '%';
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace tw
