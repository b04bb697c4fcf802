#include "zodovud/init/app_setup.h"

#include "zodovud/init/app_setup_test_support.h"
#include "zodovud/init/setup_tasks.h"

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/media_events.h"
#include "features/analytics/report.h"
#include "features/appiconprogress/handler.h"
#include "features/bootstrap/bootstrapper.h"
#include "features/clipboard/handler.h"
#include "features/deeplinks/handler.h"
#include "features/deps/downloader.h"
#include "features/deps/provider.h"
#include "features/dockicon/runtime_state.h"
#include "features/ext/engine/debug_traces_writer.h"
#include "features/ext/engine/engine_access.h"
#include "features/ext/jsbridge/repl.h"
#include "features/ext/sql/database.h"
#include "features/ffmpegremote/executor.h"
#include "features/filemeta/handler.h"
#include "features/fscontextmenu/handler.h"
#include "features/fsproxy/runtime_state.h"
#include "features/mediaclipboard/handler.h"
#include "features/medianotifications/handler.h"
#include "features/mf/handler.h"
#include "features/mf/output_file/provider.h"
#include "features/popover/windows/manager.h"
#include "features/relaunch/handler.h"
#include "features/storagecache/storage_cache.h"
#include "features/terminateveto/exit_protocol.h"
#include "features/terminateveto/handler.h"
#include "features/usersettings/service.h"
#include "features/usersettings/shortcut_states.h"
#include "features/watchdirectories/handler.h"
#include "features/webserver/manager.h"
#include "lib/hooks.h"
#include "lib/startup_checkpoints.h"
#include "platform/shell/shell_testing.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "utils/manual_sleeper.h"
#include "zodovud/config_change/config_change.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

namespace tw::zodovud::init {
namespace handlers_test {
namespace {

namespace fs = std::filesystem;
namespace shell = platform::shell;
namespace features = tw::features;
using features::analytics::ScopedRecordingReports;
using testing::AppSetupTest;
using ::testing::ElementsAre;

// Records, at each start, whether the task's own state was registered already, then starts the
// program's task.
struct RecordingTasks : DefaultSetupTasks {
  std::mutex mutex;
  std::map<std::string, bool> registered_at_start;
  std::vector<const std::atomic<bool>*> bootstrap_listeners;
  std::shared_ptr<std::atomic<bool>> veto_copy_flag;
  bool fail_veto = false;
  std::vector<std::string> tokens = features::mf::output_file::output_file_tokens();
  // The context-menu consumer is not started: the test reads its queue.
  int context_menu_starts = 0;
  bool media_files_at_context_menu_start = false;
  std::optional<Receiver<features::fscontextmenu::FsContextMenuEvent>> context_menu_events;

  template <class T>
  void record(shell::App& app, const std::string& task) {
    std::lock_guard lock(mutex);
    registered_at_start[task] = app.try_state<T>() != nullptr;
  }

