// The settings page's two taskbar-button commands: whether the button is shown, and showing or
// hiding it (applied to the windows, stored and announced by the user settings); and the tray's
// toggle, which shows a failure to the user since nobody waits for it.
//
//   bool shown = *co_await feature_dockicon_set_show_dock_icon(false, app);   // false
//   app->spawn(taskbar_button_toggle(app));
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::dockicon {

inline constexpr char kToggleErrorKey[] = "dock-icon-visibility-update-error";

boost::asio::awaitable<Result<bool>> feature_dockicon_get_show_dock_icon(
    std::shared_ptr<platform::shell::App> app);
boost::asio::awaitable<Result<bool>> feature_dockicon_set_show_dock_icon(
    bool show_dock_icon, std::shared_ptr<platform::shell::App> app);

// Asks for the opposite of the current visibility; a failure becomes the front-end error
// "dock-icon-visibility-update-error" with the details "Failed to update the Dock icon
// visibility. " and the error's message.
boost::asio::awaitable<void> taskbar_button_toggle(std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::dockicon
