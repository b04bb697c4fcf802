#include "features/usersettings/service.h"

namespace tw::features::usersettings::service {

Service::Service(std::weak_ptr<platform::shell::App> app, storage::Storage store)
    : app_(std::move(app)), store_(std::move(store)) {}

Result<void> Service::emit(std::string_view event, nlohmann::json payload) const {
  const auto app = app_.lock();
  if (!app) return fail("app-not-running");
  return app->emit(event, std::move(payload));
}

Service usersettings_service_new(std::weak_ptr<platform::shell::App> app, storage::Storage store) {
  return Service(std::move(app), std::move(store));
}

}  // namespace tw::features::usersettings::service
