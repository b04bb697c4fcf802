#include "features/dockicon/commands.h"

#include "features/frontend_events/rust_error_event.h"
#include "features/usersettings/dock_icon.h"

namespace tw::features::dockicon {

boost::asio::awaitable<Result<bool>> feature_dockicon_get_show_dock_icon(
    std::shared_ptr<platform::shell::App> app) {
  co_return co_await usersettings::usersettings_get_show_dock_icon(*app);
}

boost::asio::awaitable<Result<bool>> feature_dockicon_set_show_dock_icon(
    bool show_dock_icon, std::shared_ptr<platform::shell::App> app) {
  co_return co_await usersettings::usersettings_set_show_dock_icon(*app, show_dock_icon);
}

boost::asio::awaitable<void> taskbar_button_toggle(std::shared_ptr<platform::shell::App> app) {
  const bool shown = co_await usersettings::usersettings_get_show_dock_icon(*app);
  auto changed = co_await usersettings::usersettings_set_show_dock_icon(*app, !shown);
  if (!changed) {
    const Error& error = changed.error();
    frontend_events::emit_rust_error_event(
        app, kToggleErrorKey, error,
        "Failed to update the Dock icon visibility. " + error.message());
  }
}

}  // namespace tw::features::dockicon