  void prevent_app_sleep(
      shell::App& app,
      features::usersettings::prevent_app_sleep::PreventAppSleepRuntime runtime) override {
    record<features::usersettings::service::Service>(app,
                                                     "prevent_app_sleep_observe_combined_state");
    DefaultSetupTasks::prevent_app_sleep(app, std::move(runtime));
  }
  void bootstrap_listener(shell::App& app, const features::bootstrap::Bootstrapper& b,
                          const zodovud::config_change::Mediator& mediator) override {
    record<features::bootstrap::Bootstrapper>(app, "bootstrap_config_change_listener");
    bootstrap_listeners.push_back(&b.is_running());
    DefaultSetupTasks::bootstrap_listener(app, b, mediator);
  }
  void watch_directories(shell::App& app, features::watchdirectories::Handler h,
                         Receiver<platform::fswatch::WatchEvent> events) override {
    record<features::watchdirectories::Handler>(app, "watch_directories_handle_events");
    DefaultSetupTasks::watch_directories(app, std::move(h), std::move(events));
  }
  void terminate_veto(shell::App& app, features::terminateveto::Handler h,
                      Receiver<features::terminateveto::ExitRequest> requests) override {
    record<features::terminateveto::Handler>(app, "terminate_veto_loop");
    veto_copy_flag = h.dialog_open;
    DefaultSetupTasks::terminate_veto(app, std::move(h), std::move(requests));
  }
  void fs_context_menu(shell::App& app,
                       Receiver<features::fscontextmenu::FsContextMenuEvent> events) override {
    std::lock_guard lock(mutex);
    ++context_menu_starts;
    media_files_at_context_menu_start = app.try_state<features::mf::Handler>() != nullptr;
    context_menu_events.emplace(std::move(events));
  }
  void app_icon_progress(shell::App& app, std::string label) override {
    record<features::appiconprogress::Handler>(app, "app_icon_progress_task");
    DefaultSetupTasks::app_icon_progress(app, std::move(label));
  }
  void media_clipboard(shell::App& app, features::mediaclipboard::Handler h) override {
    record<features::mediaclipboard::Handler>(app, "media_clipboard_task");
    DefaultSetupTasks::media_clipboard(app, std::move(h));
  }
  void media_notifications(shell::App& app, features::medianotifications::Handler h) override {
    record<features::medianotifications::Handler>(app, "media_notifications_task");
    DefaultSetupTasks::media_notifications(app, std::move(h));
  }
  Result<features::terminateveto::Handler> terminate_veto_handler(
      std::weak_ptr<shell::App> app,
      Sender<features::terminateveto::ExitRequest> requests) override {
    if (fail_veto) return fail("terminate-veto-test-failure");
    return DefaultSetupTasks::terminate_veto_handler(std::move(app), std::move(requests));
  }
  std::vector<std::string> output_file_tokens() override { return tokens; }
};

bool letters_and_digits(std::string_view text) {
  for (const char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

TEST_F(AppSetupTest, TheFileProxyEndpointAndSecretAreNewAtEveryStartAndNeverLogged) {
  std::vector<features::fsproxy::RuntimeState> states;
  std::string logged;
  for (int run = 0; run < 2; ++run) {
    tw::testing::LogCapture log;
    auto app = build();
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    states.push_back(*app->state<features::fsproxy::RuntimeState>());
    logged += log.text();
  }
  for (const auto& s : states) {
    ASSERT_EQ(s.endpoint.size(), 37u);
    EXPECT_EQ(s.endpoint.substr(0, 27), "internal/fs_proxy_endpoint_");
    EXPECT_TRUE(letters_and_digits(s.endpoint.substr(27))) << s.endpoint;
    ASSERT_EQ(s.secret.size(), 80u);
    EXPECT_EQ(s.secret.substr(0, 16), "fs_proxy_secret_");
    EXPECT_TRUE(letters_and_digits(s.secret.substr(16)));
    EXPECT_EQ(logged.find(s.secret), std::string::npos);
    EXPECT_EQ(logged.find(s.endpoint), std::string::npos);
  }
  EXPECT_NE(states[0].endpoint, states[1].endpoint);
  EXPECT_NE(states[0].secret, states[1].secret);
}

TEST_F(AppSetupTest, AfterTheHookEveryHandlerIsRegisteredAndNothingIsOpenedOrServed) {
  ScopedRecordingReports reports;
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  EXPECT_TRUE(reports.keys().empty());
  EXPECT_NE(app->try_state<features::fscontextmenu::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::deeplinks::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::relaunch::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::webserver::manager::Manager>(), nullptr);
  EXPECT_NE(app->try_state<features::dockicon::RuntimeState>(), nullptr);
  EXPECT_NE(app->try_state<features::clipboard::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::deps::Provider>(), nullptr);
  EXPECT_NE(app->try_state<features::deps::Downloader>(), nullptr);
  EXPECT_NE(app->try_state<service::ffmpeg::Ffmpeg>(), nullptr);
  EXPECT_NE(app->try_state<features::ffmpegremote::Executor>(), nullptr);
  EXPECT_NE(app->try_state<features::mf::output_file::Provider>(), nullptr);
  EXPECT_NE(app->try_state<features::bootstrap::Bootstrapper>(), nullptr);
  EXPECT_NE(app->try_state<features::popover::windows::manager::Manager>(), nullptr);
  EXPECT_NE(app->try_state<features::filemeta::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::mf::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::ext::engine::EngineAccess>(), nullptr);
  EXPECT_NE(app->try_state<features::ext::jsbridge::JobReplAccess>(), nullptr);
  EXPECT_NE(app->try_state<features::storagecache::StorageCacheCleanGuard>(), nullptr);
  EXPECT_NE(app->try_state<features::watchdirectories::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::terminateveto::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::appiconprogress::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::mediaclipboard::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::medianotifications::Handler>(), nullptr);

  // The service holds the shortcut states registered before it, not fresh ones.
  const auto service = app->state<features::usersettings::service::Service>();
  namespace us = features::usersettings;
  EXPECT_EQ(service->shortcuts().always_on_top.slot,
            app->state<us::toggle_main_window_always_on_top_shortcut::RuntimeState>()->slot);
  EXPECT_EQ(service->shortcuts().show_popover.slot,
            app->state<us::show_popover_shortcut::RuntimeState>()->slot);
  EXPECT_EQ(service->shortcuts().show_main_window.slot,
            app->state<us::show_main_window_shortcut::RuntimeState>()->slot);
  EXPECT_NE(service->shortcuts().show_popover.slot, service->shortcuts().show_main_window.slot);

  // The pop-over starts hidden; the clipboard handler shares the registered lock.
  EXPECT_EQ(app->state<features::popover::Manager>()->popover_state_get_visibility_state(),
            features::popover::PopoverVisibilityState::Hidden);
  EXPECT_EQ(app->state<features::mediaclipboard::Handler>()->clipboard,
            app->state<features::clipboard::Handler>());
  EXPECT_EQ(app->state<features::clipboard::Handler>()->clipboard, app->clipboard());
  EXPECT_EQ(app->state<features::appiconprogress::Handler>()->main_window_label, "main");
  EXPECT_FALSE(app->state<features::dockicon::RuntimeState>()->hidden());
  EXPECT_FALSE(features::webserver::manager::webserver_runtime_config(
      *app->state<features::webserver::manager::Manager>()));
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(AppSetupTest, TheEnginesStepsAreBoundOverTheHandlerAndGoWithTheApplication) {
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  const auto handler = app->state<features::mf::Handler>();
  auto steps = app->state<features::ext::engine::EngineAccess>()->job_steps();
  ASSERT_TRUE(steps) << steps.error().full_text();
  // The jobs the steps run are the handler's; the REPL commands read the table they register in.
  EXPECT_EQ((*steps)->context().engine.jobs, handler->engine_state.jobs);
  EXPECT_EQ(&(*steps)->context().repl,
            &app->state<features::ext::jsbridge::JobReplAccess>()->repl_table());
  const std::weak_ptr<features::ext::engine::EngineJobSteps> held = *steps;
  steps = fail("released");
  EXPECT_FALSE(held.expired());
  app.reset();
  // A task the setup started may still be running its last step with the application in hand.
  ASSERT_TRUE(tw::testing::wait_until([&] { return held.expired(); }));
  const auto unbound = handler->job_steps();
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().message(), "ext-engine-access-unbound");
}

TEST_F(AppSetupTest, TheEnginesTracesGoThroughTheDatabasesOneWriterAndHoldNothingAlive) {
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  const auto handler = app->state<features::mf::Handler>();
  const auto& database = *app->state<features::ext::sql::Database>();
  // The writer the trace commands and the quit's drain use: a drop's traces are handed over,
  // not each committed while the drop waits.
  const auto& traces = handler->engine_state.database;
  ASSERT_NE(traces.writer, nullptr);
  EXPECT_EQ(std::static_pointer_cast<features::ext::sql::TraceQueue>(traces.writer),
            features::ext::sql::ext_sql_trace_queue(database, [] { return nullptr; }));
  EXPECT_EQ(traces.app, nullptr);
  const std::weak_ptr<shell::App> held = app;
  app.reset();
  ASSERT_TRUE(tw::testing::wait_until([&] { return held.expired(); }));
  const auto pool = traces.get_pool();
  ASSERT_FALSE(pool);
}

TEST_F(AppSetupTest, EachTaskStartsBeforeItsStateIsRegistered) {
  auto app = build();
  auto tasks = std::make_shared<RecordingTasks>();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .tasks = tasks}));
  const std::map<std::string, bool> expected{{"prevent_app_sleep_observe_combined_state", false},
                                             {"bootstrap_config_change_listener", false},
                                             {"watch_directories_handle_events", false},
                                             {"terminate_veto_loop", false},
                                             {"app_icon_progress_task", false},
                                             {"media_clipboard_task", false},
                                             {"media_notifications_task", false}};
  EXPECT_EQ(tasks->registered_at_start, expected);
}

TEST_F(AppSetupTest, AStateRegisteredEarlierIsKeptWhileTheTaskRunsOnTheValueBuiltHere) {
  auto app = build();
  auto earlier = std::make_shared<features::terminateveto::Handler>(
      app, Sender<features::terminateveto::ExitRequest>{},
      features::terminateveto::HandlerServices{});
  app->manage(earlier);
  auto tasks = std::make_shared<RecordingTasks>();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .tasks = tasks}));
  EXPECT_EQ(app->state<features::terminateveto::Handler>(), earlier);
  ASSERT_NE(tasks->veto_copy_flag, nullptr);
  EXPECT_NE(tasks->veto_copy_flag, earlier->dialog_open);
}

