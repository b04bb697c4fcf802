// The background tasks the setup hook starts, and the two constructions whose failure it handles,
// behind one interface so that a test can watch when each starts (what the registry held then)
// and make a construction fail. `DefaultSetupTasks` starts each task detached on the async run
// time, its failure reported under the task's own key.
//
//   struct Recording : DefaultSetupTasks {
//     void terminate_veto(App& app, Handler h, Receiver<ExitRequest> rx) override {
//       registered = app.try_state<Handler>() != nullptr;
//       DefaultSetupTasks::terminate_veto(app, std::move(h), std::move(rx));
//     }
//   };
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "features/bootstrap/bootstrapper.h"
#include "features/fscontextmenu/handler.h"
#include "features/mediaclipboard/handler.h"
#include "features/medianotifications/handler.h"
#include "features/terminateveto/handler.h"
#include "features/usersettings/service.h"
#include "features/watchdirectories/handler.h"
#include "platform/shell/app.h"
#include "utils/channel.h"
#include "utils/error.h"
#include "zodovud/config_change/config_change.h"

namespace tw::zodovud::init {

class SetupTasks {
 public:
  virtual ~SetupTasks() = default;

  // Subscribes the keep-awake observer.
  virtual void prevent_app_sleep(
      platform::shell::App& app,
      features::usersettings::prevent_app_sleep::PreventAppSleepRuntime runtime) = 0;
  // Subscribes the bootstrapper to the mediator and starts its listener.
  virtual void bootstrap_listener(platform::shell::App& app,
                                  const features::bootstrap::Bootstrapper& bootstrapper,
                                  const zodovud::config_change::Mediator& mediator) = 0;
  virtual void watch_directories(platform::shell::App& app,
                                 features::watchdirectories::Handler handler,
                                 Receiver<platform::fswatch::WatchEvent> events) = 0;
  virtual void terminate_veto(platform::shell::App& app, features::terminateveto::Handler handler,
                              Receiver<features::terminateveto::ExitRequest> requests) = 0;
  virtual void fs_context_menu(platform::shell::App& app,
                               Receiver<features::fscontextmenu::FsContextMenuEvent> events) = 0;
  virtual void app_icon_progress(platform::shell::App& app, std::string main_window_label) = 0;
  virtual void media_clipboard(platform::shell::App& app,
                               features::mediaclipboard::Handler handler) = 0;
  virtual void media_notifications(platform::shell::App& app,
                                   features::medianotifications::Handler handler) = 0;

  virtual Result<features::terminateveto::Handler> terminate_veto_handler(
      std::weak_ptr<platform::shell::App> app,
      Sender<features::terminateveto::ExitRequest> requests) = 0;
  // The output-file name tokens the matcher is built from.
  virtual std::vector<std::string> output_file_tokens() = 0;
};

class DefaultSetupTasks : public SetupTasks {
 public:
  void prevent_app_sleep(
      platform::shell::App& app,
      features::usersettings::prevent_app_sleep::PreventAppSleepRuntime runtime) override;
  void bootstrap_listener(platform::shell::App& app,
                          const features::bootstrap::Bootstrapper& bootstrapper,
                          const zodovud::config_change::Mediator& mediator) override;
  void watch_directories(platform::shell::App& app, features::watchdirectories::Handler handler,
                         Receiver<platform::fswatch::WatchEvent> events) override;
  void terminate_veto(platform::shell::App& app, features::terminateveto::Handler handler,
                      Receiver<features::terminateveto::ExitRequest> requests) override;
  void fs_context_menu(platform::shell::App& app,
                       Receiver<features::fscontextmenu::FsContextMenuEvent> events) override;
  void app_icon_progress(platform::shell::App& app, std::string main_window_label) override;
  void media_clipboard(platform::shell::App& app,
                       features::mediaclipboard::Handler handler) override;
  void media_notifications(platform::shell::App& app,
                           features::medianotifications::Handler handler) override;
  Result<features::terminateveto::Handler> terminate_veto_handler(
      std::weak_ptr<platform::shell::App> app,
      Sender<features::terminateveto::ExitRequest> requests) override;
  std::vector<std::string> output_file_tokens() override;
};

}  // namespace tw::zodovud::init
