// Stand-ins for the subsystems the start hands over to before they exist.
//
// `builtin_start_config` answers what the start needs of the built-in configuration until its
// reader lands (the same labels and scheme the configuration will hold). `standin_app_setup` does
// the few steps of the setup hook that need nothing else: the two checkpoints around the service
// set-up, the configuration registered as state first, and the main window shown between
// "main-window-before-show" and "main-window-after-show". Both are replaced, not extended, when
// their subsystems land.
//
//   tw::lib::process_main({.read_config = tw::lib::builtin_start_config,
//                          .setup = tw::lib::standin_app_setup, .args = args});
#pragma once

#include "lib/start_config.h"
#include "platform/shell/shell.h"

#include <memory>

namespace tw::lib {

Result<StartConfig> builtin_start_config();

Result<void> standin_app_setup(platform::shell::App& app,
                               std::shared_ptr<const StartConfig> config);

}  // namespace tw::lib
