#include "features/usersettings/main_window_always_on_top.h"

#include "features/analytics/report.h"
#include "service/kv_store/kv_table.h"
#include "ui/windows/main_window.h"

namespace tw::features::usersettings {
namespace shell = platform::shell;
namespace asio = boost::asio;

Result<void> main_window_always_on_top_apply(shell::App& app, bool enabled) {
  auto window = app.get_window(ui::windows::main_window_label(app));
  if (!window) return {};
  return ui::windows::window_set_always_on_top_main(*window, enabled);
}

asio::awaitable<Result<bool>> main_window_always_on_top_set(const service::Service& service,
                                                            bool enabled) {
  const auto app = service.app();
  if (!app) co_return fail("app-not-running");
  TW_CO_RETURN_IF_ERROR(main_window_always_on_top_apply(*app, enabled));
  TW_CO_RETURN_IF_ERROR(co_await tw::service::kv_store::kv_store_set(
      service.store().table(), std::string(kMainWindowAlwaysOnTopEnabledKey), enabled));
  co_return enabled;
}

asio::awaitable<Result<bool>> main_window_always_on_top_toggle(const service::Service& service) {
  const bool stored =
      co_await storage::usersettings_get_main_window_always_on_top_enabled(service.store());
  auto set = co_await main_window_always_on_top_set(service, !stored);
  if (!set) analytics::report_non_fatal_error(kMainWindowAlwaysOnTopToggleErrorKey, set.error());
  co_return set;
}

asio::awaitable<Result<bool>> feature_usersettings_get_main_window_always_on_top_enabled(
    std::shared_ptr<service::Service> service) {
  co_return co_await storage::usersettings_get_main_window_always_on_top_enabled(service->store());
}

asio::awaitable<Result<bool>> feature_usersettings_set_main_window_always_on_top_enabled(
    bool enabled, std::shared_ptr<service::Service> service) {
  auto set = co_await main_window_always_on_top_set(*service, enabled);
  if (!set) analytics::report_non_fatal_error(kMainWindowAlwaysOnTopUpdateErrorKey, set.error());
  co_return set;
}

}  // namespace tw::features::usersettings
