// The pop-over manager on the headless shell's screen, with the real media-file handler, the
// command table and a sleeper the test drives.
#include "features/popover/windows/manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/mf/handler_test_support.h"
#include "features/popover/windows/task.h"
#include "platform/shell/shell_testing.h"
#include "utils/manual_sleeper.h"
#include "zodovud/config/config.h"

namespace tw::features::popover::windows::manager {
namespace {

namespace shell = platform::shell;
using namespace std::chrono_literals;
using analytics::ScopedRecordingReports;
using mf::testing::file;
using tw::testing::wait_until;
using Action = PopoverVisibilityAction;
using Reason = PopoverShowReason;
using State = PopoverVisibilityState;

// Throws when the configuration cannot be read, so a broken one stops the fixture's constructor
// instead of failing each expectation. The result is a copy, which the content-size test alters
// freely.
zodovud::config::AppWindowsConfig built_in_windows() {
  auto config = zodovud::config::read_app_config();
  if (!config) throw std::runtime_error(config.error().full_text());
  return config->app_windows;
}

shell::Monitor monitor(shell::PhysicalRect bounds, shell::PhysicalRect work, std::uint32_t dpi) {
  return {.bounds = bounds, .work_area = work, .dpi = dpi};
}

// At 96 DPI the default 234 × 126 size lands at x = 1920 − 16 − 234 = 1670 and y = 1040 − 16 − 126
// = 898, the corner that many tests below expect.
const shell::Monitor kFullHd = monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96);

// Holds a hidden pop-over window and a focused main window in one shell app, with the manager
// registered there as the commands and the handler would find it. The tests start the manager's
// work, drain the main thread and then read window snapshots, the state and the recorded reports.
class PopoverManagerTest : public ::testing::Test {
 protected:
  PopoverManagerTest()
      : handler_({},
                 commands::make_command_dispatcher(commands::build_command_registry(), binding_)) {
    // The dispatcher was built from this binding before the app could be put in it; commands
    // invoked by a test reach the app through it.
    binding_->bind(app_);
    app_->manage(handler_.handler_);
    popover_ = *app_->create_window({.label = "popover", .visible = false, .focused = false});
    auto settings = usersettings::storage::user_settings_store_new(handler_.f_.db, "user_settings",
                                                                   handler_.f_.manifest);
    if (!settings) throw std::runtime_error(settings.error().full_text());
    manager_ = std::make_shared<Manager>(app_, *settings, built_in_windows());
    // Set before any test starts an update task: the task takes its Manager by value, so a sleeper
    // set later would not reach a running one.
    manager_->sleep = clock_->sleeper();
    app_->manage(manager_);
    main_ = *app_->get_window("main");
    // The main window holds the focus from the start, so a test can tell whether showing the
    // pop-over took it away.
    EXPECT_TRUE(main_.set_focus());
    drain();
  }

  void drain() { handler_.f_.running->drain(); }
  // Runs the update and waits for the main thread to have applied it.
  void update(Action action, Reason reason, LogicalSize size = {234, 126}) {
    manager_->windows_popover_run_visibility_update(action, reason, size);
    drain();
  }
  State state() { return *manager_->popover_state_get_visibility_state(); }
  // Joins the window's position with its inner size and narrows both to whole numbers, so that one
  // comparison checks corner and size together.
  PopoverPlacement placement() {
    const auto s = popover_.snapshot();
    return {static_cast<std::int32_t>(s.position.x), static_cast<std::int32_t>(s.position.y),
            static_cast<std::int32_t>(s.inner_size.width),
            static_cast<std::int32_t>(s.inner_size.height)};
  }
  shell::Screen& screen() { return app_->screen(); }
  // Keeps the order of the reports but takes only the first, outermost cause of each; a report
  // without causes gives an empty text.
  std::vector<std::string> report_texts(std::string_view key) {
    std::vector<std::string> texts;
    for (const auto& report : reports_.reports())
      if (report.key == key) texts.push_back(report.causes.empty() ? "" : report.causes.front());
    return texts;
  }
  // The update task is waiting on the test's clock.
  bool task_waits() {
    // Tests call this before they advance the clock, since the task reaches its sleep on its own
    // time and not within the call that started it.
    return wait_until([&] { return clock_->waiting() == 1; });
  }
  // One file whose source is the pop-over is enough to raise the content height from 126 to 156.
  void track_popover_file() {
    handler_.insert(file("file_1", "/in/a.mp4", common::source::PopoverWindow{}));
  }

