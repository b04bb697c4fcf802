#include "features/usersettings/dock_icon.h"

#include <nlohmann/json.hpp>

#include "features/analytics/report.h"
#include "features/dockicon/taskbar.h"
#include "features/usersettings/storage.h"

namespace tw::features::usersettings {

boost::asio::awaitable<bool> usersettings_get_show_dock_icon(platform::shell::App& app) {
  const auto table = app.state<storage::Storage>()->table();
  std::string key(kHideDockKey);
  co_return !co_await usersettings_read_or_default(table, std::move(key), false);
}

boost::asio::awaitable<Result<bool>> usersettings_set_show_dock_icon(platform::shell::App& app,
                                                                     bool show) {
  if (co_await usersettings_get_show_dock_icon(app) == show) co_return show;
  if (auto applied = dockicon::taskbar_apply_visibility(app, show); !applied) {
    analytics::report_non_fatal_error(kDockIconVisibilitySetErrorKey, applied.error());
    co_return std::unexpected(std::move(applied).error());
  }
  const auto table = app.state<storage::Storage>()->table();
  std::string key(kHideDockKey);
  TW_CO_RETURN_IF_ERROR(co_await tw::service::kv_store::kv_store_set(table, std::move(key), !show));
  nlohmann::json changed = {{"enabled", show}};
  TW_CO_RETURN_IF_ERROR(app.emit(kDockIconChangedEvent, std::move(changed)),
                        "dock-icon-visibility-emit-changed");
  co_return show;
}

}  // namespace tw::features::usersettings
