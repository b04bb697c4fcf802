#include "utils/wire/indent.h"

namespace tw::wire {
namespace {

// The layout of `compact`, handed to `sink` piece by piece: `text` for bytes of the input (a whole
// string token, quotes included, or a number or literal), `put` for the layout's own characters,
// `new_line` for a line break indented `depth` levels. Every piece ends before an ASCII byte of
// the input, so a sink that escapes the pieces one by one escapes the whole text as one.
template <class Sink>
void lay_out(std::string_view compact, std::size_t blanks, Sink& sink) {
  std::size_t depth = 0;
  const std::size_t n = compact.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // A string goes over unchanged, escapes included.
        std::size_t end = i + 1;
        while (end < n && compact[end] != '"')
          end += compact[end] == '\\' ? 2 : 1;
        sink.text(compact.substr(i, end + 1 - i));
        i = end;
        break;
      }
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        if (i + 1 < n && compact[i + 1] == close) {
          sink.put(c == '{' ? "{}" : "[]");
          ++i;
        } else {
          sink.put(std::string_view(&compact[i], 1));
          ++depth;
          sink.new_line(depth * blanks);
        }
        break;
      }
      case '}':
      case ']':
        if (depth > 0) --depth;
        sink.new_line(depth * blanks);
        sink.put(std::string_view(&compact[i], 1));
        break;
      case ',':
        sink.put(",");
        sink.new_line(depth * blanks);
        break;
      case ':':
        sink.put(": ");
        break;
      default: {
        // A number or a literal, up to the next structural character.
        std::size_t end = i;
        while (end < n && compact[end] != ',' && compact[end] != '}' && compact[end] != ']')
          ++end;
        sink.text(compact.substr(i, end - i));
        i = end - 1;
      }
    }
  }
}

struct PlainSink {
  std::string& out;
  void text(std::string_view s) { out += s; }
  void put(std::string_view s) { out += s; }
  void new_line(std::size_t blanks) {
    out += '\n';
    out.append(blanks, ' ');
  }
};

struct EscapingSink {
  std::string& out;
  void text(std::string_view s) { append_json_escaped(out, s); }
  // The layout's characters need no escaping.
  void put(std::string_view s) { out += s; }
  void new_line(std::size_t blanks) {
    out += "\\n";
    out.append(blanks, ' ');
  }
};

}  // namespace

std::string indent_json(std::string_view compact, std::size_t blanks) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  PlainSink sink{out};
  lay_out(compact, blanks, sink);
  return out;
}

void append_indented_json_string(std::string& out, std::string_view compact, std::size_t blanks) {
  out += '"';
  EscapingSink sink{out};
  lay_out(compact, blanks, sink);
  out += '"';
}

}  // namespace tw::wire
