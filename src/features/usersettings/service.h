// The user-settings service: the application handle, through which settings changes are
// announced to the web views, the user-settings store, the registered shortcut states and the
// keep-awake runtime. The settings commands that announce a change receive it as their injected
// `service`.
//
// The application is held weakly: the service lives in the application's own state registry,
// and a strong handle there would keep the application alive for ever. An emit after the
// application is gone fails with "app-not-running".
//
// The program builds it with `usersettings_service_new(app, power)`, which finds the store and the
// three shortcut states in the registry (registered before it) and subscribes the keep-awake
// observer.
//
//   auto service = std::make_shared<Service>(usersettings_service_new(app, power));
//   TW_TRY(service->emit("usersettings-jobs-debug-mode-changed", true));
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "features/usersettings/prevent_app_sleep.h"
#include "features/usersettings/shortcut_states.h"
#include "features/usersettings/storage.h"
#include "platform/power/power_requests.h"
#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::usersettings::service {

// The registered global shortcuts, one state of each kind.
struct ShortcutStates {
  toggle_main_window_always_on_top_shortcut::RuntimeState always_on_top;
  show_popover_shortcut::RuntimeState show_popover;
  show_main_window_shortcut::RuntimeState show_main_window;
};

class Service {
 public:
  // `power` none: requests are only recorded.
  Service(std::weak_ptr<platform::shell::App> app, storage::Storage store,
          ShortcutStates shortcuts = {},
          std::shared_ptr<platform::power::PowerRequests> power = nullptr);

  const storage::Storage& store() const { return store_; }
  const ShortcutStates& shortcuts() const { return shortcuts_; }
  const prevent_app_sleep::PreventAppSleepRuntime& prevent_app_sleep() const {
    return prevent_app_sleep_;
  }
  // The application, or nullptr once it is gone.
  std::shared_ptr<platform::shell::App> app() const { return app_.lock(); }
  // Emits `event` with `payload` to every web view; the shell's failure unchanged.
  Result<void> emit(std::string_view event, nlohmann::json payload) const;

 private:
  std::weak_ptr<platform::shell::App> app_;
  storage::Storage store_;
  ShortcutStates shortcuts_;
  prevent_app_sleep::PreventAppSleepRuntime prevent_app_sleep_;
};

// Subscribes the keep-awake observer; the program's starter is
// `prevent_app_sleep_observe_combined_state`.
using PreventAppSleepStarter = std::function<void(prevent_app_sleep::PreventAppSleepRuntime)>;

// A service over a store the caller holds, without the registry (the commands' tests).
Service usersettings_service_new(std::weak_ptr<platform::shell::App> app, storage::Storage store);

// The program's form: looks up the user-settings store and the three shortcut states (a missing
// one stops the process, as every registry look-up does), then subscribes the keep-awake runtime
// over `power` with `start`. Never fails.
Service usersettings_service_new(const std::shared_ptr<platform::shell::App>& app,
                                 std::shared_ptr<platform::power::PowerRequests> power,
                                 const PreventAppSleepStarter& start =
                                     prevent_app_sleep::prevent_app_sleep_observe_combined_state);

}  // namespace tw::features::usersettings::service