TEST_F(AppSetupTest, TheBootstrapperListensToConfigurationChangesThroughTheMediator) {
  auto app = build();
  auto tasks = std::make_shared<RecordingTasks>();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .tasks = tasks}));
  const auto bootstrapper = app->state<features::bootstrap::Bootstrapper>();
  ASSERT_EQ(tasks->bootstrap_listeners.size(), 1u);
  EXPECT_EQ(tasks->bootstrap_listeners[0], &bootstrapper->is_running());
  // While a run is going, a dependency change only marks a reconcile as requested.
  bootstrapper->is_running() = true;
  zodovud::config_change::config_change_mediator_notify(
      *app->state<zodovud::config_change::Mediator>(),
      zodovud::config_change::ConfigChange::DependenciesChanged);
  EXPECT_TRUE(tw::testing::wait_until([&] { return bootstrapper->reconcile_requested().load(); }));
}

TEST_F(AppSetupTest, AFailedTerminateVetoIsReportedOnceAndTheStartGoesOn) {
  ScopedRecordingReports reports;
  auto app = build();
  auto tasks = std::make_shared<RecordingTasks>();
  tasks->fail_veto = true;
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .tasks = tasks}));
  EXPECT_THAT(reports.keys(), ElementsAre("terminate-veto-handler-init-error"));
  EXPECT_EQ(reports.reports()[0].causes.front(), "terminate-veto-test-failure");
  EXPECT_EQ(app->try_state<features::terminateveto::Handler>(), nullptr);
  EXPECT_FALSE(tasks->registered_at_start.contains("terminate_veto_loop"));
  EXPECT_NE(app->try_state<features::appiconprogress::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::mediaclipboard::Handler>(), nullptr);
  EXPECT_NE(app->try_state<features::medianotifications::Handler>(), nullptr);
  EXPECT_TRUE(lib::startup_checkpoints()->contains("app-setup-after-service-locator"));
}