  // Must stay declared before handler_, whose initializer hands it to the dispatcher: members are
  // initialized in the order of declaration.
  std::shared_ptr<commands::AppBinding> binding_ = std::make_shared<commands::AppBinding>();
  mf::testing::HandlerFixture handler_;
  // This and the reports come out of handler_.f_, so both must stay declared after handler_.
  std::shared_ptr<shell::App> app_ = handler_.f_.app;
  ScopedRecordingReports& reports_ = handler_.f_.reports;
  std::shared_ptr<ManualSleeper> clock_ = std::make_shared<ManualSleeper>();
  std::shared_ptr<Manager> manager_;
  shell::Window popover_;
  shell::Window main_;
};

// One case of the placement test. Without a `placed` value the show is expected to fail with
// `error` and to leave the pop-over hidden.
struct PlacementRow {
  const char* name;
  std::vector<shell::Monitor> monitors;
  // An index into `monitors`; with no monitors it selects nothing.
  std::size_t primary = 0;
  shell::PhysicalPoint pointer{500, 500};
  // Screen calls that fail during this row's show only, each with the text of its failure.
  std::vector<std::pair<shell::ScreenCall, std::string>> failing;
  LogicalSize size{234, 126};
  std::optional<PopoverPlacement> placed;
  std::string error;  // the reported text when nothing is placed
};

// The logical size is scaled by DPI / 96, then set 16 pixels inside the right and bottom edges of
// the work area. At 192 DPI the width is 468 and x = 1920 − 16 − 468 = 1436; the height is 252 and
// y = 1040 − 16 − 252 = 772. The margin stays 16 at each DPI tested.
TEST_F(PopoverManagerTest, ShowsInTheBottomRightCornerOfTheWorkAreaUnderThePointer) {
  // With `right` as the primary monitor and the pointer at x = −500 on this one, a failed search
  // for the nearest monitor must place the pop-over on the primary, not here.
  const shell::Monitor left = monitor({-1920, 0, 0, 1080}, {-1920, 0, 0, 1040}, 96);
  // Its work area ends at 1050, not 1040, so a placement that took the other monitor's height
  // would show in y: 1050 − 16 − 126 = 908.
  const shell::Monitor right = monitor({1920, 0, 3840, 1080}, {1920, 0, 3840, 1050}, 96);
  // Halves round up: at 120 DPI 292.5 becomes 293 and 157.5 becomes 158. In a 400 pixel wide area
  // the margins leave 368, which cuts the scaled 468. An unreadable pointer gives the monitor at
  // the origin although the second is primary, an unreadable DPI counts as 96, and a NaN width
  // becomes 1 pixel.
  const PlacementRow rows[] = {
      {"dpi 192",
       {monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 192)},
       0,
       {500, 500},
       {},
       {234, 126},
       PopoverPlacement{1436, 772, 468, 252}},
      {"dpi 96", {kFullHd}, 0, {500, 500}, {}, {234, 126}, PopoverPlacement{1670, 898, 234, 126}},
      {"dpi 120",
       {monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 120)},
       0,
       {500, 500},
       {},
       {234, 126},
       PopoverPlacement{1904 - 293, 1024 - 158, 293, 158}},
      {"narrow work area",
       {monitor({0, 0, 400, 1080}, {0, 0, 400, 1040}, 192)},
       0,
       {100, 100},
       {},
       {234, 126},
       PopoverPlacement{16, 772, 368, 252}},
      {"second monitor",
       {kFullHd, right},
       0,
       {2500, 500},
       {},
       {234, 126},
       PopoverPlacement{3824 - 234, 1034 - 126, 234, 126}},
      {"pointer unreadable",
       {kFullHd, right},
       1,
       {2500, 500},
       {{shell::ScreenCall::kCursorPosition, "cursor refused"}},
       {234, 126},
       PopoverPlacement{1670, 898, 234, 126}},
      {"no monitor near",
       {left, right},
       1,
       {-500, 500},
       {{shell::ScreenCall::kMonitorNearest, "none near"}},
       {234, 126},
       PopoverPlacement{3824 - 234, 1034 - 126, 234, 126}},
      {"no monitor",
       {},
       0,
       {500, 500},
       {},
       {234, 126},
       std::nullopt,
       "windows-popover-monitor-from-point: no display monitor"},
      {"monitor info refused",
       {kFullHd},
       0,
       {500, 500},
       {{shell::ScreenCall::kMonitorInfo, "info refused"}},
       {234, 126},
       std::nullopt,
       "windows-popover-get-monitor-info: info refused"},
      {"dpi unreadable",
       {monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 192)},
       0,
       {500, 500},
       {{shell::ScreenCall::kMonitorDpi, "dpi refused"}},
       {234, 126},
       PopoverPlacement{1670, 898, 234, 126}},
      {"nan width",
       {kFullHd},
       0,
       {500, 500},
       {},
       {std::numeric_limits<double>::quiet_NaN(), 126},
       PopoverPlacement{1903, 898, 1, 126}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Records for this row alone, so the checks of the keys below do not see reports of earlier
    // rows.
    ScopedRecordingReports reports;
    // A show of a visible pop-over keeps its old state, so each row starts hidden. This hide still
    // runs on the monitors of the row before, even when that row had none, and must not report
    // anything.
    update(Action::Hide, Reason::User);
    // Moves the window away, so that a placement left over from an earlier row cannot pass for
    // this one's.
    ASSERT_TRUE(popover_.set_position({0, 0}));
    screen().set_monitors(row.monitors, row.primary);
    screen().set_cursor_position(row.pointer);
    for (const auto& [call, text] : row.failing)
      screen().fail_call(call, text);
    update(Action::Show, Reason::User, row.size);
    // Lifts the failures again before the next row's hide and show.
    for (const auto& [call, text] : row.failing)
      screen().fail_call(call, std::nullopt);
    if (row.placed) {
      EXPECT_TRUE(reports.keys().empty());
      EXPECT_TRUE(popover_.snapshot().visible);
      EXPECT_EQ(placement(), *row.placed);
      EXPECT_EQ(state(), State::ShownByUser);
    } else {
      // A failed show gives exactly one report and does not touch the state, which is still Hidden
      // from the start of the row.
      ASSERT_EQ(reports.keys(), std::vector<std::string>{kUpdatePopoverVisibilityErrorKey});
      EXPECT_EQ(reports.reports()[0].causes.front(), row.error);
      EXPECT_FALSE(popover_.snapshot().visible);
      EXPECT_EQ(state(), State::Hidden);
    }
  }
}

