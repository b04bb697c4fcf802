// Installs the command dispatcher into the application start: the registry in table order as
// the shell's only invoke handler, and the application handle bound for its requests before the
// start's own setup hook runs.
//
//   tw::lib::StartOptions options{...};
//   tw::commands::install_command_dispatcher(options);
//   tw::lib::process_main(std::move(options));
#pragma once

#include "lib/app_start.h"

namespace tw::commands {

void install_command_dispatcher(lib::StartOptions& options);

}  // namespace tw::commands
