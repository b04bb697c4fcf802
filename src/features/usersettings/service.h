// The user-settings service: the application handle, through which settings changes are
// announced to the web views, and the user-settings store. The settings commands that announce
// a change receive it as their injected `service`.
//
// The application is held weakly: the service lives in the application's own state registry,
// and a strong handle there would keep the application alive for ever. An emit after the
// application is gone fails with "app-not-running".
//
// The program builds it with `usersettings_service_new(app)`, which finds the store and the three
// shortcut states in the registry (registered before it) and starts `prevent_app_sleep_task`.
//
//   auto service = std::make_shared<Service>(usersettings_service_new(app));
//   TW_TRY(service->emit("usersettings-jobs-debug-mode-changed", true));
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "features/usersettings/shortcut_states.h"
#include "features/usersettings/storage.h"
#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::usersettings::service {

inline constexpr char kPreventAppSleepTaskKey[] = "usersettings-prevent-app-sleep-task-failed";

// The keep-awake part: whether the service asks the system to stay awake now. Copies share it.
struct PreventSleep {
  std::weak_ptr<platform::shell::App> app;
  std::shared_ptr<std::atomic<bool>> requested = std::make_shared<std::atomic<bool>>(false);
};

// The registered global shortcuts, one state of each kind.
struct ShortcutStates {
  toggle_main_window_always_on_top_shortcut::RuntimeState always_on_top;
  show_popover_shortcut::RuntimeState show_popover;
  show_main_window_shortcut::RuntimeState show_main_window;
};

class Service {
 public:
  Service(std::weak_ptr<platform::shell::App> app, storage::Storage store,
          ShortcutStates shortcuts = {}, PreventSleep prevent_sleep = {});

  const storage::Storage& store() const { return store_; }
  const ShortcutStates& shortcuts() const { return shortcuts_; }
  const PreventSleep& prevent_sleep() const { return prevent_sleep_; }
  // The application, or nullptr once it is gone.
  std::shared_ptr<platform::shell::App> app() const { return app_.lock(); }
  // Emits `event` with `payload` to every web view; the shell's failure unchanged.
  Result<void> emit(std::string_view event, nlohmann::json payload) const;

 private:
  std::weak_ptr<platform::shell::App> app_;
  storage::Storage store_;
  ShortcutStates shortcuts_;
  PreventSleep prevent_sleep_;
};

// Follows the media handler's combined state to keep the system awake while media is processed.
// Until that state is announced to the program's own listeners there is nothing to follow: the
// task ends at once, holding its part until then.
boost::asio::awaitable<void> prevent_app_sleep_task(PreventSleep part);

// Starts a task detached; the program's starter spawns it on the async run time.
using PreventSleepStarter = std::function<void(PreventSleep part)>;
void prevent_app_sleep_spawn(PreventSleep part);

// A service over a store the caller holds, without the registry (the commands' tests).
Service usersettings_service_new(std::weak_ptr<platform::shell::App> app, storage::Storage store);

// The program's form: looks up the user-settings store and the three shortcut states (a missing
// one stops the process, as every registry look-up does), then starts `prevent_app_sleep_task`
// with `start`. Never fails.
Service usersettings_service_new(const std::shared_ptr<platform::shell::App>& app,
                                 const PreventSleepStarter& start = prevent_app_sleep_spawn);

}  // namespace tw::features::usersettings::service
