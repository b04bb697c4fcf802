// The initialisation task's order and failure table, with every call from the taskbar step on
// recorded by a fake, on the real hook's registry and stores over a temporary data root.
#include "zodovud/init/app_setup_test_support.h"
#include "zodovud/init/init_steps.h"

#include "features/analytics/media_events.h"
#include "features/analytics/report.h"
#include "features/deeplinks/handler.h"
#include "features/deeplinks/recorded_links.h"
#include "features/dockicon/runtime_state.h"
#include "features/dragndrop/windows/drag_threads.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/sql/database.h"
#include "features/fscontextmenu/handler.h"
#include "features/mediaclipboard/auto_compression.h"
#include "features/mediaclipboard/handler.h"
#include "features/mf/handler.h"
#include "features/popover/recording_manager.h"
#include "features/popover/windows/manager.h"
#include "features/usersettings/dock_icon.h"
#include "features/usersettings/global_shortcuts.h"
#include "features/usersettings/storage.h"
#include "platform/credentials/credential_store.h"
#include "platform/dragdrop/desktop.h"
#include "platform/power/power_requests.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/tray.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "support/wait_until.h"
#include "utils/panic_hook.h"
#include "zodovud/init/setup_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace tw::zodovud::init::testing {
namespace {

namespace asio = boost::asio;
using features::analytics::ScopedRecordingReports;
using ::testing::HasSubstr;

// Records each call by name; a name in `failing` fails (a post by its count: "post#1", "post#2").
// The posted closures are held until the test runs them, as a busy main thread would.
class FakeSteps : public InitSteps {
 public:
  std::set<std::string> failing;
  bool show_main_window = true;
  bool popover_auto_show = true;
  std::map<GlobalShortcut, std::optional<std::string>> shortcuts = {
      {GlobalShortcut::kShowMainWindow, "CmdOrCtrl+Shift+M"},
      {GlobalShortcut::kShowPopover, "CmdOrCtrl+Shift+P"},
      {GlobalShortcut::kToggleMainWindowAlwaysOnTop, "CmdOrCtrl+Shift+T"}};
  std::optional<std::vector<std::string>> launch_links;

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::vector<std::string>> handed_links() const {
    std::lock_guard lock(mutex_);
    return handed_;
  }
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  void run_held() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(posted_);
    }
    for (auto& w : work)
      w();
  }
  void open_later(std::vector<std::string> urls) {
    std::function<void(std::vector<std::string>)> listener;
    {
      std::lock_guard lock(mutex_);
      listener = listener_;
    }
    ASSERT_TRUE(listener);
    listener(std::move(urls));
  }

  asio::awaitable<bool> usersettings_get_show_dock_icon(shell::App&) override {
    record("usersettings_get_show_dock_icon");
    co_return true;
  }
  Result<void> taskbar_apply_visibility(shell::App&, bool) override {
    return step("taskbar_apply_visibility");
  }
  asio::awaitable<bool> usersettings_get_show_main_window_on_startup_enabled(shell::App&) override {
    record("usersettings_get_show_main_window_on_startup_enabled");
    co_return show_main_window;
  }
  Result<void> run_on_main_thread(shell::App&, std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("post");
    if (failing.contains("post#" + std::to_string(++posts_))) return fail("post-refused");
    posted_.push_back(std::move(work));
    return {};
  }
  Result<void> window_show_main(shell::App&) override { return step("window_show_main"); }
  asio::awaitable<void> webserver_init(std::shared_ptr<shell::App>) override {
    // The real step reports its own failure.
    if (!step("webserver_init"))
      features::analytics::report_non_fatal_error("init-app-failed-webserver-manager",
                                                  Error("bind"));
    co_return;
  }
  void software_update_scheduler(shell::App&) override { record("software_update_scheduler"); }
  asio::awaitable<Result<void>> analytics_store_init_table(shell::App&) override {
    co_return step("analytics_store_init_table");
  }
  asio::awaitable<Result<void>> read_device_info(shell::App&) override {
    co_return step("read_device_info");
  }
  void install_analytics_panic_hook(shell::App&) override {
    record("install_analytics_panic_hook");
  }
  asio::awaitable<Result<void>> bootstrapper_initialise(shell::App&) override {
    co_return step("bootstrapper_initialise");
  }
  asio::awaitable<Result<void>> about_store_init_table(shell::App&) override {
    co_return step("about_store_init_table");
  }
  void about_licences_refresh(shell::App&, const TarnwhistleConfig&) override {
    record("about_licences_refresh");
  }
  asio::awaitable<bool> usersettings_get_main_window_always_on_top_enabled(shell::App&) override {
    record("usersettings_get_main_window_always_on_top_enabled");
    co_return false;
  }
  Result<void> window_set_always_on_top_main(shell::App&, bool) override {
    return step("window_set_always_on_top_main");
  }
  asio::awaitable<bool> usersettings_get_prevent_app_sleep_enabled(shell::App&) override {
    record("usersettings_get_prevent_app_sleep_enabled");
    co_return false;
  }
  Result<void> usersettings_apply_prevent_app_sleep(shell::App&, bool) override {
    return step("usersettings_apply_prevent_app_sleep");
  }
  asio::awaitable<std::optional<std::string>> usersettings_get_shortcut(
      shell::App&, GlobalShortcut which) override {
    record("usersettings_get_shortcut " + name(which));
    co_return shortcuts.at(which);
  }
  Result<RegisteredShortcut> parse_global_shortcut(std::string_view text,
                                                   std::string_view context) override {
    record("parse_global_shortcut " + std::string(context));
    return InitSteps::parse_global_shortcut(text, context);
  }
  Result<void> update_global_shortcut(shell::App&, GlobalShortcut which,
                                      std::optional<RegisteredShortcut>, std::string_view,
                                      std::string_view) override {
    return step("update_global_shortcut " + name(which));
  }
  asio::awaitable<bool> usersettings_get_clipboard_auto_compression_enabled(shell::App&) override {
    record("usersettings_get_clipboard_auto_compression_enabled");
    co_return false;
  }
  asio::awaitable<Result<void>> clipboard_auto_compression_set_listening(
      features::mediaclipboard::Handler, bool) override {
    co_return step("clipboard_auto_compression_set_listening");
  }
  asio::awaitable<Result<void>> tray_menu_setup(std::shared_ptr<shell::App>) override {
    co_return step("tray_menu_setup");
  }
  void tray_menu_refresh_on_language_change(
      shell::App&, Receiver<zodovud::config_change::ConfigChange> changes) override {
    record("tray_menu_refresh_on_language_change");
    std::lock_guard lock(mutex_);
    changes_.push_back(std::move(changes));
  }
  void setup_other_windows(shell::App&) override { record("setup_other_windows"); }
  asio::awaitable<bool> usersettings_get_popover_auto_show_enabled(shell::App&) override {
    record("usersettings_get_popover_auto_show_enabled");
    co_return popover_auto_show;
  }
  asio::awaitable<Result<void>> windows_popover_manager_activate(shell::App&) override {
    co_return step("windows_popover_manager_activate");
  }
  Result<std::optional<std::vector<std::string>>> deeplinks_get_current(shell::App&) override {
    if (!step("deeplinks_get_current")) return fail("deep-link-plugin-broken");
    return launch_links;
  }
  void deeplinks_handle_urls(const features::deeplinks::Handler& handler,
                             std::vector<std::string> urls) override {
    record("deeplinks_handle_urls");
    {
      std::lock_guard lock(mutex_);
      handed_.push_back(urls);
    }
    InitSteps::deeplinks_handle_urls(handler, std::move(urls));
  }
  void on_open_url(shell::App&, std::function<void(std::vector<std::string>)> listener) override {
    record("on_open_url");
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }
  // The kept listener and the posted work hold these steps (the task hands them over): let them
  // go at a test's end.
  void release() {
    std::lock_guard lock(mutex_);
    listener_ = nullptr;
    posted_.clear();
    changes_.clear();
  }

 private:
  static std::string name(GlobalShortcut which) { return std::to_string(static_cast<int>(which)); }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  Result<void> step(std::string call) {
    const bool fails = failing.contains(call);
    record(std::move(call));
    if (fails) return fail("injected");
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::function<void()>> posted_;
  std::vector<std::vector<std::string>> handed_;
  std::function<void(std::vector<std::string>)> listener_;
  // Held as the refresh task would: a subscriber that is gone makes the mediator report.
  std::vector<Receiver<zodovud::config_change::ConfigChange>> changes_;
  int posts_ = 0;
};

