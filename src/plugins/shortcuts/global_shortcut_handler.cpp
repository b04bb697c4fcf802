/*
 * Routes a shortcut press to its action by asking the managed runtime states which shortcut holds
 * the id. Showing the window and toggling the pop-over run inside the call, while the
 * always-on-top toggle is spawned as a coroutine. No result reaches the caller, so each failure
 * ends in a report.
 */
#include "plugins/shortcuts/global_shortcut_handler.h"

#include "features/analytics/report.h"
#include "features/popover/manager.h"
#include "features/usersettings/main_window_always_on_top.h"
#include "features/usersettings/service.h"
#include "features/usersettings/shortcut_states.h"
#include "ui/windows/main_window.h"

#include <memory>

namespace tw::plugins::shortcuts {
namespace shell = platform::shell;
namespace usersettings = features::usersettings;
using features::analytics::report_non_fatal_error;

namespace {

// A state that is not managed counts as no match, so the press passes on without a report.
template <class State>
bool matches(const shell::App& app, std::uint32_t id) {
  const auto state = app.try_state<State>();
  return state && usersettings::runtime_state_matches_shortcut(*state->slot, id);
}

// The task takes the application as a parameter: a lambda's captures would not outlive its frame.
boost::asio::awaitable<void> toggle_always_on_top(std::shared_ptr<shell::App> app) {
  const auto service = app->try_state<usersettings::service::Service>();
  if (!service) {
    report_non_fatal_error(kAlwaysOnTopToggleErrorKey, Error(kAlwaysOnTopServiceMissingKey));
    co_return;
  }
  auto toggled = co_await usersettings::main_window_always_on_top_toggle(*service);
  if (!toggled) report_non_fatal_error(kAlwaysOnTopToggleErrorKey, toggled.error());
}

}  // namespace

void global_shortcut_handler(shell::App& app, std::uint32_t id, shell::ShortcutState state) {
  if (state == shell::ShortcutState::kReleased) return;
  // These checks are separate ifs, not a chain: a failed show does not stop the later ones.
  if (matches<usersettings::show_main_window_shortcut::RuntimeState>(app, id)) {
    if (auto shown = ui::windows::show_main_window(app, app.is_main_thread()); !shown)
      report_non_fatal_error(kShowErrorKey, shown.error());
  }
  if (matches<usersettings::show_popover_shortcut::RuntimeState>(app, id)) {
    if (const auto manager = app.try_state<features::popover::Manager>()) {
      manager->windows_popover_update_visibility_at_cursor(
          features::popover::PopoverVisibilityAction::Toggle,
          features::popover::PopoverShowReason::User);
    } else {
      report_non_fatal_error(kPopoverToggleErrorKey, Error(kPopoverManagerMissingKey));
    }
  }
  // The shared pointer goes into the coroutine's own frame, which keeps the application alive
  // until the detached toggle finishes.
  if (matches<usersettings::toggle_main_window_always_on_top_shortcut::RuntimeState>(app, id))
    app.spawn(toggle_always_on_top(app.shared_from_this()));
}

}  // namespace tw::plugins::shortcuts
