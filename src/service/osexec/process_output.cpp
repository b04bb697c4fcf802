#include "service/osexec/process_output.h"

#include <fmt/format.h>

namespace tw::service::osexec {
namespace {

void append_debug_string(std::string& out, const std::string& text) {
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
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
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string simple_command_output_debug_text(const SimpleCommandOutput& output) {
  std::string out = fmt::format("SimpleCommandOutput {{ code: {}, stdout: ", output.code);
  append_debug_string(out, output.stdout);
  out += ", stderr: ";
  append_debug_string(out, output.stderr);
  out += fmt::format(", success: {} }}", output.success);
  return out;
}

}  // namespace tw::service::osexec
