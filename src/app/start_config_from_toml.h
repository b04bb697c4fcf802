// The part of the built-in configuration that the application start reads, taken from the real
// TOML document.
//
//   tw::lib::process_main({.read_config = tw::app::read_start_config, ...});
#pragma once

#include "lib/start_config.h"

namespace tw::app {

// Reads the built-in document; its failure chain ends the process as "failed-reading-app-config".
Result<lib::StartConfig> read_start_config();

}  // namespace tw::app