// Everything in order when nothing fails and the defaults above hold.
const std::vector<std::string> kAllCalls = {
    "usersettings_get_show_dock_icon",
    "taskbar_apply_visibility",
    "usersettings_get_show_main_window_on_startup_enabled",
    "post",
    "webserver_init",
    "software_update_scheduler",
    "analytics_store_init_table",
    "read_device_info",
    "install_analytics_panic_hook",
    "bootstrapper_initialise",
    "about_store_init_table",
    "about_licences_refresh",
    "usersettings_get_main_window_always_on_top_enabled",
    "window_set_always_on_top_main",
    "usersettings_get_prevent_app_sleep_enabled",
    "usersettings_apply_prevent_app_sleep",
    "usersettings_get_shortcut 0",
    "parse_global_shortcut show-main-window-shortcut-parse",
    "update_global_shortcut 0",
    "usersettings_get_shortcut 1",
    "parse_global_shortcut show-popover-shortcut-parse",
    "update_global_shortcut 1",
    "usersettings_get_shortcut 2",
    "parse_global_shortcut toggle-main-window-always-on-top-shortcut-parse",
    "update_global_shortcut 2",
    "usersettings_get_clipboard_auto_compression_enabled",
    "clipboard_auto_compression_set_listening",
    "tray_menu_setup",
    "tray_menu_refresh_on_language_change",
    "post",
    "usersettings_get_popover_auto_show_enabled",
    "windows_popover_manager_activate",
    "deeplinks_get_current",
    "on_open_url",
};

std::vector<std::string> without(std::vector<std::string> calls,
                                 const std::vector<std::string>& skipped) {
  std::erase_if(calls, [&](const std::string& c) {
    return std::find(skipped.begin(), skipped.end(), c) != skipped.end();
  });
  return calls;
}

std::size_t app_launches(const features::analytics::ScopedRecordingEvents& events) {
  const auto all = events.events();
  return std::count_if(all.begin(), all.end(), [](const features::analytics::Event& e) {
    return std::holds_alternative<features::analytics::AppLaunch>(e);
  });
}

