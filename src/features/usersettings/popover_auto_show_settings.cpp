#include "features/usersettings/popover_auto_show_settings.h"

#include "features/analytics/report.h"
#include "features/popover/manager.h"
#include "platform/shell/app.h"

namespace tw::features::usersettings {
namespace asio = boost::asio;

namespace {

asio::awaitable<Result<void>> switch_manager(const service::Service& service, bool enabled) {
  const auto app = service.app();
  if (!app) co_return fail("app-not-running");
  const auto manager = app->state<popover::Manager>();
  if (enabled) co_return co_await manager->windows_popover_manager_activate();
  co_return co_await manager->windows_popover_manager_deactivate();
}

}  // namespace

asio::awaitable<Result<bool>> feature_usersettings_get_popover_auto_show_enabled(
    ServicePtr service) {
  co_return co_await storage::usersettings_get_enable_popover_auto_show(service->store());
}

asio::awaitable<Result<bool>> feature_usersettings_set_popover_auto_show_enabled(
    bool enabled, ServicePtr service) {
  const bool previous =
      co_await storage::usersettings_get_enable_popover_auto_show(service->store());
  if (previous == enabled) co_return enabled;
  TW_CO_RETURN_IF_ERROR(
      co_await storage::usersettings_set_enable_popover_auto_show(service->store(), enabled));
  auto switched = co_await switch_manager(*service, enabled);
  if (switched) co_return enabled;
  TW_CO_RETURN_IF_ERROR(
      co_await storage::usersettings_set_enable_popover_auto_show(service->store(), previous));
  analytics::report_non_fatal_error(kPopoverAutoShowUpdateErrorKey, switched.error());
  co_return fail(std::move(switched).error());
}

}  // namespace tw::features::usersettings
