// The settings page's two taskbar-button commands: whether the button is shown, and showing or
// hiding it (applied to the windows, stored and announced by the user settings).
//
//   bool shown = *co_await feature_dockicon_set_show_dock_icon(false, app);   // false
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::dockicon {

boost::asio::awaitable<Result<bool>> feature_dockicon_get_show_dock_icon(
    std::shared_ptr<platform::shell::App> app);
boost::asio::awaitable<Result<bool>> feature_dockicon_set_show_dock_icon(
    bool show_dock_icon, std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::dockicon
