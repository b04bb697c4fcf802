// run-prepare: stores on the data root in XDG_DATA_HOME what the settings page would, before the
// headless program starts on it (the automation HTTP API and MCP on, on port TW_RUN_API_PORT,
// 47810 by default), and leaves the API secret in the file given.
//
//   XDG_DATA_HOME=~/.cache/tarnwhistle/run/data run-prepare --secret-file ~/.cache/.../api-secret
//
// Failures print "run-prepare: " and the error and exit with status 1; usage errors exit with
// status 2. The secret itself is never printed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "run-prepare/run_prepare.h"

namespace {

constexpr char kUsage[] =
    "usage: XDG_DATA_HOME=DIR [TW_RUN_API_PORT=PORT] run-prepare --secret-file FILE\n";

bool parse_port(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* port_text = std::getenv("TW_RUN_API_PORT");
  tw::tools::run_prepare::RunPrepareOptions options;
  if (argc != 3 || std::string_view(argv[1]) != "--secret-file" || !*argv[2] || !data_home ||
      !*data_home || (port_text && !parse_port(port_text, options.api_port))) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  options.data_home = data_home;
  options.secret_file = argv[2];
  if (auto prepared = tw::tools::run_prepare::run_prepare(options); !prepared) {
    std::fprintf(stderr, "run-prepare: %s\n", prepared.error().full_text().c_str());
    return 1;
  }
  std::printf("run-prepare: automation API and MCP on 127.0.0.1:%u; the API secret is in %s\n",
              unsigned(options.api_port), options.secret_file.c_str());
  return 0;
}
