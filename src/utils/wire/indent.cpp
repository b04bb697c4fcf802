#include "utils/wire/indent.h"

namespace tw::wire {

std::string indent_json(std::string_view compact, std::size_t blanks) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  std::size_t depth = 0;
  const auto new_line = [&] {
    out += '\n';
    out.append(depth * blanks, ' ');
  };
  const std::size_t n = compact.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // A string goes over unchanged, escapes included.
        std::size_t end = i + 1;
        while (end < n && compact[end] != '"')
          end += compact[end] == '\\' ? 2 : 1;
        out.append(compact.substr(i, end + 1 - i));
        i = end;
        break;
      }
      case '{':
      case '[': {
        out += c;
        const char close = c == '{' ? '}' : ']';
        if (i + 1 < n && compact[i + 1] == close) {
          out += close;
          ++i;
        } else {
          ++depth;
          new_line();
        }
        break;
      }
      case '}':
      case ']':
        if (depth > 0) --depth;
        new_line();
        out += c;
        break;
      case ',':
        out += ',';
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default: {
        // A number or a literal, up to the next structural character.
        std::size_t end = i;
        while (end < n && compact[end] != ',' && compact[end] != '}' && compact[end] != ']')
          ++end;
        out.append(compact.substr(i, end - i));
        i = end - 1;
      }
    }
  }
  return out;
}

}  // namespace tw::wire
