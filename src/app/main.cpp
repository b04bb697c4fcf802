// Process entry of Tarnwhistle.
//
// The start reads the built-in TOML configuration; the setup hook is still the stand-in that
// registers the configuration and shows the main window, and no command registry is installed
// yet, so every front-end command answers "not found".
#include "app/start_config_from_toml.h"
#include "lib/app_start.h"
#include "lib/standins.h"

int main(int argc, char** argv) {
  tw::lib::process_main({
      .read_config = tw::app::read_start_config,
      .setup = tw::lib::standin_app_setup,
      .args = std::vector<std::string>(argv, argv + argc),
  });
}
