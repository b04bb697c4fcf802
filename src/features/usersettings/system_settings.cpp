/*
 * Reads and changes two settings that act on the system: whether the app keeps the computer from
 * sleeping, and whether it starts at login. The first is a stored row; a change is applied to the
 * running app first and written only if that worked. The second has no row here: its state is
 * asked of the autostart entry each time. Failures are reported under a key for the operation and
 * also returned to the caller.
 */
#include "features/usersettings/system_settings.h"

#include "features/analytics/report.h"
#include "features/mf/handler.h"
#include "features/mf/media_files_status.h"
#include "platform/shell/path_resolver.h"
#include "service/kv_store/kv_table.h"

namespace tw::features::usersettings {
namespace asio = boost::asio;
namespace autostart = platform::autostart;
using analytics::reported;

namespace {

// Answers the state read back after the change and not `enabled` itself, so the caller learns what
// the entry now says.
Result<bool> set_launch_on_login(const service::Service& service, bool enabled) {
  const auto app = service.app();
  if (!app) return fail("app-not-running");
  const auto place = launch_on_login_place(*app);
  TW_TRY(enabled ? autostart::launch_on_login_enable(place)
                 : autostart::launch_on_login_disable(place));
  return autostart::launch_on_login_is_enabled(place);
}

Result<bool> get_launch_on_login(const service::Service& service) {
  const auto app = service.app();
  if (!app) return fail("app-not-running");
  return autostart::launch_on_login_is_enabled(launch_on_login_place(*app));
}

}  // namespace

// Applies `enabled` together with the activity worked out from the handler's current files. It
// does not touch the store, and without a running app or a handler it fails before anything is
// applied.
Result<void> prevent_app_sleep_update(const service::Service& service, bool enabled) {
  const auto app = service.app();
  if (!app) return fail("app-not-running");
  // A copy: the handler stays alive while its files are looked at, whatever the registry does.
  const auto handler = app->try_state<mf::Handler>();
  if (!handler) return fail("prevent-app-sleep-media-files-handler-missing");
  const auto status = mf::media_files_handler_calculate_processing_status(*handler, false);
  return prevent_app_sleep::prevent_app_sleep_apply(
      service.prevent_app_sleep(), enabled,
      prevent_app_sleep::prevent_app_sleep_activity_from_status(status));
}

asio::awaitable<Result<bool>> feature_usersettings_get_prevent_app_sleep_enabled(
    std::shared_ptr<service::Service> service) {
  co_return co_await storage::usersettings_get_prevent_app_sleep_enabled(service->store());
}

asio::awaitable<Result<bool>> feature_usersettings_set_prevent_app_sleep_enabled(
    bool enabled, std::shared_ptr<service::Service> service) {
  if (auto applied = prevent_app_sleep_update(*service, enabled); !applied) {
    // Reported before the next line moves the error out.
    analytics::report_non_fatal_error(kPreventAppSleepUpdateErrorKey, applied.error());
    co_return fail(std::move(applied).error());
  }
  // Reached only once the setting has been applied, so a value that could not be applied is never
  // stored.
  auto written = co_await tw::service::kv_store::kv_store_set(
      service->store().table(), std::string(kPreventAppSleepEnabledKey), enabled);
  if (!written) {
    analytics::report_non_fatal_error(kPreventAppSleepUpdateErrorKey, written.error());
    co_return fail(std::move(written).error());
  }
  co_return enabled;
}

// Built from the app alone, so the get and the set refer to the same entry.
autostart::AutostartPlace launch_on_login_place(const platform::shell::App& app) {
  const auto& identity = app.context().identity;
  return {.config_home = app.path_resolver().roots().config_home,
          .identifier = identity.identifier,
          .name = identity.product_name};
}

asio::awaitable<Result<bool>> feature_usersettings_get_launch_on_login_enabled(
    std::shared_ptr<service::Service> service) {
  co_return reported(get_launch_on_login(*service), kLaunchOnLoginGetErrorKey);
}

asio::awaitable<Result<bool>> feature_usersettings_set_launch_on_login_enabled(
    bool enabled, std::shared_ptr<service::Service> service) {
  co_return reported(set_launch_on_login(*service, enabled), kLaunchOnLoginUpdateErrorKey);
}

}  // namespace tw::features::usersettings
