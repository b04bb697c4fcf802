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
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // A string goes over unchanged, escapes included.
        const std::size_t begin = i;
        for (++i; i < compact.size() && compact[i] != '"'; ++i)
          if (compact[i] == '\\') ++i;
        out.append(compact.substr(begin, i - begin + 1));
        break;
      }
      case '{':
      case '[': {
        out += c;
        const char close = c == '{' ? '}' : ']';
        if (i + 1 < compact.size() && compact[i + 1] == close) {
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
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tw::wire