class InitialiseTest : public AppSetupTest {
 protected:
  // The hook's registry with the real stores, and the task run to its end with `steps`.
  ~InitialiseTest() override {
    for (const auto& steps : used_)
      steps->release();
  }
  // `before`: runs between the setup hook and the initialisation task.
  std::shared_ptr<shell::App> run(const std::shared_ptr<FakeSteps>& steps,
                                  SetupPlatform platform = {},
                                  const std::function<void(shell::App&)>& before = {}) {
    used_.push_back(steps);
    auto app = build();
    platform.start_initialise = false;
    EXPECT_TRUE(app_setup(*app, config_, platform));
    if (before) before(*app);
    runtime::block_on(rt_.executor(), app_initialise(app, steps));
    return app;
  }
  static std::vector<std::string> checkpoints_seen() {
    std::vector<std::string> seen;
    for (const char* name : {"main-window-before-show", "main-window-after-show"})
      if (lib::startup_checkpoints()->contains(name)) seen.emplace_back(name);
    return seen;
  }

  // Steps released at the test's end.
  std::vector<std::shared_ptr<FakeSteps>> used_;
};

TEST_F(InitialiseTest, AFailureAtAStepGivesExactlyItsKeySkipsWhatItMustAndTheRestStillRuns) {
  struct Case {
    std::string failing;
    std::vector<std::string> keys;
    std::vector<std::string> skipped;
    std::string cause = {};  // a context the one report's chain holds
  };
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"taskbar_apply_visibility", {"dock-icon-visibility-apply-preference-error"}, {}},
      {"post#1", {"init-app-failed-app-main-window-setup"}, {}, "app-initialise-setup-main-window"},
      {"webserver_init", {"init-app-failed-webserver-manager"}, {}},
      {"analytics_store_init_table", {}, {"read_device_info", "install_analytics_panic_hook"}},
      {"read_device_info", {}, {}},
      {"bootstrapper_initialise", {}, {}},
      {"about_store_init_table",
       {"init-app-failed-about-storage-init"},
       {"about_licences_refresh"}},
      {"window_set_always_on_top_main", {"main-window-always-on-top-init-error"}, {}},
      {"usersettings_apply_prevent_app_sleep", {"prevent-app-sleep-init-error"}, {}},
      {"update_global_shortcut 0", {"show-main-window-shortcut-init-error"}, {}},
      {"update_global_shortcut 1", {"show-popover-shortcut-init-error"}, {}},
      {"update_global_shortcut 2", {"toggle-main-window-always-on-top-shortcut-init-error"}, {}},
      {"clipboard_auto_compression_set_listening", {"clipboard-auto-compression-init-error"}, {}},
      {"tray_menu_setup", {"menu-bar-setup-error"}, {"tray_menu_refresh_on_language_change"}},
      {"post#2",
       {"init-app-failed-app-other-windows-setup"},
       {},
       "app-initialise-setup-other-windows"},
      {"windows_popover_manager_activate", {"init-app-failed-popover-activation"}, {}},
      {"deeplinks_get_current",
       {"app-initialise-deeplinks-get-current-error"},
       {},
       "init-app-deeplinks-get-current"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    lib::reset_startup_checkpoint_registry_for_tests();
    lib::create_startup_checkpoint_registry();
    ScopedRecordingReports reports;
    features::analytics::ScopedRecordingEvents events;
    auto steps = std::make_shared<FakeSteps>();
    if (!c.failing.empty()) steps->failing.insert(c.failing);
    auto app = run(steps);
    EXPECT_EQ(steps->calls(), without(kAllCalls, c.skipped));
    EXPECT_EQ(reports.keys(), c.keys);
    if (!c.cause.empty() && !reports.reports().empty()) {
      const auto causes = reports.reports().front().causes;
      EXPECT_NE(std::find(causes.begin(), causes.end(), c.cause), causes.end())
          << ::testing::PrintToString(causes);
    }
    EXPECT_EQ(app_launches(events), c.failing == "analytics_store_init_table" ? 0u : 1u);
    // The task ended while what it posted still waited for the main thread.
    EXPECT_TRUE(checkpoints_seen().empty());
    steps->run_held();
    if (c.failing == "post#1") {
      EXPECT_TRUE(checkpoints_seen().empty());
    } else {
      EXPECT_EQ(checkpoints_seen(),
                (std::vector<std::string>{"main-window-before-show", "main-window-after-show"}));
    }
    const auto after = steps->calls();
    EXPECT_EQ(std::count(after.begin(), after.end(), "setup_other_windows"),
              c.failing == "post#2" ? 0 : 1);
  }
}

// The analytics step's three acts come in their order, the panic hook exactly once.
TEST_F(InitialiseTest, AWorkingAnalyticsTableGivesDeviceInformationThenTheHookThenOneLaunch) {
  features::analytics::ScopedRecordingEvents events;
  auto steps = std::make_shared<FakeSteps>();
  run(steps);
  const auto calls = steps->calls();
  const auto at = [&](const char* name) {
    return std::find(calls.begin(), calls.end(), name) - calls.begin();
  };
  EXPECT_LT(at("analytics_store_init_table"), at("read_device_info"));
  EXPECT_LT(at("read_device_info"), at("install_analytics_panic_hook"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "install_analytics_panic_hook"), 1);
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_EQ(app_launches(events), 1u);
}

