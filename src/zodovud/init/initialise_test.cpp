// The initialisation task's order and failure table, with every call from the taskbar step on
// recorded by a fake, on the real hook's registry and stores over a temporary data root.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zodovud/init/initialise_test_support.h"

namespace tw::zodovud::init::testing {
namespace {

// Each row makes one call fail and runs the whole task again, so a row covers the report keys, the
// skipped calls and everything that must still run. A new step needs its name in kAllCalls, and a
// row here if it can fail.
TEST_F(InitialiseTest, AFailureAtAStepGivesExactlyItsKeySkipsWhatItMustAndTheRestStillRuns) {
  // An empty `failing` is the baseline run without a failure. `keys` is compared whole and in
  // order, so a row with no keys also proves that the failure is not reported, as for
  // "read_device_info". `skipped` lists the calls that depend on the failed one.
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
    // The checkpoint registry is shared across the loop's rows. Without a new one, checkpoints
    // reached in an earlier row would still be seen and the emptiness check below would fail.
    lib::reset_startup_checkpoint_registry_for_tests();
    lib::create_startup_checkpoint_registry();
    ScopedRecordingReports reports;
    features::analytics::ScopedRecordingEvents events;
    auto steps = std::make_shared<FakeSteps>();
    if (!c.failing.empty()) steps->failing.insert(c.failing);
    auto app = run(steps);
    // This comparison comes before run_held, so it covers only what the task itself called. A
    // refused post is still recorded as "post", which is why the two post rows skip nothing.
    EXPECT_EQ(steps->calls(), without(kAllCalls, c.skipped));
    EXPECT_EQ(reports.keys(), c.keys);
    // The guard keeps front() off an empty list when no report came; the key comparison above has
    // already failed the row by then.
    if (!c.cause.empty() && !reports.reports().empty()) {
      const auto causes = reports.reports().front().causes;
      EXPECT_NE(std::find(causes.begin(), causes.end(), c.cause), causes.end())
          << ::testing::PrintToString(causes);
    }
    // Only a failing table suppresses the launch event. With "read_device_info" failing, the hook
    // is still installed and one launch is still sent.
    EXPECT_EQ(app_launches(events), c.failing == "analytics_store_init_table" ? 0u : 1u);
    // The task ended while what it posted still waited for the main thread.
    EXPECT_TRUE(checkpoints_seen().empty());
    // Runs the held closures on the test's own thread, in the order they were posted.
    steps->run_held();
    // When the first post is refused its closure is dropped, so neither main window checkpoint can
    // appear, while the second closure still runs.
    if (c.failing == "post#1") {
      EXPECT_TRUE(checkpoints_seen().empty());
    } else {
      EXPECT_EQ(checkpoints_seen(),
                (std::vector<std::string>{"main-window-before-show", "main-window-after-show"}));
    }
    // Read again because calls() returns a copy, and "setup_other_windows" is recorded only once
    // the second closure has run.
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
  // Gives the index of a call's first occurrence, or calls.size() when it is missing. A missing
  // "read_device_info" therefore fails the second comparison, but a missing hook would pass it as
  // the larger index; the count below catches that.
  const auto at = [&](const char* name) {
    return std::find(calls.begin(), calls.end(), name) - calls.begin();
  };
  EXPECT_LT(at("analytics_store_init_table"), at("read_device_info"));
  EXPECT_LT(at("read_device_info"), at("install_analytics_panic_hook"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "install_analytics_panic_hook"), 1);
  // Together with the next line this shows that the launch is the only event sent, not merely one
  // among others.
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_EQ(app_launches(events), 1u);
}

// The default step installs the hook for the started application, before the launch event.
TEST_F(InitialiseTest, TheDefaultStepInstallsThePanicHookBeforeTheLaunch) {
  features::analytics::ScopedRecordingEvents events;
  // Adds the real installation to the fake's recording. FakeSteps overrides the method with a
  // plain record, so the InitSteps version has to be called by its qualified name.
  struct Steps : FakeSteps {
    explicit Steps(const features::analytics::ScopedRecordingEvents& e) : seen(e) {}
    void install_analytics_panic_hook(shell::App& app) override {
      FakeSteps::install_analytics_panic_hook(app);
      // Counted before the real hook goes in, so a launch sent too early would show as 1.
      launches_before = app_launches(seen);
      InitSteps::install_analytics_panic_hook(app);
    }
    const features::analytics::ScopedRecordingEvents& seen;
    // Starts at 1, so the expectation of 0 also fails if the step is never called.
    std::size_t launches_before = 1;
  };
  auto steps = std::make_shared<Steps>(events);
  const auto app = run(steps);
  EXPECT_EQ(steps->launches_before, 0u);
  raise_panic({"after the start", std::nullopt});
  // Looks for the event by its message, since the launch event is in the same recording. It is
  // polled through wait_until and so does not require the event to be there as soon as raise_panic
  // returns.
  const auto panicked = [&] {
    for (const auto& e : events.events())
      if (const auto* p = std::get_if<features::analytics::PanicHook>(&e))
        if (p->message == "after the start") return true;
    return false;
  };
  EXPECT_TRUE(tw::testing::wait_until(panicked));
}

// A credential store whose read, write and delete all fail with "keyring-locked", so the
// encryption key can be neither fetched nor saved.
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
  // The stream is a temporary, closed at the end of this statement, so the file is in place before
  // the task starts. Its parent folder has to be created first because a stream does not create
  // folders.
  std::ofstream(data_dir() / "databases_sqlite") << "x";
  ScopedRecordingReports reports;
  auto steps = std::make_shared<FakeSteps>();
  run(steps, {.credentials = std::make_shared<FailingCredentials>()});
  const auto keys = reports.keys();
  // An assertion rather than an expectation, because begin() + 4 below would run past the end of a
  // shorter list. Reports after the fourth are allowed and not compared.
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
            (std::vector<std::string>{"init-app-failed-database-directories-setup",
                                      "init-app-failed-database-encryption-key-init",
                                      "init-app-failed-kv-database-init",
                                      "init-app-failed-user-settings-storage-init"}));
  // The fakes answer from their own fields and not from the stores, so the full list is expected
  // even though no database could be opened.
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
    // The window is shown from the held work, so the calls must be read after this. Read earlier,
    // the count of "window_show_main" would be 0 whatever the preference.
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
    // The key is the same as for a refused first post; only the causes tell the two apart. It is
    // asserted because front() and back() below need a report.
    ASSERT_EQ(reports.keys(), (std::vector<std::string>{"init-app-failed-app-main-window-setup"}));
    // The last cause is the innermost one: the step's prefix followed by the text that
    // FakeSteps::step fails with.
    EXPECT_THAT(reports.reports().front().causes.back(),
                ::testing::StartsWith("setup-main-window-error "));
    EXPECT_THAT(reports.reports().front().causes.back(), HasSubstr("injected"));
  }
}

TEST_F(InitialiseTest, PreferencesThatTurnThingsOffOrDoNotParseSkipOnlyTheirOwnPart) {
  ScopedRecordingReports reports;
  auto steps = std::make_shared<FakeSteps>();
  steps->popover_auto_show = false;
  // The fake passes this text to the real parser, so the failure here is a genuine parse error and
  // not an injected one.
  steps->shortcuts[GlobalShortcut::kShowPopover] = "   ";
  steps->shortcuts[GlobalShortcut::kShowMainWindow] = std::nullopt;
  run(steps);
  // A blank stored text does not parse: only its init key, the others and the clipboard run; no
  // stored text still clears the registration.
  EXPECT_EQ(reports.keys(), (std::vector<std::string>{"show-popover-shortcut-init-error"}));
  // Of the three calls taken out, the first has no text to parse, the second has no parsed
  // shortcut to register, and the third is turned off by its preference. The popover's own parse
  // call stays in the list because it is recorded before the parser runs.
  EXPECT_EQ(steps->calls(),
            without(kAllCalls, {"parse_global_shortcut show-main-window-shortcut-parse",
                                "update_global_shortcut 1", "windows_popover_manager_activate"}));
}

}  // namespace
}  // namespace tw::zodovud::init::testing
