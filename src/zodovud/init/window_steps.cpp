#include "zodovud/init/window_steps.h"

#include "features/analytics/report.h"
#include "features/popover/windows/window_style.h"
#include "lib/startup_checkpoints.h"
#include "ui/appearance/window_appearance.h"
#include "ui/appearance/window_titles.h"
#include "utils/channel.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"
#include "zodovud/init/init_steps.h"

namespace tw::zodovud::init {
namespace shell = platform::shell;
namespace config_change = zodovud::config_change;
using features::analytics::report_non_fatal_error;

namespace {

Result<void> setup_popover(shell::App& app) {
  const auto& record = app.state<const zodovud::config::TarnwhistleConfig>()->app_windows.popover;
  TW_TRY(ui::appearance::window_apply_appearance(app, record, std::nullopt));
  auto window = app.get_window(record.label());
  if (!window) return fail("windows-setup-popover-get-window");
  auto handle = TW_TRY(features::popover::windows::popover_window_handle(*window));
  TW_TRY(context(features::popover::windows::popover_set_window_style(handle),
                 "windows-setup-popover-styles"));
  // Created hidden already; the hide only makes sure, and its outcome changes nothing.
  (void)window->hide();
  return {};
}

}  // namespace

void setup_main_window(shell::App& app, bool show_on_startup, InitSteps& steps) {
  lib::record_startup_checkpoint("main-window-before-show");
  if (show_on_startup) {
    if (auto built = steps.window_show_main(app); !built) {
      report_non_fatal_error(kMainWindowSetupFailedKey,
                             Error("setup-main-window-error " + built.error().full_text()));
      return;
    }
  }
  lib::record_startup_checkpoint("main-window-after-show");
}

void setup_other_windows(shell::App& app) {
  if (auto popover = setup_popover(app); !popover)
    report_non_fatal_error(kPopoverWindowCreateErrorKey, popover.error());
  if (auto titled = ui::appearance::window_titles_refresh_all(app); !titled) {
    report_non_fatal_error(kOtherWindowsSetupFailedKey,
                           Error("setup-other-windows-error " + titled.error().full_text()));
    return;
  }
  auto [tx, rx] =
      make_channel<config_change::ConfigChange>(config_change::kConfigChangeChannelCapacity);
  config_change::config_change_mediator_subscribe(*app.state<config_change::Mediator>(),
                                                  std::move(tx));
  app.spawn(ui::appearance::window_titles_refresh_on_change(app.weak_from_this(), std::move(rx)));
}

}  // namespace tw::zodovud::init