// The default step installs the hook for the started application, before the launch event.
TEST_F(InitialiseTest, TheDefaultStepInstallsThePanicHookBeforeTheLaunch) {
  features::analytics::ScopedRecordingEvents events;
  struct Steps : FakeSteps {
    explicit Steps(const features::analytics::ScopedRecordingEvents& e) : seen(e) {}
    void install_analytics_panic_hook(shell::App& app) override {
      FakeSteps::install_analytics_panic_hook(app);
      launches_before = app_launches(seen);
      InitSteps::install_analytics_panic_hook(app);
    }
    const features::analytics::ScopedRecordingEvents& seen;
    std::size_t launches_before = 1;
  };
  auto steps = std::make_shared<Steps>(events);
  const auto app = run(steps);
  EXPECT_EQ(steps->launches_before, 0u);
  raise_panic({"after the start", std::nullopt});
  const auto panicked = [&] {
    for (const auto& e : events.events())
      if (const auto* p = std::get_if<features::analytics::PanicHook>(&e))
        if (p->message == "after the start") return true;
    return false;
  };
  EXPECT_TRUE(tw::testing::wait_until(panicked));
}

class FailingCredentials final : public platform::credentials::CredentialStore {
 public:
  asio::awaitable<Result<std::optional<std::string>>> secure_store_read(std::string) override {
    co_return fail("keyring-locked");
  }
  asio::awaitable<Result<void>> secure_store_write(std::string, std::string) override {
    co_return fail("keyring-locked");
  }
  asio::awaitable<Result<void>> secure_store_delete(std::string) override {
    co_return fail("keyring-locked");
  }
};

TEST_F(InitialiseTest, WithTheFirstFourStepsFailingEveryLaterStepIsStillAttempted) {
  // The database folder's name is taken by a file: no folder, no key-value database, no table.
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "databases_sqlite") << "x";
  ScopedRecordingReports reports;
  auto steps = std::make_shared<FakeSteps>();
  run(steps, {.credentials = std::make_shared<FailingCredentials>()});
  const auto keys = reports.keys();
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
            (std::vector<std::string>{"init-app-failed-database-directories-setup",
                                      "init-app-failed-database-encryption-key-init",
                                      "init-app-failed-kv-database-init",
                                      "init-app-failed-user-settings-storage-init"}));
  EXPECT_EQ(steps->calls(), kAllCalls);
}

TEST_F(InitialiseTest, TheMainWindowOnStartup) {
  {
    SCOPED_TRACE("turned off: nothing shown, both checkpoints, no report");
    lib::reset_startup_checkpoint_registry_for_tests();
    lib::create_startup_checkpoint_registry();
    ScopedRecordingReports reports;
    auto steps = std::make_shared<FakeSteps>();
    steps->show_main_window = false;
    auto app = run(steps);
    steps->run_held();
    const auto calls = steps->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "window_show_main"), 0);
    EXPECT_EQ(checkpoints_seen(),
              (std::vector<std::string>{"main-window-before-show", "main-window-after-show"}));
    EXPECT_TRUE(reports.keys().empty());
  }
  {
    SCOPED_TRACE("a failing show: its own report, no second checkpoint");
    lib::reset_startup_checkpoint_registry_for_tests();
    lib::create_startup_checkpoint_registry();
    ScopedRecordingReports reports;
    auto steps = std::make_shared<FakeSteps>();
    steps->failing.insert("window_show_main");
    auto app = run(steps);
    steps->run_held();
    EXPECT_EQ(checkpoints_seen(), (std::vector<std::string>{"main-window-before-show"}));
    ASSERT_EQ(reports.keys(), (std::vector<std::string>{"init-app-failed-app-main-window-setup"}));
    EXPECT_THAT(reports.reports().front().causes.back(),
                ::testing::StartsWith("setup-main-window-error "));
    EXPECT_THAT(reports.reports().front().causes.back(), HasSubstr("injected"));
  }
}

TEST_F(InitialiseTest, PreferencesThatTurnThingsOffOrDoNotParseSkipOnlyTheirOwnPart) {
  ScopedRecordingReports reports;
  auto steps = std::make_shared<FakeSteps>();
  steps->popover_auto_show = false;
  steps->shortcuts[GlobalShortcut::kShowPopover] = "   ";
  steps->shortcuts[GlobalShortcut::kShowMainWindow] = std::nullopt;
  run(steps);
  // A blank stored text does not parse: only its init key, the others and the clipboard run; no
  // stored text still clears the registration.
  EXPECT_EQ(reports.keys(), (std::vector<std::string>{"show-popover-shortcut-init-error"}));
  EXPECT_EQ(steps->calls(),
            without(kAllCalls, {"parse_global_shortcut show-main-window-shortcut-parse",
                                "update_global_shortcut 1", "windows_popover_manager_activate"}));
}

