/*
 * Checks showing the main window, building it and applying its stored always-on-top choice,
 * against a running headless shell. Window work reaches the main thread through on_main or a
 * posted task, and a drain or a polling wait lets it land before the test thread reads snapshots,
 * status or reports. Scoped failure objects make one window operation or the hand-over itself fail
 * until their scope ends, so setup that must succeed stays outside them.
 */
#include "ui/windows/main_window.h"

#include "ui/windows/windows_test_support.h"

namespace tw::ui::windows {
namespace {

namespace shell = platform::shell;
namespace analytics = features::analytics;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WindowsTest;
using tw::testing::wait_until;

class MainWindowTest : public WindowsTest {
 protected:
  // Shows on the main thread, counting the callback's runs.
  Result<void> show(int& callbacks) {
    std::optional<Result<void>> shown;
    on_main([&] {
      shown = show_main_window(*app_, true, [&](shell::Window& w) {
        EXPECT_TRUE(w.snapshot().visible);
        EXPECT_TRUE(w.snapshot().focused);
        ++callbacks;
      });
    });
    drain();
    return *shown;
  }
};

TEST_F(MainWindowTest, OnTheMainThreadItBuildsShowsAndRefocusesOneWindow) {
  int callbacks = 0;
  // Absent: built, shown, focused, with its physical size in the status.
  ASSERT_TRUE(show(callbacks));
  auto main = window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->url, "/");
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(status_->shown(), (analytics::ShownSize{880, 740}));
  // A mark on this window: one built anew would not stand at 7,7, so the later position checks
  // tell reuse from rebuilding.
  ASSERT_TRUE(app_->get_window("main")->set_position({7, 7}));

  // Hidden: the same window shown and focused again.
  ASSERT_TRUE(app_->get_window("main")->hide());
  // Hiding is not among the events the handler turns into a status change, so the status is
  // re-read by hand.
  on_main([&] { main_window_status_refresh(*app_); });
  EXPECT_EQ(status_->shown(), std::nullopt);
  ASSERT_TRUE(show(callbacks));
  main = window("main");
  EXPECT_TRUE(main->visible && main->focused);
  EXPECT_EQ(main->position, (shell::Position{7, 7}));
  EXPECT_EQ(callbacks, 2);
  EXPECT_EQ(status_->shown(), (analytics::ShownSize{880, 740}));

  // Visible, the focus elsewhere: refocused only.
  ASSERT_TRUE(app_->get_window("main")->simulate_focus_change(false));
  ASSERT_TRUE(show(callbacks));
  EXPECT_TRUE(window("main")->focused);
  EXPECT_EQ(window("main")->position, (shell::Position{7, 7}));
  EXPECT_EQ(callbacks, 3);
  EXPECT_EQ(app_->windows().size(), 1u);
  EXPECT_THAT(report_keys(), IsEmpty());
}

TEST_F(MainWindowTest, AFailedShowOrFocusEndsItWithoutTheCallback) {
  struct Case {
    const char* name;
    bool exists;
    shell::WindowOperation operation;
    const char* context;
  };
  for (const auto& c :
       {Case{"absent, show", false, shell::WindowOperation::kShow, "window-show-main"},
        Case{"hidden, show", true, shell::WindowOperation::kShow, "window-show-main"},
        Case{"absent, focus", false, shell::WindowOperation::kSetFocus, "window-focus-main"},
        Case{"hidden, focus", true, shell::WindowOperation::kSetFocus, "window-focus-main"}}) {
    SCOPED_TRACE(c.name);
    int callbacks = 0;
    if (auto existing = app_->get_window("main")) {
      ASSERT_TRUE(existing->destroy());
      drain();
    }
    if (c.exists) {
      // The hidden cases need a show that works, so it comes before the failure is set up; its
      // callback run is then taken off the count.
      ASSERT_TRUE(show(callbacks));
      ASSERT_TRUE(app_->get_window("main")->hide());
      callbacks = 0;
    }
    shell::ScopedWindowOperationFailure failing(*app_, c.operation, "main", "refused");
    auto shown = show(callbacks);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message(), c.context);
    EXPECT_EQ(shown.error().root_cause(), "refused");
    EXPECT_EQ(callbacks, 0);
    // A built window stays, hidden when its show failed.
    ASSERT_TRUE(window("main"));
    if (c.operation == shell::WindowOperation::kShow) {
      EXPECT_FALSE(window("main")->visible);
    }
  }
}

TEST_F(MainWindowTest, OffTheMainThreadOnlyTheHandOverIsReturned) {
  int callbacks = 0;
  ASSERT_TRUE(show_main_window(*app_, false, [&](shell::Window&) { ++callbacks; }));
  drain();
  EXPECT_TRUE(window("main")->visible);
  EXPECT_EQ(callbacks, 1);

  // A failure on the main thread is reported there.
  {
    shell::ScopedWindowOperationFailure failing(*app_, shell::WindowOperation::kSetFocus, "main",
                                                "refused");
    ASSERT_TRUE(app_->get_window("main")->simulate_focus_change(false));
    // Success here means that the task was posted. The focus fails later, during the drain, and so
    // ends up in a report instead of the result.
    ASSERT_TRUE(show_main_window(*app_, false, [&](shell::Window&) { ++callbacks; }));
    drain();
  }
  EXPECT_EQ(callbacks, 1);
  EXPECT_THAT(report_keys(), ElementsAre(kShowMainOnMainThreadErrorKey));
  // Outermost first: the posted task's context, the step that failed, then the shell's own reason.
  EXPECT_THAT(causes(kShowMainOnMainThreadErrorKey),
              ElementsAre("window-show-main-inner", "window-focus-main", "refused"));

  // A refused hand-over is returned and nothing runs.
  shell::ScopedMainThreadPostFailure refused(*app_, "loop ended");
  auto posted = show_main_window(*app_, false, [&](shell::Window&) { ++callbacks; });
  ASSERT_FALSE(posted);
  EXPECT_THAT(posted.error().chain(),
              ElementsAre("window-show-main-run-on-main-thread", "loop ended"));
  drain();
  EXPECT_EQ(callbacks, 1);
}

