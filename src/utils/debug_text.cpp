/*
 * Escapes text for debug output and cuts long values to a head plus a note of their full byte
 * length. The head is found first; the tail and both excerpt forms are derived from it, so they
 * agree on where the cut falls.
 */
#include "utils/debug_text.h"

#include <fmt/format.h>

namespace tw {

void append_debug_quoted(std::string& out, std::string_view text) {
  out += '"';
  // Unsigned, because a signed char from 0x80 up would be negative and pass for a control below
  // 0x20.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

namespace {

bool starts_character(char byte) {
  // UTF-8 continuation bytes have the form 10xxxxxx; every other byte begins a character.
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

}  // namespace

std::string_view excerpt_head(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The count is compared before it is raised, so the cut falls at the start of the 201st
    // character.
    if (starts_character(text[i]) && characters++ == kExcerptCharacters) return text.substr(0, i);
  }
  return text;
}

std::string excerpt_tail(std::string_view text) {
  if (excerpt_head(text).size() == text.size()) return {};
  return fmt::format("\u2026({} bytes)", text.size());
}

std::string excerpt(std::string_view text) {
  std::string out(excerpt_head(text));
  out += excerpt_tail(text);
  return out;
}

std::string debug_quoted_excerpt(std::string_view text) {
  return debug_quoted(excerpt_head(text)) + excerpt_tail(text);
}

}  // namespace tw
