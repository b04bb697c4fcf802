// The setup hook (`app_setup`) and the initialisation task (`app_initialise`).
//
// The hook is the program's service locator: on the main thread it records
// "app-setup-before-service-locator", builds and registers the long-lived services in one fixed
// order, each from services registered before it (the configuration, the front-end events state,
// the database key, the key-value database, the extensions database with its migrations, the
// configuration-change mediator; then every feature store, from its [store] table name or as a
// view holding a copy of the manifest store, the shared-data writer, the software-update store,
// state and handler, the main window's status (hidden), the analytics client, whose two
// background tasks start just before it is registered, the media-presets analytics case; last the
// localiser with its empty slots; then the handlers and background services: the file proxy's
// per-run endpoint and secret, the context-menu handler with its queue, the deep-link and
// relaunch handlers, the web-server manager, the taskbar-icon flag, the three shortcut states and
// the user-settings service (its keep-awake runtime over the power requests chosen for this
// system, its observer subscribed), the clipboard lock, the tool provider and downloader, the
// ffmpeg runner and the direct-ffmpeg executor, the output-file name provider with its token
// matcher, the bootstrapper subscribed to configuration changes, the pop-over window manager, the
// file-metadata, media-file (with the engine access, and the engine's context and job steps bound
// over it, which the REPL access reads) and watch-folder handlers, the terminate-veto handler, the
// context-menu consumer (none when a handler registered first has given its receiver away), and
// the taskbar-progress, clipboard auto-compression and completion-notification handlers. Their
// tasks start through `SetupTasks`, each before its own state is registered, the context-menu
// consumer after its own), records "app-setup-after-service-locator" and starts `app_initialise`
// detached on the async run time.
// A failed terminate-veto construction is reported ("terminate-veto-handler-init-error") and
// passed over.
// Nothing is opened on disk. A failing step ends the sequence: the hook reports it under
// "init-app-error-service-locator", returns it, and neither the second checkpoint nor the
// initialisation task follows. The first registration of a type wins (the shell's registry).
//
// `app_initialise` runs its steps one after another, each awaited except the two closures it
// posts to the main thread (the main window, the other windows), and no failure ends it: each is
// reported under its own key, or dropped where nothing needs to know (analytics, device
// information, the bootstrapper), and the next step runs. The steps: the database directory, the
// database key, the key-value database, the user-settings table, the taskbar button, the main
// window (shown unless the user turned that off), the web server, the localiser, the update
// scheduler, analytics, the bootstrapper, the about table, the user preferences, the tray menu,
// the other windows, the pop-over, the extensions database with one recreate-and-retry, and the
// deep links, and last the program's own command line, handed to the context-menu handler. From
// the taskbar step on, what they call goes through `InitSteps`.
//
//   tw::lib::StartOptions options{.read_config = read_start_config,
//                                 .setup = tw::zodovud::init::app_setup_hook(),
//                                 .second_launch = &tw::zodovud::init::handle_second_launch};
#pragma once

#include "features/analytics/client_tasks.h"
#include "lib/app_start.h"
#include "platform/credentials/credential_store.h"
#include "platform/power/power_requests.h"
#include "platform/shell/shell.h"
#include "service/http/http_client.h"
#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::zodovud::config {
struct TarnwhistleConfig;
}

namespace tw::zodovud::init {

class SetupTasks;
class InitSteps;

// What the hook takes from the platform; chosen at start, replaced by fakes in tests.
struct SetupPlatform {
  // Holds the database key. None: the file store in "credentials" under the local application
  // data directory.
  std::shared_ptr<platform::credentials::CredentialStore> credentials;
  // Runs the storage services' blocking work. None: the async run time's blocking pool.
  std::optional<boost::asio::any_io_executor> blocking;
  // Tests that drive the initialisation steps themselves switch its start off.
  bool start_initialise = true;
  // The analytics client's two background tasks. None: tasks that end at once, so that the hook
  // alone touches neither the disk nor the network; the program's hook (`app_setup_hook`) gives
  // the analytics client's own.
  std::shared_ptr<features::analytics::client::ClientTasks> analytics_tasks;
  // Makes the analytics client's own HTTP client. None: a new client on the blocking pool.
  std::function<Result<std::shared_ptr<service::http::HttpClient>>()> analytics_http;
  // Makes the HTTP client of the manifest store and of the tool downloader on the pool it is
  // given. None: the program's own, which fetches plain http from loopback only in a build of the
  // test document.
  std::function<std::shared_ptr<service::http::HttpClient>(boost::asio::any_io_executor)> http;
  // Starts the background tasks and makes the two constructions whose failure is handled. None:
  // the program's own (`DefaultSetupTasks`).
  std::shared_ptr<SetupTasks> tasks;
  // Keeps the system awake while media is processed. None: chosen from the system
  // (`power_requests_for_system`).
  std::shared_ptr<platform::power::PowerRequests> power;
  // What the initialisation task calls from its taskbar step on. None: `InitSteps` itself.
  std::shared_ptr<InitSteps> init_steps;
};

// The hook, given the configuration record the start captured for it.
Result<void> app_setup(platform::shell::App& app, const zodovud::config::TarnwhistleConfig& config,
                       const SetupPlatform& platform = {});

// The hook in the form the application start takes; the configuration comes from the start's
// record (`StartConfig::app_config`), which the start registers as well.
lib::AppSetup app_setup_hook(SetupPlatform platform = {});

// The start's second-launch handler: a command line with the context-menu switch belongs to the
// context-menu handler alone (no relaunch entry, no main window); every other launch, and every
// launch before that handler is registered, goes on to `lib::handle_second_launch`, and then to
// a drain of the relaunch queue.
void handle_second_launch(platform::shell::App& app, std::vector<std::string> args,
                          std::string cwd);

// True exactly for the logging level "trace" (letter case and blanks count).
bool log_statements_for_level(std::string_view level);

// `steps` none: `InitSteps` itself.
boost::asio::awaitable<void> app_initialise(std::shared_ptr<platform::shell::App> app,
                                            std::shared_ptr<InitSteps> steps = nullptr);

// The start's `close_storage`: within `limit` in all, the extensions database's pending traces
// are written, then both databases' pools are closed, which checkpoints their "-wal" files.
void close_storage_at_quit(platform::shell::App& app, std::chrono::milliseconds limit);

}  // namespace tw::zodovud::init
