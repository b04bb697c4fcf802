/*
 * Turns the page's hide request into a visibility update on the window manager kept in the app's
 * state.
 */
#include "features/popover/commands.h"

#include "features/popover/windows/manager.h"

namespace tw::features::popover {

boost::asio::awaitable<Result<void>> feature_popover_hide_window(
    std::shared_ptr<platform::shell::App> app) {
  app->state<windows::manager::Manager>()->windows_popover_update_visibility_at_cursor(
      PopoverVisibilityAction::Hide, PopoverShowReason::User);
  // No step here awaits, so the body never suspends once started.
  co_return Result<void>{};
}

}  // namespace tw::features::popover
