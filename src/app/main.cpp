// Process entry of Tarnwhistle.
//
// Wires the application start to what exists today. The configuration reader is a built-in
// stand-in (`builtin_start_config`) until the TOML configuration and `read_app_config` land; the
// setup hook is a stand-in that registers the configuration and shows the main window; no command
// registry is installed yet, so every front-end command answers "not found".
#include "lib/app_start.h"
#include "lib/standins.h"

int main(int argc, char** argv) {
  tw::lib::process_main({
      .read_config = tw::lib::builtin_start_config,
      .setup = tw::lib::standin_app_setup,
      .args = std::vector<std::string>(argv, argv + argc),
  });
}
