#include "features/fscontextmenu/handler.h"
#include "features/relaunch/drain.h"
#include "lib/hooks.h"
#include "zodovud/init/app_setup.h"

namespace tw::zodovud::init {

void handle_second_launch(platform::shell::App& app, std::vector<std::string> args,
                          std::string cwd) {
  // The paths of a context-menu launch arrive absolute: its working directory is not needed.
  if (const auto menu = app.try_state<features::fscontextmenu::Handler>();
      menu && features::fscontextmenu::fs_context_menu_dispatch_launch_args(*menu, args))
    return;
  lib::handle_second_launch(app, std::move(args), std::move(cwd));
  // The queueing reported a missing handler already.
  if (const auto relaunch = app.try_state<features::relaunch::Handler>())
    features::relaunch::relaunch_schedule_drain(*relaunch);
}

}  // namespace tw::zodovud::init
