// The user-settings service: the application handle, through which settings changes are
// announced to the web views, and the user-settings store. The settings commands that announce
// a change receive it as their injected `service`.
//
// The application is held weakly: the service lives in the application's own state registry,
// and a strong handle there would keep the application alive for ever. An emit after the
// application is gone fails with "app-not-running".
//
//   auto service = std::make_shared<Service>(usersettings_service_new(app, store));
//   TW_TRY(service->emit("usersettings-jobs-debug-mode-changed", true));
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "features/usersettings/storage.h"
#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::usersettings::service {

class Service {
 public:
  Service(std::weak_ptr<platform::shell::App> app, storage::Storage store);

  const storage::Storage& store() const { return store_; }
  // The application, or nullptr once it is gone.
  std::shared_ptr<platform::shell::App> app() const { return app_.lock(); }
  // Emits `event` with `payload` to every web view; the shell's failure unchanged.
  Result<void> emit(std::string_view event, nlohmann::json payload) const;

 private:
  std::weak_ptr<platform::shell::App> app_;
  storage::Storage store_;
};

Service usersettings_service_new(std::weak_ptr<platform::shell::App> app, storage::Storage store);

}  // namespace tw::features::usersettings::service