// Both refused shows leave the pop-over hidden. That is why the toggle tries to show it again, and
// why the hide takes the path that only resizes and so meets the refused size.
TEST_F(PopoverManagerTest, TheFailuresOfTheWindowCallsAreReportedWithTheirKeys) {
  {
    shell::ScopedWindowOperationFailure refused(*app_, shell::WindowOperation::kShowWithoutFocus,
                                                "popover", "position refused");
    update(Action::Show, Reason::User);
  }
  {
    shell::ScopedWindowOperationFailure refused(*app_, shell::WindowOperation::kSetAlwaysOnTop,
                                                "popover", "topmost refused");
    update(Action::Toggle, Reason::User);
  }
  {
    shell::ScopedWindowOperationFailure refused(*app_, shell::WindowOperation::kSetSize, "popover",
                                                "size refused");
    update(Action::Hide, Reason::User);
  }
  EXPECT_EQ(report_texts(kUpdatePopoverVisibilityErrorKey),
            (std::vector<std::string>{"windows-popover-show-set-window-pos: position refused",
                                      "windows-popover-show-styles",
                                      "windows-popover-resize-set-window-pos: size refused"}));
  // Causes run from the outermost context to the root failure; the list above sees only the first
  // of them.
  EXPECT_EQ(reports_.reports()[1].causes,
            (std::vector<std::string>{"windows-popover-show-styles",
                                      "windows-popover-style-set-window-pos", "topmost refused"}));
  EXPECT_EQ(state(), State::Hidden);
}