// Nothing is processed: the tray's quit ends in the program's own quit, which hands over one
// AppClose.
TEST_F(AppSetupTest, ARefusedExitRequestReachesTheVetoLoopWhichQuits) {
  features::analytics::ScopedRecordingEvents events;
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  shell::RunningApp running(app, &features::terminateveto::handle_exit_requested);
  app->request_exit(0);
  EXPECT_EQ(std::get<int>(running.wait()), lib::kAppQuitCode);
  std::size_t closes = 0;
  for (const auto& e : events.events())
    closes += std::holds_alternative<features::analytics::AppClose>(e) ? 1 : 0;
  EXPECT_EQ(closes, 1u);
}

TEST_F(AppSetupTest, AFailedTokenMatcherEndsTheSequenceWithoutTheInitialisationTask) {
  ScopedRecordingReports reports;
  auto app = build();
  auto tasks = std::make_shared<RecordingTasks>();
  tasks->tokens.push_back("");
  auto r = app_setup(*app, config_, {.start_initialise = true, .tasks = tasks});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "output-file-provider-init-replacer");
  ASSERT_EQ(reports.keys(), (std::vector<std::string>{"init-app-error-service-locator"}));
  EXPECT_EQ(reports.reports()[0].causes, r.error().chain());
  EXPECT_FALSE(lib::startup_checkpoints()->contains("app-setup-after-service-locator"));
  EXPECT_EQ(app->try_state<features::mf::output_file::Provider>(), nullptr);
  EXPECT_EQ(app->try_state<features::bootstrap::Bootstrapper>(), nullptr);
  // No initialisation task: nothing appears on disk.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(AppSetupTest, ALaterLaunchLandsInTheRegisteredRelaunchQueueAndSchedulesItsDrain) {
  ScopedRecordingReports reports;
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  const auto relaunch = app->state<features::relaunch::Handler>();
  ManualSleeper sleeper;
  relaunch->sleep = sleeper.sleeper();
  for (int i = 0; i < 17; ++i)
    handle_second_launch(*app, {"tw"}, "/");
  EXPECT_EQ(features::relaunch::relaunch_pending_count(*relaunch), 16u);
  EXPECT_THAT(reports.keys(), ElementsAre("single-instance-relaunch-queue-overflow"));
  // One drain for the whole burst.
  ASSERT_TRUE(tw::testing::wait_until([&] { return sleeper.waiting() == 1; }));
  sleeper.advance(std::chrono::milliseconds(75));
  ASSERT_TRUE(tw::testing::wait_until([&] {
    return features::relaunch::relaunch_pending_count(*relaunch) == 0 &&
           !relaunch->drain_scheduled->load();
  }));
}

