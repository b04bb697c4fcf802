#include "commands/install.h"

#include "commands/command.h"
#include "commands/command_table.h"

namespace tw::commands {

void install_command_dispatcher(lib::StartOptions& options) {
  auto binding = std::make_shared<AppBinding>();
  options.dispatcher = make_command_dispatcher(build_command_registry(), binding);
  options.setup = [binding, setup = std::move(options.setup)](
                      shell::App& app,
                      std::shared_ptr<const lib::StartConfig> config) -> Result<void> {
    binding->bind(app.shared_from_this());
    return setup ? setup(app, std::move(config)) : Result<void>{};
  };
}

}  // namespace tw::commands
