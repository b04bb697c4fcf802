#include "features/dockicon/commands.h"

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

}  // namespace tw::features::dockicon
