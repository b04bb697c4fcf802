/*
 * Builds the debug text of a finished command in one string; both streams pass through the quoting
 * helper, and doubled braces print as single ones.
 */
#include "service/osexec/process_output.h"

#include "utils/debug_text.h"

#include <fmt/format.h>

namespace tw::service::osexec {

std::string simple_command_output_debug_text(const SimpleCommandOutput& output) {
  std::string out = fmt::format("SimpleCommandOutput {{ code: {}, stdout: ", output.code);
  append_debug_quoted(out, output.stdout);
  out += ", stderr: ";
  append_debug_quoted(out, output.stderr);
  out += fmt::format(", success: {} }}", output.success);
  return out;
}

}  // namespace tw::service::osexec
