#include "zodovud/init/window_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "features/analytics/main_window_status.h"
#include "features/analytics/report.h"
#include "features/l10n/localiser.h"
#include "features/l10n/test_bundle.h"
#include "platform/shell/shell_testing.h"
#include "support/wait_until.h"
#include "ui/appearance/appearance_test_support.h"
#include "ui/windows/window_events.h"
#include "zodovud/config_change/config_change.h"
#include "zodovud/init/app_setup_test_support.h"

namespace tw::zodovud::init::testing {
namespace {

using features::analytics::ScopedRecordingReports;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using tw::testing::wait_until;

const features::l10n::TestBundle::Texts kGerman = {
    {"common_app_name_short", "Tarnwhistle"},
    {"app_window_title_main", "Tarnwhistle (de)"},
    {"app_window_title_settings", "Einstellungen"},
    {"app_window_title_debug_traces", "Fehlerprotokolle"},
    {"app_window_title_media_preview", "Medienvorschau"},
    {"app_window_title_popover", "Ablage"},
};

// The hook's registry and a running loop, the program's window-event handler installed; a close
// of the last window does not end the loop.
class WindowStepsTest : public AppSetupTest {
 protected:
  WindowStepsTest() {
    app_ = build_with_handler();
    EXPECT_TRUE(app_setup(*app_, config_, {.start_initialise = false}));
    features::l10n::l10n_set_bundle_slot(
        app_->state<features::l10n::Localiser>()->runtime()->fallback_bundle,
        ui::appearance::testing::shipped_english_bundle());
    running_.emplace(app_, [](shell::App&, shell::RunEvent& e) {
      if (e.kind == shell::RunEventKind::kExitRequested) e.prevent_exit();
    });
  }
  ~WindowStepsTest() override {
    running_.reset();
    app_.reset();
  }
  std::shared_ptr<shell::App> build_with_handler() {
    auto roots = shell::PathResolverRoots::from_environment("com.tarnwhistle.setup-test");
    roots.resource_dir = tw::testing::source_root();
    shell::Builder b;
    b.options({.path_resolver = std::make_shared<shell::PathResolver>(std::move(roots))});
    b.on_window_event(&ui::windows::handle_window_event);
    auto app = b.build(shell::testing::test_context("com.tarnwhistle.setup-test"));
    EXPECT_TRUE(app) << app.error().full_text();
    return *app;
  }
  void on_main(std::function<void()> f) { running_->on_main(std::move(f)); }
  std::optional<shell::WindowSnapshot> window(const std::string& label) {
    auto w = app_->get_window(label);
    if (!w) return std::nullopt;
    return w->snapshot();
  }
  static std::vector<std::string> checkpoints_seen() {
    std::vector<std::string> seen;
    for (const char* name : {"main-window-before-show", "main-window-after-show"})
      if (lib::startup_checkpoints()->contains(name)) seen.emplace_back(name);
    return seen;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> all;
    for (const auto& w : app_->windows())
      all.push_back(w.label() + "=" + w.snapshot().title);
    std::sort(all.begin(), all.end());
    return all;
  }