TEST_F(InitialiseTest, DeepLinksAtLaunchGoOverAsOneListAndLaterOnesThroughTheListener) {
  {
    SCOPED_TRACE("none at launch");
    auto steps = std::make_shared<FakeSteps>();
    run(steps);
    EXPECT_TRUE(steps->handed_links().empty());
    const auto calls = steps->calls();
    EXPECT_EQ(calls.back(), "on_open_url");
  }
  {
    SCOPED_TRACE("two at launch, one later");
    auto steps = std::make_shared<FakeSteps>();
    steps->launch_links = std::vector<std::string>{"tarnwhistle://a", "tarnwhistle://b"};
    features::deeplinks::testing::RecordedLinks recorded;
    const auto app = run(steps, {}, [&](shell::App& setup) {
      setup.state<features::deeplinks::Handler>()->handle_url = recorded.task();
    });
    steps->open_later({"tarnwhistle://c"});
    EXPECT_EQ(steps->handed_links(),
              (std::vector<std::vector<std::string>>{{"tarnwhistle://a", "tarnwhistle://b"},
                                                     {"tarnwhistle://c"}}));
    // Both went through the gate: a list of two is no link, the single one reaches the actions.
    ASSERT_TRUE(tw::testing::wait_until([&] { return !recorded.urls().empty(); }));
    EXPECT_EQ(recorded.urls(), std::vector<std::string>{"tarnwhistle://c"});
  }
  {
    SCOPED_TRACE("the plug-in fails at launch");
    ScopedRecordingReports reports;
    auto steps = std::make_shared<FakeSteps>();
    steps->failing.insert("deeplinks_get_current");
    features::deeplinks::testing::RecordedLinks recorded;
    const auto app = run(steps, {}, [&](shell::App& setup) {
      setup.state<features::deeplinks::Handler>()->handle_url = recorded.task();
    });
    EXPECT_EQ(reports.keys(),
              std::vector<std::string>{"app-initialise-deeplinks-get-current-error"});
    // The listener is there all the same, and a later link reaches the actions through it.
    steps->open_later({"tarnwhistle://later"});
    ASSERT_TRUE(tw::testing::wait_until([&] { return !recorded.urls().empty(); }));
    EXPECT_EQ(recorded.urls(), std::vector<std::string>{"tarnwhistle://later"});
    EXPECT_EQ(reports.keys().size(), 1u);
  }
}

// The program's own command line reaches the context-menu queue once, after every other step.
TEST_F(InitialiseTest, AContextMenuSwitchOnTheProgramsOwnCommandLineIsDispatchedOnceAndLast) {
  namespace menu = features::fscontextmenu;
  struct HeldQueue : DefaultSetupTasks {
    std::optional<Receiver<menu::FsContextMenuEvent>> events;
    void fs_context_menu(shell::App&, Receiver<menu::FsContextMenuEvent> rx) override {
      events.emplace(std::move(rx));
    }
  };
  // Looks at the queue during the step before the last one.
  struct Steps : FakeSteps {
    std::shared_ptr<HeldQueue> tasks;
    std::optional<ReceiveStatus> before_last;
    void on_open_url(shell::App& app, std::function<void(std::vector<std::string>)> l) override {
      before_last = tasks->events->try_receive().status;
      FakeSteps::on_open_url(app, std::move(l));
    }
  };
  auto tasks = std::make_shared<HeldQueue>();
  auto steps = std::make_shared<Steps>();
  used_.push_back(steps);
  steps->tasks = tasks;
  auto app = build(nullptr, {"/usr/bin/tarnwhistle", "--tarnwhistle-fs-context-menu",
                             "compress-here", "--", "/in/a.mp4", "/in/b.mp4"});
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .tasks = tasks}));
  runtime::block_on(rt_.executor(), app_initialise(app, steps));
  EXPECT_EQ(steps->calls(), kAllCalls);
  EXPECT_EQ(steps->before_last, ReceiveStatus::kEmpty);
  EXPECT_EQ(tasks->events->try_receive().value,
            menu::FsContextMenuEvent(menu::event::CompressHere{{"/in/a.mp4", "/in/b.mp4"}}));
  EXPECT_EQ(tasks->events->try_receive().status, ReceiveStatus::kEmpty);
}

// The program's own start-up reader on the store the start has just opened: a stored false keeps
// the main window hidden, a fresh store shows it.
TEST_F(InitialiseTest, TheStoredStartUpChoiceDecidesWhetherTheMainWindowShows) {
  struct StoredChoice : FakeSteps {
    std::optional<std::string> stored;  // the row a previous run left
    asio::awaitable<bool> usersettings_get_show_main_window_on_startup_enabled(
        shell::App& app) override {
      if (stored) {
        const auto store = *app.state<features::usersettings::storage::Storage>();
        EXPECT_TRUE(co_await service::kv_store::kv_store_set_text(
            store.table(), "show_main_window_on_startup_enabled", *stored));
      }
      co_return co_await InitSteps::usersettings_get_show_main_window_on_startup_enabled(app);
    }
  };
  const std::pair<std::optional<std::string>, long> cases[] = {
      {std::nullopt, 1}, {"false", 0}, {"true", 1}};
  for (const auto& [stored, shows] : cases) {
    auto steps = std::make_shared<StoredChoice>();
    steps->stored = stored;
    auto app = run(steps);
    steps->run_held();
    const auto calls = steps->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "window_show_main"), shows)
        << stored.value_or("(fresh)");
  }
}

