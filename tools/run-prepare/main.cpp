// run-prepare: stores on the data root in XDG_DATA_HOME what the settings page would, before the
// headless program starts on it (the automation HTTP API and MCP on, on port TW_RUN_API_PORT,
// 47810 by default), watching the folder given and, when asked, clipboard auto-compression on or
// off, and leaves the API secret in the file given.
//
//   XDG_DATA_HOME=~/.cache/tarnwhistle/run/data run-prepare --secret-file ~/.cache/.../api-secret \
//     --watch-directory ~/.cache/tarnwhistle/run/watch [--clipboard-auto-compression on]
//
// Failures print "run-prepare: " and the error and exit with status 1; usage errors exit with
// status 2. The secret itself is never printed.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "run-prepare/run_prepare.h"
#include "tool-args/tool_args.h"

namespace {

constexpr char kUsage[] =
    "usage: XDG_DATA_HOME=DIR [TW_RUN_API_PORT=PORT] run-prepare --secret-file FILE "
    "--watch-directory DIR [--clipboard-auto-compression on|off]\n";

}  // namespace

int main(int argc, char** argv) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* port_text = std::getenv("TW_RUN_API_PORT");
  auto args = tw::tools::tool_long_options(argc, argv);
  const std::optional<std::uint16_t> port =
      port_text ? tw::tools::tool_port(port_text) : std::optional<std::uint16_t>(47810);
  const auto given = [&](const char* name) {
    return args->contains(name) && !(*args)[name].empty();
  };
  std::optional<bool> clipboard;
  if (args && args->contains("clipboard-auto-compression")) {
    const std::string& word = (*args)["clipboard-auto-compression"];
    if (word == "on" || word == "off") clipboard = word == "on";
  }
  const std::size_t expected = clipboard ? 3 : 2;
  if (!args || args->size() != expected || !given("secret-file") || !given("watch-directory") ||
      !data_home || !*data_home || !port) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const tw::tools::run_prepare::RunPrepareOptions options{
      .data_home = data_home,
      .api_port = *port,
      .secret_file = (*args)["secret-file"],
      .watch_directory = (*args)["watch-directory"],
      .clipboard_auto_compression = clipboard};
  if (auto prepared = tw::tools::run_prepare::run_prepare(options); !prepared) {
    std::fprintf(stderr, "run-prepare: %s\n", prepared.error().full_text().c_str());
    return 1;
  }
  std::printf("run-prepare: automation API and MCP on 127.0.0.1:%u; the API secret is in %s\n",
              unsigned(options.api_port), options.secret_file.c_str());
  std::printf("run-prepare: watching %s\n", options.watch_directory.c_str());
  if (clipboard)
    std::printf("run-prepare: clipboard auto-compression %s\n", *clipboard ? "on" : "off");
  return 0;
}