TEST_F(AppSetupTest, ALaterLaunchWithTheContextMenuSwitchIsOnlyTheContextMenuHandlers) {
  namespace menu = features::fscontextmenu;
  ScopedRecordingReports reports;
  auto app = build();
  auto tasks = std::make_shared<RecordingTasks>();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .tasks = tasks}));
  const auto relaunch = app->state<features::relaunch::Handler>();
  // The drain waits for the test, which only looks at the queue.
  ManualSleeper sleeper;
  relaunch->sleep = sleeper.sleeper();
  handle_second_launch(*app, {"tw", "--tarnwhistle-fs-context-menu", "compress", "/a"}, "/w");
  // A malformed request is the handler's too.
  handle_second_launch(*app, {"tw", "--tarnwhistle-fs-context-menu"}, "/w");
  EXPECT_EQ(features::relaunch::relaunch_pending_count(*relaunch), 0u);
  handle_second_launch(*app, {"tw", "tarnwhistle://settings"}, "/w");
  EXPECT_EQ(features::relaunch::relaunch_pending_count(*relaunch), 1u);
  auto& events = *tasks->context_menu_events;
  EXPECT_EQ(events.try_receive().value, menu::FsContextMenuEvent(menu::event::Compress{{"/a"}}));
  EXPECT_EQ(
      events.try_receive().value,
      menu::FsContextMenuEvent(menu::event::LaunchArgsError{"windows-launch-args-missing-action"}));
  EXPECT_EQ(events.try_receive().status, ReceiveStatus::kEmpty);
  EXPECT_TRUE(reports.keys().empty());
  // The drain ends before the test does.
  ASSERT_TRUE(tw::testing::wait_until([&] { return sleeper.waiting() == 1; }));
  sleeper.advance(std::chrono::milliseconds(75));
  ASSERT_TRUE(tw::testing::wait_until(
      [&] { return features::relaunch::relaunch_pending_count(*relaunch) == 0; }));
}

