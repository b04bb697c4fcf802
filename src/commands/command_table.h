// The program's command table: every front-end command in registry order, with its parameters,
// its execution kind and, once its subsystem is built, its body.
//
//   auto registry = tw::commands::build_command_registry();   // 198 entries
//   registry.front().name;                                     // "feature_about_get_config"
#pragma once

#include "commands/command.h"

namespace tw::commands {

CommandRegistry build_command_registry();

}  // namespace tw::commands
