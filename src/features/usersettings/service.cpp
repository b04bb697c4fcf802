#include "features/usersettings/service.h"

#include "platform/shell/app.h"

namespace tw::features::usersettings::service {

Service::Service(std::weak_ptr<platform::shell::App> app, storage::Storage store,
                 ShortcutStates shortcuts, std::shared_ptr<platform::power::PowerRequests> power)
    : app_(app),
      store_(store),
      shortcuts_(std::move(shortcuts)),
      prevent_app_sleep_(
          std::move(app), std::move(store),
          power ? std::move(power) : std::make_shared<platform::power::RecordingPowerRequests>()) {}

Result<void> Service::emit(std::string_view event, nlohmann::json payload) const {
  const auto app = app_.lock();
  if (!app) return fail("app-not-running");
  return app->emit(event, std::move(payload));
}

Service usersettings_service_new(std::weak_ptr<platform::shell::App> app, storage::Storage store) {
  return Service(std::move(app), std::move(store));
}

Service usersettings_service_new(const std::shared_ptr<platform::shell::App>& app,
                                 std::shared_ptr<platform::power::PowerRequests> power,
                                 const PreventAppSleepStarter& start) {
  auto store = *app->state<storage::Storage>();
  ShortcutStates shortcuts{
      .always_on_top = *app->state<toggle_main_window_always_on_top_shortcut::RuntimeState>(),
      .show_popover = *app->state<show_popover_shortcut::RuntimeState>(),
      .show_main_window = *app->state<show_main_window_shortcut::RuntimeState>()};
  Service service(app, std::move(store), std::move(shortcuts), std::move(power));
  start(service.prevent_app_sleep());
  return service;
}

}  // namespace tw::features::usersettings::service