// The program's own pop-over and clipboard steps over the stored switches: the registered pop-over
// manager (here a recording one, registered before the hook's) is activated only when auto-show
// is on, a failed activation is reported, and the clipboard handler's monitor starts only when
// its stored switch is on; a monitor that cannot start is reported and the start-up goes on.
TEST_F(InitialiseTest, TheStoredSwitchesDecideThePopoverActivationAndTheClipboardMonitor) {
  struct StoredSwitches : FakeSteps {
    std::map<std::string, std::string> stored;  // rows a previous run left
    asio::awaitable<bool> usersettings_get_clipboard_auto_compression_enabled(
        shell::App& app) override {
      const auto store = *app.state<features::usersettings::storage::Storage>();
      for (const auto& [key, text] : stored)
        EXPECT_TRUE(co_await service::kv_store::kv_store_set_text(store.table(), key, text));
      co_return co_await InitSteps::usersettings_get_clipboard_auto_compression_enabled(app);
    }
    asio::awaitable<Result<void>> clipboard_auto_compression_set_listening(
        features::mediaclipboard::Handler handler, bool enabled) override {
      co_return co_await InitSteps::clipboard_auto_compression_set_listening(std::move(handler),
                                                                             enabled);
    }
    asio::awaitable<bool> usersettings_get_popover_auto_show_enabled(shell::App& app) override {
      co_return co_await InitSteps::usersettings_get_popover_auto_show_enabled(app);
    }
    asio::awaitable<Result<void>> windows_popover_manager_activate(shell::App& app) override {
      co_return co_await InitSteps::windows_popover_manager_activate(app);
    }
  };
  using features::popover::testing::Activate;
  using Calls = std::vector<features::popover::testing::ManagerCall>;
  struct Case {
    std::map<std::string, std::string> stored;
    std::optional<std::string> activation_failure;
    Calls calls;
    bool monitor_running;
    std::vector<std::string> reports;
    bool refuse_window_class = false;
  };
  const Case cases[] = {
      {{}, std::nullopt, {Activate{}}, false, {}},
      {{{"enable_popover_auto_show", "false"}, {"clipboard_auto_compression_enabled", "true"}},
       std::nullopt,
       {},
       true,
       {}},
      // The data root is the test's, so the rows of the case before are still there.
      {{{"enable_popover_auto_show", "true"}, {"clipboard_auto_compression_enabled", "false"}},
       "activation refused",
       {Activate{}},
       false,
       {"init-app-failed-popover-activation"}},
      // A monitor that cannot start is reported, and the start-up goes on to the pop-over.
      {{{"clipboard_auto_compression_enabled", "true"}},
       std::nullopt,
       {Activate{}},
       false,
       {"clipboard-auto-compression-init-error"},
       true},
  };
  for (const auto& c : cases) {
    ScopedRecordingReports reports;
    auto steps = std::make_shared<StoredSwitches>();
    steps->stored = c.stored;
    used_.push_back(steps);
    auto manager = std::make_shared<features::popover::testing::RecordingManager>();
    manager->fail_activation(c.activation_failure);
    auto app = build();
    app->manage<features::popover::Manager>(manager);
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    if (c.refuse_window_class)
      app->state<platform::dragdrop::Desktop>()->messages().fail_next_class_registration("refused");
    runtime::block_on(rt_.executor(), app_initialise(app, steps));
    EXPECT_EQ(manager->calls(), c.calls);
    const auto handler = app->state<features::mediaclipboard::Handler>();
    auto& monitor = *handler->auto_compression.runtime_state;
    bool running = false;
    {
      std::lock_guard lock(monitor.mutex);
      running = monitor.state.listener.has_value();
    }
    EXPECT_EQ(running, c.monitor_running);
    EXPECT_EQ(reports.keys(), c.reports);
    EXPECT_TRUE(runtime::block_on(
        rt_.executor(),
        features::mediaclipboard::clipboard_auto_compression_set_listening(*handler, false)));
  }
}

// With the hook's own pop-over manager: auto-show on starts its drag detection and its listener
// on the pop-over files' state, off leaves both alone. The first program ends with its manager
// active: its detection's threads go with it, before the second starts.
TEST_F(InitialiseTest, AutoShowOnAtStartActivatesTheProgramsPopoverManager) {
  struct StoredAutoShow : FakeSteps {
    std::optional<std::string> stored;
    asio::awaitable<bool> usersettings_get_popover_auto_show_enabled(shell::App& app) override {
      const auto store = *app.state<features::usersettings::storage::Storage>();
      if (stored)
        EXPECT_TRUE(co_await service::kv_store::kv_store_set_text(
            store.table(), "enable_popover_auto_show", *stored));
      co_return co_await InitSteps::usersettings_get_popover_auto_show_enabled(app);
    }
    asio::awaitable<Result<void>> windows_popover_manager_activate(shell::App& app) override {
      co_return co_await InitSteps::windows_popover_manager_activate(app);
    }
  };
  for (const auto& [stored, active] :
       {std::pair<std::optional<std::string>, bool>{std::nullopt, true}, {"false", false}}) {
    SCOPED_TRACE(stored.value_or("(fresh)"));
    ScopedRecordingReports reports;
    auto steps = std::make_shared<StoredAutoShow>();
    steps->stored = stored;
    auto app = run(steps);
    const auto manager = app->state<features::popover::windows::manager::Manager>();
    EXPECT_EQ(manager->dragndrop_manager->with([](auto& slot) { return slot.has_value(); }),
              active);
    EXPECT_EQ(app->listener_count("media-handler-combined-state-popover"), active ? 1u : 0u);
    EXPECT_EQ(features::dragndrop::windows::drag_hook_shared_state_installed(), active);
    EXPECT_TRUE(reports.keys().empty());
  }
}