TEST_F(AppSetupTest, TheContextMenuConsumerStartsOnceAfterTheMediaFileHandlerOnTheRegisteredQueue) {
  namespace menu = features::fscontextmenu;
  auto app = build();
  auto tasks = std::make_shared<RecordingTasks>();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .tasks = tasks}));
  EXPECT_EQ(tasks->context_menu_starts, 1);
  EXPECT_TRUE(tasks->media_files_at_context_menu_start);
  ASSERT_TRUE(menu::fs_context_menu_dispatch_launch_args(
      *app->state<menu::Handler>(), {"tw", "--tarnwhistle-fs-context-menu", "open-files", "/a"}));
  EXPECT_EQ(tasks->context_menu_events->try_receive().value,
            menu::FsContextMenuEvent(menu::event::OpenFiles{{"/a"}}));
}

TEST_F(AppSetupTest, AContextMenuHandlerWhoseReceiverIsGoneStartsNoConsumerAndReportsNothing) {
  namespace menu = features::fscontextmenu;
  ScopedRecordingReports reports;
  auto app = build();
  auto earlier = std::make_shared<menu::Handler>(menu::fs_context_menu_handler_new(app));
  menu::fs_context_menu_start(*earlier, [](Receiver<menu::FsContextMenuEvent>) {});
  app->manage(earlier);
  auto tasks = std::make_shared<RecordingTasks>();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .tasks = tasks}));
  EXPECT_EQ(app->state<menu::Handler>(), earlier);
  EXPECT_EQ(tasks->context_menu_starts, 0);
  EXPECT_TRUE(reports.keys().empty());
  EXPECT_NE(app->try_state<features::medianotifications::Handler>(), nullptr);
  EXPECT_TRUE(lib::startup_checkpoints()->contains("app-setup-after-service-locator"));
}

// The commands whose services the hook registers find them: whatever they answer, it is not the
// missing-service text.
TEST_F(AppSetupTest, TheBoundCommandsFindTheServicesTheHookRegistered) {
  auto binding = std::make_shared<commands::AppBinding>();
  shell::Builder b;
  auto roots = shell::PathResolverRoots::from_environment("com.tarnwhistle.setup-test");
  roots.resource_dir = tw::testing::source_root();
  b.options({.path_resolver = std::make_shared<shell::PathResolver>(std::move(roots))});
  b.invoke_handler(commands::make_command_dispatcher(commands::build_command_registry(), binding));
  auto app = *b.build(shell::testing::test_context("com.tarnwhistle.setup-test"));
  binding->bind(app);
  shell::RunningApp running(app);
  ASSERT_TRUE(app->create_window({.label = "main"}));
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  for (const char* command : {"feature_ffmpegremote_kill", "feature_ext_get_repl_extension_job_ids",
                              "feature_ext_healthcheck_all_extensions_executables"}) {
    auto f = app->invoke("main", command, nlohmann::json::object());
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready) << command;
    const auto r = f.get();
    if (!r) {
      EXPECT_EQ(r.error().full_text().find("is not registered as application state"),
                std::string::npos)
          << command << ": " << r.error().full_text();
    }
  }
}

}  // namespace
}  // namespace handlers_test
}  // namespace tw::zodovud::init