// The steps build on each other, so their order matters: each starts from the window and state the
// one before left.
TEST_F(PopoverManagerTest, ActionsMoveTheVisibilityStateAndNeverTakeTheFocus) {
  struct Step {
    const char* name;
    Action action;
    Reason reason;
    bool visible;
    State state;
  };
  // A reason counts only when a hidden pop-over becomes visible: a show for the user leaves
  // ShownForProcessing as it is, and a hide ends in Hidden whatever its reason.
  const Step steps[] = {
      {"show while hidden", Action::Show, Reason::Processing, true, State::ShownForProcessing},
      {"show while visible keeps the state", Action::Show, Reason::User, true,
       State::ShownForProcessing},
      {"hide while visible", Action::Hide, Reason::User, false, State::Hidden},
      {"toggle while hidden", Action::Toggle, Reason::Drag, true, State::ShownForDrag},
      {"toggle while visible", Action::Toggle, Reason::User, false, State::Hidden},
      {"toggle for the user", Action::Toggle, Reason::User, true, State::ShownByUser},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    update(step.action, step.reason);
    EXPECT_EQ(popover_.snapshot().visible, step.visible);
    EXPECT_EQ(state(), step.state);
    EXPECT_TRUE(main_.snapshot().focused);
    EXPECT_FALSE(popover_.snapshot().focused);
  }
  // A show of a visible pop-over places it again, here on a monitor of another DPI.
  screen().set_monitors({monitor({0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 192)});
  update(Action::Show, Reason::Drag);
  EXPECT_EQ(placement(), (PopoverPlacement{1436, 772, 468, 252}));
  // The show for a drag moved and resized the window but did not replace the state set by the last
  // toggle.
  EXPECT_EQ(state(), State::ShownByUser);
  EXPECT_TRUE(popover_.snapshot().always_on_top);
  EXPECT_TRUE(popover_.snapshot().tool_window);
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(PopoverManagerTest, AHideOfAHiddenPopoverOnlyResizesItInPlace) {
  ASSERT_TRUE(popover_.set_position({40, 50}));
  // State and window disagree on purpose. The hide goes by the window, finds it hidden, and so
  // leaves this state alone.
  manager_->popover_state_set_visibility_state(State::ShownForDrag);
  update(Action::Hide, Reason::User, {300, 200});
  EXPECT_FALSE(popover_.snapshot().visible);
  EXPECT_EQ(placement(), (PopoverPlacement{40, 50, 300, 200}));
  EXPECT_EQ(state(), State::ShownForDrag);
  // Without the pointer's monitor the window's own scale decides.
  screen().fail_call(shell::ScreenCall::kCursorPosition, "cursor refused");
  // With the pointer unreadable, the request for 100 × 50 has to be scaled by this factor of 2.
  ASSERT_TRUE(popover_.simulate_scale_factor_change(2, {600, 400}));
  update(Action::Hide, Reason::User, {100, 50});
  const auto s = popover_.snapshot();
  EXPECT_EQ(s.inner_size, (shell::Size{100, 50}));  // 200 × 100 physical pixels at scale 2
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(PopoverManagerTest, TheContentSizeFollowsThePopoverFilesOfTheHandler) {
  EXPECT_EQ(manager_->windows_popover_content_size(), (LogicalSize{234, 126}));
  // A file that belongs to the main window does not count towards the pop-over's content.
  handler_.insert(file("file_0", "/in/z.mp4", common::source::MainWindow{true}));
  EXPECT_EQ(manager_->windows_popover_content_size(), (LogicalSize{234, 126}));
  track_popover_file();
  EXPECT_EQ(manager_->windows_popover_content_size(), (LogicalSize{234, 156}));

  auto windows = built_in_windows();
  // Without a configured size for content the base size holds, although a pop-over file is still
  // tracked.
  std::get<zodovud::config::WindowConfigPopover>(windows.popover).size_with_content.reset();
  const Manager bare(app_, manager_->settings, windows);
  EXPECT_EQ(bare.windows_popover_content_size(), (LogicalSize{234, 126}));
}

// The show uses the empty size of 126 even though a file is tracked already; the height of 156
// comes only with the task's resize 50 ms later.
TEST_F(PopoverManagerTest, TheProcessingShowGrowsToItsContentAndChecksItself) {
  track_popover_file();
  manager_->popover_show_after_files_added();
  drain();
  EXPECT_TRUE(popover_.snapshot().visible);
  EXPECT_EQ(placement(), (PopoverPlacement{1670, 898, 234, 126}));
  EXPECT_EQ(state(), State::ShownForProcessing);
  EXPECT_TRUE(main_.snapshot().focused);

  ASSERT_TRUE(task_waits());
  // One millisecond short of the delay the task must still be asleep; the next one wakes it.
  clock_->advance(49ms);
  EXPECT_EQ(clock_->waiting(), 1u);
  clock_->advance(1ms);
  // The resize keeps the corner: it grows downward.
  ASSERT_TRUE(wait_until([&] { return placement() == PopoverPlacement{1670, 898, 234, 156}; }));
  ASSERT_TRUE(task_waits());
  // The second sleep starts when the first has ended, so the check falls 310 ms after the task
  // began.
  clock_->advance(260ms);
  ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 0; }));
  drain();
  // Found visible: no second show, no further task.
  EXPECT_FALSE(wait_until([&] { return clock_->waiting() > 0; }, 300ms));
  EXPECT_EQ(state(), State::ShownForProcessing);
  EXPECT_TRUE(reports_.keys().empty());
}