// The stored choice hides the buttons before the main window is made, so it is made without
// one; a failing application is reported and the start goes on. The stored row, not the
// windows, decides later whether a request changes anything.
TEST_F(InitialiseTest, AStoredHiddenTaskbarButtonIsAppliedBeforeTheMainWindowIsMade) {
  struct StoredHidden : FakeSteps {
    bool refuse_apply = false;
    asio::awaitable<bool> usersettings_get_show_dock_icon(shell::App& app) override {
      const auto store = *app.state<features::usersettings::storage::Storage>();
      EXPECT_TRUE(
          co_await service::kv_store::kv_store_set(store.table(), std::string("hide_dock"), true));
      co_return co_await InitSteps::usersettings_get_show_dock_icon(app);
    }
    Result<void> taskbar_apply_visibility(shell::App& app, bool show) override {
      if (refuse_apply) {
        // A window whose button cannot change, as the start meets it.
        (void)app.create_window({.label = "settings", .visible = false});
        shell::ScopedWindowOperationFailure refused(app, shell::WindowOperation::kSetSkipTaskbar,
                                                    "settings", "button refused");
        return InitSteps::taskbar_apply_visibility(app, show);
      }
      return InitSteps::taskbar_apply_visibility(app, show);
    }
    Result<void> window_show_main(shell::App& app) override {
      return InitSteps::window_show_main(app);
    }
  };
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "applied");
    ScopedRecordingReports reports;
    auto steps = std::make_shared<StoredHidden>();
    steps->refuse_apply = refuse;
    auto app = run(steps);
    steps->run_held();
    EXPECT_TRUE(app->state<features::dockicon::RuntimeState>()->hidden());
    auto main = app->get_window(config_.app_windows.main.label());
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->snapshot().skip_taskbar);
    const auto keys = reports.keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "dock-icon-visibility-apply-preference-error"),
              refuse ? 1 : 0);
    if (!refuse) continue;
    // The settings window kept its button; asking for the stored value leaves it so.
    auto same = runtime::block_on(
        rt_.executor(), features::usersettings::usersettings_set_show_dock_icon(*app, false));
    ASSERT_TRUE(same);
    EXPECT_FALSE(app->get_window("settings")->snapshot().skip_taskbar);
  }
}

// The program's own steps on the hook's registry: the preferences come from the stored rows.
TEST_F(InitialiseTest, TheStoredShortcutsAreRegisteredAtStartEachOnItsOwn) {
  namespace us = features::usersettings;
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "fresh store" : "stored texts");
    ScopedRecordingReports reports;
    auto app = build();
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    const auto store = *app->state<us::storage::Storage>();
    if (!fresh) {
      for (auto [key, text] : {std::pair{us::kShowMainWindowShortcutKey, "Control++K"},
                               std::pair{us::kShowPopoverShortcutKey, "ctrl+shift+p"},
                               std::pair{us::kToggleMainWindowAlwaysOnTopShortcutKey, "Alt+T"}}) {
        ASSERT_TRUE(runtime::block_on(
            rt_.executor(), us::usersettings_set_shortcut(store.rows(), key, std::string(text))));
      }
    }
    initialise(app);
    const auto* plugin = app->plugin<shell::GlobalShortcutPlugin>();
    const auto remembered = [&](GlobalShortcut which) {
      auto r = us::runtime_state_get_shortcut(*us::global_shortcut_slot(*app, which));
      return r ? r->text : std::string("none");
    };
    if (fresh) {
      EXPECT_TRUE(plugin->registered().empty());
      EXPECT_EQ(remembered(GlobalShortcut::kShowPopover), "none");
      continue;
    }
    EXPECT_EQ(plugin->registered(), (std::vector<std::string>{"shift+control+KeyP", "alt+KeyT"}));
    EXPECT_EQ(remembered(GlobalShortcut::kShowMainWindow), "none");
    EXPECT_EQ(remembered(GlobalShortcut::kShowPopover), "shift+control+KeyP");
    EXPECT_EQ(remembered(GlobalShortcut::kToggleMainWindowAlwaysOnTop), "alt+KeyT");
    const auto keys = reports.keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "show-main-window-shortcut-init-error"), 1);
  }
}

TEST_F(InitialiseTest, TheStoredKeepAwakeSwitchIsAppliedToTheFilesOfTheMoment) {
  namespace us = features::usersettings;
  using K = platform::power::PowerCallKind;
  struct Case {
    const char* name;
    const char* stored;
    bool refuse_create;
    std::vector<K> calls;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"on while a job runs", "true", false, {K::kCreate, K::kSet}, {}},
      {"off", "false", false, {}, {}},
      {"a refused request", "true", true, {K::kCreate}, {"prevent-app-sleep-init-error"}},
  };
  {
    // A first start makes the database's folders, so that the switch can be stored before one.
    auto first = build();
    ASSERT_TRUE(app_setup(*first, config_, {.start_initialise = false}));
    initialise(first);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedRecordingReports reports;
    auto power = std::make_shared<platform::power::RecordingPowerRequests>();
    if (c.refuse_create) power->fail_next(K::kCreate, "refused");
    auto app = build();
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false, .power = power}));
    const auto store = *app->state<us::storage::Storage>();
    auto stored = runtime::block_on(
        rt_.executor(), service::kv_store::kv_store_set_text(
                            store.table(), std::string(us::kPreventAppSleepEnabledKey), c.stored));
    ASSERT_TRUE(stored) << stored.error().full_text();
    const auto handler = app->state<features::mf::Handler>();
    ASSERT_TRUE(features::mf::media_files_handler_insert_file(
        *handler, {.id = "file_1", .input_path = "/in/a.mp4"}));
    features::ext::engine::engine_jobs_insert(
        handler->executor, "file_1",
        features::ext::engine::JobRunning{"file_1", "/in/a.mp4", {}, {}});
    initialise(app);
    std::vector<K> calls;
    for (const auto& call : power->calls())
      calls.push_back(call.kind);
    EXPECT_EQ(calls, c.calls);
    const auto keys = reports.keys();
    for (const auto& key : c.reports)
      EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 1) << key;
    if (c.reports.empty()) {
      EXPECT_EQ(std::count(keys.begin(), keys.end(), "prevent-app-sleep-init-error"), 0);
    }
  }
}

