#include "features/usersettings/service.h"

#include "lib/runtime/spawn_reported.h"
#include "platform/shell/app.h"

namespace tw::features::usersettings::service {

Service::Service(std::weak_ptr<platform::shell::App> app, storage::Storage store,
                 ShortcutStates shortcuts, PreventSleep prevent_sleep)
    : app_(std::move(app)),
      store_(std::move(store)),
      shortcuts_(std::move(shortcuts)),
      prevent_sleep_(std::move(prevent_sleep)) {}

Result<void> Service::emit(std::string_view event, nlohmann::json payload) const {
  const auto app = app_.lock();
  if (!app) return fail("app-not-running");
  return app->emit(event, std::move(payload));
}

boost::asio::awaitable<void> prevent_app_sleep_task(PreventSleep part) {
  [[maybe_unused]] const PreventSleep held = std::move(part);
  co_return;
}

void prevent_app_sleep_spawn(PreventSleep part) {
  runtime::spawn_reported(platform::shell::async_runtime().executor(),
                          prevent_app_sleep_task(std::move(part)), kPreventAppSleepTaskKey);
}

Service usersettings_service_new(std::weak_ptr<platform::shell::App> app, storage::Storage store) {
  return Service(std::move(app), std::move(store));
}

Service usersettings_service_new(const std::shared_ptr<platform::shell::App>& app,
                                 const PreventSleepStarter& start) {
  auto store = *app->state<storage::Storage>();
  ShortcutStates shortcuts{
      .always_on_top = *app->state<toggle_main_window_always_on_top_shortcut::RuntimeState>(),
      .show_popover = *app->state<show_popover_shortcut::RuntimeState>(),
      .show_main_window = *app->state<show_main_window_shortcut::RuntimeState>()};
  PreventSleep prevent_sleep{.app = app};
  start(prevent_sleep);
  return Service(app, std::move(store), std::move(shortcuts), std::move(prevent_sleep));
}

}  // namespace tw::features::usersettings::service