// The first failed check shows the pop-over again without a report. Only the second, made by the
// new task, sets the state to Hidden and reports.
TEST_F(PopoverManagerTest, APopoverFoundHiddenTwiceIsShownOnceMoreThenGivenUp) {
  manager_->popover_show_after_files_added();
  drain();
  ASSERT_TRUE(popover_.hide());  // hidden by other means: the state still says shown
  ASSERT_TRUE(task_waits());
  clock_->advance(50ms);
  ASSERT_TRUE(task_waits());
  clock_->advance(260ms);
  // The one retry: shown again, with a new task.
  ASSERT_TRUE(wait_until([&] { return popover_.snapshot().visible; }));
  ASSERT_TRUE(task_waits());
  ASSERT_TRUE(popover_.hide());
  clock_->advance(50ms);
  ASSERT_TRUE(task_waits());
  clock_->advance(260ms);
  ASSERT_TRUE(wait_until([&] { return state() == State::Hidden; }));
  ASSERT_TRUE(wait_until([&] { return !reports_.keys().empty(); }));
  EXPECT_FALSE(wait_until([&] { return clock_->waiting() > 0; }, 300ms));
  EXPECT_FALSE(popover_.snapshot().visible);
  ASSERT_EQ(reports_.keys(), std::vector<std::string>{kVerificationFailedKey});
  EXPECT_EQ(reports_.reports()[0].payload,
            nlohmann::json::parse(
                R"({"panel_visible":null,"window_visible":false,"window_alpha":0.0,)"
                R"("hides_on_deactivate":true,"app_active":null,"effectively_visible":false})"));
  // Compares the text, so the order of the keys counts too, which the parsed comparison above
  // ignores. A default snapshot reads the same as that of a hidden window.
  EXPECT_EQ(visibility_snapshot_json({}).dump(),
            R"({"panel_visible":null,"window_visible":false,"window_alpha":0.0,)"
            R"("hides_on_deactivate":true,"app_active":null,"effectively_visible":false})");
}

TEST_F(PopoverManagerTest, AStateChangedDuringTheWaitAsksForNoSnapshot) {
  manager_->popover_show_after_files_added();
  drain();
  ASSERT_TRUE(task_waits());
  clock_->advance(50ms);
  // The second sleep has begun, so the resize has already been posted and cannot run into the
  // refusal below.
  ASSERT_TRUE(task_waits());
  manager_->popover_state_set_visibility_state(State::ShownByUser);
  // A snapshot asked now could not be posted and would be reported.
  shell::ScopedMainThreadPostFailure refused(*app_, "posting refused");
  clock_->advance(260ms);
  ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 0; }));
  EXPECT_FALSE(wait_until([&] { return !reports_.keys().empty(); }, 300ms));
}

TEST_F(PopoverManagerTest, WithoutThePopoverWindowEachStepReportsItsOwnKey) {
  ASSERT_TRUE(popover_.destroy());
  drain();
  // The show fails without a window and would leave the state Hidden, in which the resize and the
  // check do nothing.
  manager_->popover_state_set_visibility_state(State::ShownForProcessing);
  manager_->popover_show_after_files_added();
  drain();
  ASSERT_TRUE(task_waits());
  clock_->advance(50ms);
  ASSERT_TRUE(task_waits());
  // Lets the resize report its failure before the check is woken, which fixes the order of the
  // keys.
  drain();
  clock_->advance(260ms);
  ASSERT_TRUE(wait_until([&] { return reports_.keys().size() == 3; }));
  EXPECT_EQ(reports_.keys(), (std::vector<std::string>{kUpdatePopoverVisibilityErrorKey,
                                                       kResizeErrorKey, kVerificationErrorKey}));
  EXPECT_EQ(report_texts(kUpdatePopoverVisibilityErrorKey),
            std::vector<std::string>{"windows-toggle-popover-get-window"});
  EXPECT_EQ(report_texts(kResizeErrorKey),
            std::vector<std::string>{"windows-processing-popover-resize-get-window"});
  EXPECT_EQ(report_texts(kVerificationErrorKey),
            std::vector<std::string>{"windows-popover-visibility-snapshot-get-window"});
}