// The program's tray step: the icon from the shipped image, or one report without it, and the
// steps after it run either way (the extensions database is opened later).
TEST_F(InitialiseTest, TheTrayStepBuildsTheIconOrWithoutItsImageReportsOnceAndTheStartGoesOn) {
  for (const bool image : {true, false}) {
    SCOPED_TRACE(image);
    const fs::path resources = xdg_.root() / (image ? "with-image" : "without-image");
    fs::create_directories(resources / "resources");
    fs::copy(tw::testing::source_path("resources/translations"),
             resources / "resources/translations", fs::copy_options::recursive);
    if (image) {
      fs::create_directories(resources / "resources/images");
      fs::copy_file(tw::testing::source_path("resources/images/tarnwhistle_tray_color.png"),
                    resources / "resources/images/tarnwhistle_tray_color.png");
    }
    auto roots = shell::PathResolverRoots::from_environment("com.tarnwhistle.setup-test");
    roots.resource_dir = resources;
    ScopedRecordingReports reports;
    auto app = build(std::make_shared<shell::PathResolver>(roots));
    ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
    initialise(app);
    if (image) {
      EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
      ASSERT_EQ(app->tray().ids(), std::vector<std::string>{"main"});
      const auto icon = *app->tray().snapshot("main");
      EXPECT_EQ(icon.tooltip, "Tarnwhistle");
      EXPECT_EQ(icon.image.width, 32u);
      EXPECT_EQ(icon.menu.items.size(), 4u);
    } else {
      ASSERT_EQ(reports.keys(), std::vector<std::string>{"menu-bar-setup-error"});
      const auto causes = reports.reports().front().causes;
      EXPECT_NE(std::find(causes.begin(), causes.end(), "tray-icon-from-path"), causes.end())
          << ::testing::PrintToString(causes);
      EXPECT_TRUE(app->tray().ids().empty());
    }
    EXPECT_TRUE(features::ext::sql::ext_sql_get_pool(*app->state<features::ext::sql::Database>()));
  }
}

TEST_F(InitialiseTest, TheDefaultStepsReadTheStoredPreferencesWithTheirDefaults) {
  auto app = build();
  ASSERT_TRUE(app_setup(*app, config_, {.start_initialise = false}));
  InitSteps steps;
  const auto read = [&](auto get) { return runtime::block_on(rt_.executor(), get()); };
  initialise(app);
  const auto store = *app->state<features::usersettings::storage::Storage>();
  EXPECT_TRUE(read([&] { return steps.usersettings_get_show_dock_icon(*app); }));
  EXPECT_TRUE(
      read([&] { return steps.usersettings_get_show_main_window_on_startup_enabled(*app); }));
  EXPECT_TRUE(read([&] { return steps.usersettings_get_popover_auto_show_enabled(*app); }));
  EXPECT_FALSE(read([&] { return steps.usersettings_get_prevent_app_sleep_enabled(*app); }));
  for (auto [key, value] :
       {std::pair{"hide_dock", true}, std::pair{"show_main_window_on_startup_enabled", false},
        std::pair{"enable_popover_auto_show", false},
        std::pair{"prevent_app_sleep_enabled", true}}) {
    ASSERT_TRUE(runtime::block_on(
        rt_.executor(), service::kv_store::kv_store_set(store.table(), std::string(key), value)));
  }
  EXPECT_FALSE(read([&] { return steps.usersettings_get_show_dock_icon(*app); }));
  EXPECT_FALSE(
      read([&] { return steps.usersettings_get_show_main_window_on_startup_enabled(*app); }));
  EXPECT_FALSE(read([&] { return steps.usersettings_get_popover_auto_show_enabled(*app); }));
  EXPECT_TRUE(read([&] { return steps.usersettings_get_prevent_app_sleep_enabled(*app); }));
  // A start-up choice that does not read shows the main window.
  ASSERT_TRUE(runtime::block_on(
      rt_.executor(), service::kv_store::kv_store_set_text(
                          store.table(), "show_main_window_on_startup_enabled", R"("yes")")));
  EXPECT_TRUE(
      read([&] { return steps.usersettings_get_show_main_window_on_startup_enabled(*app); }));
  // The taskbar flag follows the choice; a blank shortcut text does not parse.
  ASSERT_TRUE(steps.taskbar_apply_visibility(*app, false));
  EXPECT_TRUE(app->state<features::dockicon::RuntimeState>()->hidden());
  EXPECT_EQ(steps.parse_global_shortcut("Ctrl+K", "k").value().text, "control+KeyK");
  EXPECT_EQ(steps.parse_global_shortcut(" \t", "k").error().message(), "k");
}

}  // namespace
}  // namespace tw::zodovud::init::testing