TEST_F(MainWindowTest, EveryNewMainWindowGetsTheStoredAlwaysOnTopChoice) {
  struct Case {
    const char* name;
    // Raw JSON text, so "yes" in its quotes is a string and not a boolean; nullopt stands for no
    // stored value.
    std::optional<std::string> stored;
    bool on;
  };
  for (const auto& c : {Case{"true", "true", true}, Case{"false", "false", false},
                        Case{"absent", std::nullopt, false},
                        Case{"not a boolean", "\"yes\"", false}, Case{"null", "null", false}}) {
    SCOPED_TRACE(c.name);
    settings_.set("main_window_always_on_top_enabled", c.stored);
    if (auto existing = app_->get_window("main")) {
      ASSERT_TRUE(existing->destroy());
      drain();
    }
    on_main([&] {
      auto built = create_main_window(*app_);
      ASSERT_TRUE(built);
      // Set the other way first, so that the task's value shows.
      ASSERT_TRUE(built->set_always_on_top(!c.on));
    });
    // The stored value is read away from the main thread and its task posted afterwards, so one
    // drain could come too early; each round drains again.
    ASSERT_TRUE(wait_until([&] {
      drain();
      return window("main")->always_on_top == c.on;
    }));
  }
  EXPECT_THAT(report_keys(), IsEmpty());
}

TEST_F(MainWindowTest, AlwaysOnTopFailuresAreReported) {
  settings_.put("main_window_always_on_top_enabled", "true");
  shell::Window main;
  on_main([&] { main = *create_main_window(*app_); });
  // Waits for the application that the creation itself started; left running, it could meet a
  // failure set up below and add a report of its own.
  ASSERT_TRUE(wait_until([&] { return window("main")->always_on_top; }));

  {
    shell::ScopedMainThreadPostFailure refused(*app_, "loop ended");
    // Awaited directly, so a refused post has been reported once this returns and no wait is
    // needed.
    runtime::block_on(
        rt_.executor(),
        apply_main_window_always_on_top_preference(
            std::make_shared<const features::usersettings::storage::Storage>(settings_.store), app_,
            main));
  }
  EXPECT_THAT(report_keys(), ElementsAre(kAlwaysOnTopMainThreadErrorKey));
  EXPECT_THAT(causes(kAlwaysOnTopMainThreadErrorKey),
              ElementsAre("window-apply-always-on-top-preference-main-thread-error loop ended"));

  shell::ScopedWindowOperationFailure failing(*app_, shell::WindowOperation::kSetAlwaysOnTop,
                                              "main", "refused");
  runtime::block_on(
      rt_.executor(),
      apply_main_window_always_on_top_preference(
          std::make_shared<const features::usersettings::storage::Storage>(settings_.store), app_,
          main));
  // The post succeeds this time and the set fails on the main thread, possibly after block_on has
  // returned, hence the wait for the second report.
  ASSERT_TRUE(wait_until([&] { return report_keys().size() == 2; }));
  EXPECT_EQ(report_keys()[1], kAlwaysOnTopErrorKey);
  EXPECT_THAT(causes(kAlwaysOnTopErrorKey),
              ElementsAre("window-set-always-on-top-main", "refused"));
}

// Closed at once after it opened, before its preference was read: no failure.
TEST_F(MainWindowTest, AMainWindowClosedBeforeItsAlwaysOnTopChoiceArrivesIsNoFailure) {
  settings_.put("main_window_always_on_top_enabled", "true");
  shell::Window main;
  on_main([&] {
    // Built and destroyed in one main-thread call, so no posted set can come between.
    main = *create_main_window(*app_);
    ASSERT_TRUE(main.destroy());
  });
  // Applied once more by hand: the read started by the creation may end at any time, while this
  // one is finished, with the drain, before the reports are checked.
  runtime::block_on(
      rt_.executor(),
      apply_main_window_always_on_top_preference(
          std::make_shared<const features::usersettings::storage::Storage>(settings_.store), app_,
          main));
  drain();
  EXPECT_THAT(report_keys(), IsEmpty());
}

TEST_F(MainWindowTest, SettingAlwaysOnTopOffTheMainThreadIsPosted) {
  // A plain window: a main window built from its record would apply the stored choice as well,
  // once its read completes, which could land after the set below.
  shell::Window main;
  on_main([&] { main = *app_->create_window({.label = "main"}); });
  drain();
  // Called from the test's thread, so success covers the posting; the poll sees the set itself.
  ASSERT_TRUE(window_set_always_on_top_main(main, true));
  ASSERT_TRUE(wait_until([&] {
    drain();
    return window("main")->always_on_top;
  }));
  shell::ScopedMainThreadPostFailure refused(*app_, "loop ended");
  auto set = window_set_always_on_top_main(main, false);
  ASSERT_FALSE(set);
  EXPECT_THAT(set.error().chain(), ElementsAre("window-set-always-on-top-main", "loop ended"));
  drain();
  EXPECT_TRUE(window("main")->always_on_top);
}

}  // namespace
}  // namespace tw::ui::windows