TEST_F(PopoverManagerTest, AFailureToPostIsReportedUnderItsOwnKey) {
  {
    shell::ScopedMainThreadPostFailure refused(*app_, "posting refused");
    manager_->windows_popover_update_visibility_at_cursor(Action::Show, Reason::User);
    // The refused show did not set this state, and without it the resize would return before it
    // tries to post.
    manager_->popover_state_set_visibility_state(State::ShownForProcessing);
    manager_->windows_popover_resize_for_content();
  }
  EXPECT_EQ(report_texts(kUpdateVisibilityMainThreadErrorKey),
            std::vector<std::string>{"posting refused"});
  EXPECT_EQ(report_texts(kResizeMainThreadErrorKey), std::vector<std::string>{"posting refused"});
  // Nothing of the refused work may have stayed in the queue to run later.
  drain();
  EXPECT_FALSE(popover_.snapshot().visible);
}

// The same call is made twice with the same tracked file; only the state differs, so it alone
// decides whether the height changes.
TEST_F(PopoverManagerTest, TheContentResizeActsOnlyWhileShownForProcessing) {
  update(Action::Show, Reason::User);
  track_popover_file();
  manager_->windows_popover_resize_for_content();
  drain();
  EXPECT_EQ(placement(), (PopoverPlacement{1670, 898, 234, 126}));
  manager_->popover_state_set_visibility_state(State::ShownForProcessing);
  manager_->windows_popover_resize_for_content();
  drain();
  EXPECT_EQ(placement(), (PopoverPlacement{1670, 898, 234, 156}));
}

TEST_F(PopoverManagerTest, TheHideCommandHidesAndCancelsThePendingHide) {
  // The command's answer can come before its window work is done, so the main thread is drained
  // before the caller looks.
  const auto hide = [&] {
    auto answer = app_->invoke("popover", "feature_popover_hide_window", nlohmann::json::object());
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto r = answer.get();
    drain();
    return r;
  };
  // Hidden: the pending hide is cancelled and the window takes the content size.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  // The sleeper and the flag are passed as arguments, not captured: the coroutine keeps its
  // parameters, while the lambda object is gone once this statement ends.
  auto pending = runtime::spawn_abortable(
      handler_.f_.rt.executor(),
      [](Sleeper sleep, std::shared_ptr<std::atomic<bool>> ran) -> boost::asio::awaitable<void> {
        co_await sleep(5000ms);
        ran->store(true);
      }(clock_->sleeper(), ran),
      "popover-test-hide-task");
  // Puts the task where the manager keeps its pending hide; the test keeps its own handle to see
  // the abort.
  manager_->hide_task->with([&](auto& slot) { slot = pending; });
  // The abort should meet a task that is asleep, not one that has yet to start.
  ASSERT_TRUE(task_waits());
  // A size unlike any configured one, so the 234 × 156 checked below must come from the command.
  ASSERT_TRUE(popover_.set_size({10, 10}));
  track_popover_file();
  auto answer = hide();
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_EQ(*answer, nullptr);
  EXPECT_TRUE(pending.abort_requested());
  EXPECT_FALSE(manager_->hide_task->with([](auto& slot) { return slot.has_value(); }));
  ASSERT_TRUE(wait_until([&] { return clock_->waiting() == 0; }));
  // Passes the whole delay of the cancelled task: had it survived, it would now set `ran`, which
  // is checked at the end.
  clock_->advance(5000ms);
  EXPECT_EQ(popover_.snapshot().inner_size, (shell::Size{234, 156}));
  EXPECT_EQ(state(), State::Hidden);
  // Shown: hidden.
  update(Action::Show, Reason::User);
  ASSERT_TRUE(hide());
  EXPECT_FALSE(popover_.snapshot().visible);
  EXPECT_EQ(state(), State::Hidden);
  EXPECT_FALSE(ran->load());
  EXPECT_TRUE(reports_.keys().empty());
}

}  // namespace
}  // namespace tw::features::popover::windows::manager