  std::shared_ptr<shell::App> app_;
  std::optional<shell::RunningApp> running_;
  InitSteps steps_;
};

TEST_F(WindowStepsTest, TheMainWindowAtStart) {
  {
    SCOPED_TRACE("turned off: no window, both checkpoints, no report");
    ScopedRecordingReports reports;
    on_main([&] { setup_main_window(*app_, false, steps_); });
    EXPECT_FALSE(window("main"));
    EXPECT_EQ(checkpoints_seen(),
              (std::vector<std::string>{"main-window-before-show", "main-window-after-show"}));
    EXPECT_THAT(reports.keys(), IsEmpty());
  }
  {
    SCOPED_TRACE("on: shown without an explicit focus step");
    lib::reset_startup_checkpoint_registry_for_tests();
    lib::create_startup_checkpoint_registry();
    ScopedRecordingReports reports;
    // A focus step would fail.
    shell::ScopedWindowOperationFailure no_focus(*app_, shell::WindowOperation::kSetFocus, "main",
                                                 "refused");
    on_main([&] { setup_main_window(*app_, true, steps_); });
    ASSERT_TRUE(window("main"));
    EXPECT_TRUE(window("main")->visible);
    EXPECT_TRUE(window("main")->focused_at_creation);
    EXPECT_EQ(app_->state<features::analytics::MainWindowStatus>()->shown(),
              (features::analytics::ShownSize{880, 740}));
    EXPECT_EQ(checkpoints_seen(),
              (std::vector<std::string>{"main-window-before-show", "main-window-after-show"}));
    EXPECT_THAT(reports.keys(), IsEmpty());
  }
  {
    SCOPED_TRACE("a failing build: its report, no second checkpoint");
    lib::reset_startup_checkpoint_registry_for_tests();
    lib::create_startup_checkpoint_registry();
    ScopedRecordingReports reports;
    // The label is taken already.
    on_main([&] { setup_main_window(*app_, true, steps_); });
    EXPECT_EQ(checkpoints_seen(), (std::vector<std::string>{"main-window-before-show"}));
    ASSERT_THAT(reports.keys(), ElementsAre(kMainWindowSetupFailedKey));
    EXPECT_THAT(reports.reports().front().causes.front(), StartsWith("setup-main-window-error "));
  }
}

TEST_F(WindowStepsTest, TheOtherWindowsGetAHiddenPopoverAndTitlesThatFollowTheLanguage) {
  ScopedRecordingReports reports;
  on_main([&] { ASSERT_TRUE(app_->create_window({.label = "settings", .visible = false})); });
  on_main([&] { setup_other_windows(*app_); });
  const auto popover = window("popover");
  ASSERT_TRUE(popover);
  EXPECT_FALSE(popover->visible);
  EXPECT_FALSE(popover->focused);
  EXPECT_TRUE(popover->skip_taskbar);
  EXPECT_TRUE(popover->always_on_top);
  EXPECT_TRUE(popover->tool_window);
  EXPECT_EQ(window("settings")->title, "Settings");
  EXPECT_THAT(reports.keys(), IsEmpty());

  features::l10n::use_active_bundle(*app_->state<features::l10n::Localiser>(),
                                    std::make_shared<features::l10n::TestBundle>(kGerman));
  config_change::config_change_mediator_notify(*app_->state<config_change::Mediator>(),
                                               config_change::ConfigChange::LocaleChanged);
  ASSERT_TRUE(wait_until([&] {
    running_->drain();
    return window("settings")->title == "Einstellungen" && window("popover")->title == "Ablage";
  }));
}

TEST_F(WindowStepsTest, APopoverThatCannotBeMadeLeavesTheTitlesToBeSet) {
  ScopedRecordingReports reports;
  on_main([&] {
    ASSERT_TRUE(app_->create_window({.label = "popover", .visible = false}));
    ASSERT_TRUE(app_->create_window({.label = "settings", .visible = false}));
  });
  on_main([&] { setup_other_windows(*app_); });
  EXPECT_THAT(reports.keys(), ElementsAre(kPopoverWindowCreateErrorKey));
  EXPECT_FALSE(window("popover")->tool_window);
  EXPECT_EQ(window("settings")->title, "Settings");
}

TEST_F(WindowStepsTest, AFailedFirstRefreshLeavesNoRefreshForTheRun) {
  ScopedRecordingReports reports;
  on_main([&] { ASSERT_TRUE(app_->create_window({.label = "settings", .visible = false})); });
  {
    shell::ScopedWindowOperationFailure failing(*app_, shell::WindowOperation::kSetTitle,
                                                "settings", "refused");
    on_main([&] { setup_other_windows(*app_); });
  }
  ASSERT_THAT(reports.keys(), ElementsAre(kOtherWindowsSetupFailedKey));
  EXPECT_THAT(reports.reports().front().causes.front(), StartsWith("setup-other-windows-error "));
  const auto before = titles();

  features::l10n::use_active_bundle(*app_->state<features::l10n::Localiser>(),
                                    std::make_shared<features::l10n::TestBundle>(kGerman));
  config_change::config_change_mediator_notify(*app_->state<config_change::Mediator>(),
                                               config_change::ConfigChange::LocaleChanged);
  // Nothing would post a refresh; give a stray one time to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  running_->drain();
  EXPECT_EQ(titles(), before);
}

// The program's own start in the test process, on a fresh data root.
TEST_F(WindowStepsTest, TheWholeStartShowsTheMainWindowAndHidesThePopover) {
  ScopedRecordingReports reports;
  initialise(app_);
  ASSERT_TRUE(wait_until([&] {
    running_->drain();
    return window("main") && window("popover");
  }));
  EXPECT_TRUE(window("main")->visible);
  EXPECT_FALSE(window("popover")->visible);
  const auto checkpoints = *lib::startup_checkpoints();
  ASSERT_TRUE(checkpoints.contains("main-window-before-show"));
  ASSERT_TRUE(checkpoints.contains("main-window-after-show"));
  EXPECT_LE(checkpoints.at("main-window-before-show"), checkpoints.at("main-window-after-show"));
  for (const auto& key : reports.keys())
    EXPECT_THAT(key, ::testing::Not(StartsWith("init-app-failed-")));
}

}  // namespace
}  // namespace tw::zodovud::init::testing
