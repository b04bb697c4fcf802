#include "zodovud/init/setup_tasks.h"

#include "features/watchdirectories/intake.h"

#include "features/appiconprogress/handler.h"
#include "features/bootstrap/reconcile.h"
#include "features/frontend_events/state.h"
#include "features/mf/output_file/provider.h"
#include "lib/runtime/spawn_reported.h"
#include "utils/clock.h"
#include "zodovud/config/config.h"

namespace tw::zodovud::init {
namespace shell = platform::shell;
namespace features = tw::features;

namespace {

template <class T>
void spawn(boost::asio::awaitable<T> task, const char* key) {
  runtime::spawn_reported(shell::async_runtime().executor(), std::move(task), key);
}

}  // namespace

void DefaultSetupTasks::prevent_app_sleep(
    shell::App&, features::usersettings::prevent_app_sleep::PreventAppSleepRuntime runtime) {
  features::usersettings::prevent_app_sleep::prevent_app_sleep_observe_combined_state(
      std::move(runtime));
}

void DefaultSetupTasks::bootstrap_listener(shell::App&,
                                           const features::bootstrap::Bootstrapper& bootstrapper,
                                           const zodovud::config_change::Mediator& mediator) {
  features::bootstrap::bootstrap_start_manifest_change_watcher(bootstrapper, mediator);
}

void DefaultSetupTasks::watch_directories(shell::App&, features::watchdirectories::Handler handler,
                                          Receiver<platform::fswatch::WatchEvent> events) {
  spawn(features::watchdirectories::watch_directories_handle_events(std::move(handler),
                                                                    std::move(events)),
        features::watchdirectories::kEventTaskKey);
}

void DefaultSetupTasks::terminate_veto(shell::App&, features::terminateveto::Handler handler,
                                       Receiver<features::terminateveto::ExitRequest> requests) {
  spawn(features::terminateveto::terminate_veto_loop(std::move(handler), std::move(requests)),
        features::terminateveto::kLoopTaskKey);
}

void DefaultSetupTasks::fs_context_menu(
    shell::App& app, Receiver<features::fscontextmenu::FsContextMenuEvent> events) {
  spawn(
      features::fscontextmenu::fs_context_menu_event_loop(app.weak_from_this(), std::move(events)),
      features::fscontextmenu::kLoopTaskKey);
}

void DefaultSetupTasks::app_icon_progress(shell::App& app, std::string main_window_label) {
  spawn(features::appiconprogress::taskbar_progress_listen(app.weak_from_this(),
                                                           std::move(main_window_label)),
        features::appiconprogress::kTaskKey);
}

void DefaultSetupTasks::media_clipboard(shell::App& app,
                                        features::mediaclipboard::Handler handler) {
  spawn(features::mediaclipboard::media_clipboard_observe(std::move(handler)),
        features::mediaclipboard::kTaskKey);
}

void DefaultSetupTasks::media_notifications(shell::App&,
                                            features::medianotifications::Handler handler) {
  spawn(features::medianotifications::media_notifications_observe(std::move(handler)),
        features::medianotifications::kTaskKey);
}

Result<features::terminateveto::Handler> DefaultSetupTasks::terminate_veto_handler(
    std::weak_ptr<shell::App> app, Sender<features::terminateveto::ExitRequest> requests) {
  const auto running = app.lock();
  if (!running) return fail("app-not-running");
  std::string main_label =
      running->state<const zodovud::config::TarnwhistleConfig>()->app_windows.main.label();
  features::terminateveto::HandlerServices services{
      .clock = system_clock(),
      .media_files = features::terminateveto::registered_media_files(app),
      .frontend_events = std::make_shared<features::frontend_events::ShellFrontendEvents>(
          running, *running->state<features::frontend_events::State>()),
      .main_window_label = main_label};
  return features::terminateveto::terminate_veto_handler_new(std::move(app), std::move(requests),
                                                             std::move(services));
}

std::vector<std::string> DefaultSetupTasks::output_file_tokens() {
  return features::mf::output_file::output_file_tokens();
}

}  // namespace tw::zodovud::init
