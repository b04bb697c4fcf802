/*
 * Sends window events through the recording seams and checks the main window's status, the close
 * behaviour in and out of the tray, and what is counted or handed on for each window. Events take
 * effect once the loop is drained, and work that leaves the main thread is polled for.
 */
#include "ui/windows/window_events.h"

#include "ui/windows/main_window.h"
#include "ui/windows/windows_test_support.h"

namespace tw::ui::windows {
namespace {

namespace shell = platform::shell;
namespace analytics = features::analytics;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WindowsTest;
using tw::testing::wait_until;
using Kind = shell::WindowEventKind;
using Type = analytics::WindowEventType;

class WindowEventsTest : public WindowsTest {
 protected:
  shell::Window show_main() {
    on_main([&] { ASSERT_TRUE(show_main_window(*app_, true)); });
    drain();
    return *app_->get_window("main");
  }
  shell::Window create(const zodovud::config::WindowConfig& record) {
    std::optional<Result<shell::Window>> made;
    on_main([&] { made = appearance::window_apply_appearance(*app_, record, std::nullopt); });
    EXPECT_TRUE(*made);
    return **made;
  }
};

TEST_F(WindowEventsTest, TheStatusFollowsTheMainWindow) {
  // Hidden, resized: stays hidden.
  auto main = show_main();
  ASSERT_TRUE(main.hide());
  // The hide leaves the status as it was; the refresh brings it to hidden, which the resize event
  // after it must not undo.
  on_main([&] { main_window_status_refresh(*app_); });
  ASSERT_TRUE(main.set_size({900, 800}));
  drain();
  EXPECT_EQ(status_->shown(), std::nullopt);

  // Shown, resized.
  ASSERT_TRUE(main.show());
  on_main([&] { main_window_status_refresh(*app_); });
  // At scale 1 logical and physical sizes agree: 1000 by 700 in, the same out.
  ASSERT_TRUE(main.set_size({1000, 700}));
  drain();
  EXPECT_EQ(status_->shown(), (analytics::ShownSize{1000, 700}));

  // Moved to a display of scale 1.5: the size it reports, then a resize there in physical pixels.
  ASSERT_TRUE(main.simulate_scale_factor_change(1.5, {1500, 1050}));
  drain();
  EXPECT_EQ(status_->shown(), (analytics::ShownSize{1500, 1050}));
  // Now a logical size is scaled: 900 times 1.5 is 1350, and 600 times 1.5 is 900.
  ASSERT_TRUE(main.set_size({900, 600}));
  drain();
  EXPECT_EQ(status_->shown(), (analytics::ShownSize{1350, 900}));
  // Reading the size from the window itself must agree with what the event gave.
  on_main([&] { main_window_status_refresh(*app_); });
  EXPECT_EQ(status_->shown(), (analytics::ShownSize{1350, 900}));

  // Destroyed.
  ASSERT_TRUE(main.destroy());
  drain();
  EXPECT_EQ(status_->shown(), std::nullopt);
  EXPECT_THAT(report_keys(), IsEmpty());
}

TEST_F(WindowEventsTest, InTheTrayACloseHidesTheMainWindowOtherwiseItGoes) {
  // A second window, still hidden, that must outlast the main window's destruction further down.
  create(config_.app_windows.popover);
  settings_.put("main_window_always_on_top_enabled", "true");
  // This flag is what turns a close into a hide.
  taskbar_->set_hidden(true);
  auto main = show_main();
  ASSERT_TRUE(wait_until([&] {
    drain();
    return window("main")->always_on_top;
  }));
  // Marks the window: after the hide and the next show, 5,5 proves it is the same one.
  ASSERT_TRUE(main.set_position({5, 5}));
  ASSERT_TRUE(main.close());
  drain();
  ASSERT_TRUE(window("main"));
  EXPECT_FALSE(window("main")->visible);
  EXPECT_EQ(status_->shown(), std::nullopt);
  show_main();
  EXPECT_TRUE(window("main")->visible);
  EXPECT_EQ(window("main")->position, (shell::Position{5, 5}));

  // A hide that fails keeps the close prevented.
  {
    // The close is prevented before the hide is tried, so the refusal leaves the window visible
    // and adds a report.
    shell::ScopedWindowOperationFailure failing(*app_, shell::WindowOperation::kHide, "main",
                                                "refused");
    ASSERT_TRUE(main.close());
    drain();
  }
  EXPECT_TRUE(window("main")->visible);
  EXPECT_THAT(report_keys(), ElementsAre(kHideOnCloseErrorKey));
  EXPECT_THAT(causes(kHideOnCloseErrorKey),
              ElementsAre("windows-main-window-hide-on-close", "refused"));

  // With the taskbar button shown the close destroys it; the hidden pop-over keeps the program.
  taskbar_->set_hidden(false);
  ASSERT_TRUE(main.close());
  drain();
  EXPECT_TRUE(main.is_destroyed());
  EXPECT_EQ(status_->shown(), std::nullopt);
  EXPECT_TRUE(window("popover"));
  EXPECT_FALSE(window("popover")->visible);

  // The old handle stays destroyed; the new window starts at the default position and gets the
  // stored choice again.
  auto fresh = show_main();
  EXPECT_FALSE(fresh.is_destroyed());
  EXPECT_EQ(window("main")->position, (shell::Position{}));
  ASSERT_TRUE(wait_until([&] {
    drain();
    return window("main")->always_on_top;
  }));
}

TEST_F(WindowEventsTest, WhatEachWindowsEventsLeadTo) {
  auto main = show_main();
  auto popover = create(config_.app_windows.popover);
  auto settings = create(config_.app_windows.settings);
  ASSERT_TRUE(settings.show());
  drain();
  // Opening the windows may already have produced events, so the checks below count from here.
  const auto before = window_events().size();
  const auto drops_before = seams_.drag_drops().size();

  // The settings window: its focus counted, a resize not, nothing handed on.
  ASSERT_TRUE(settings.simulate_focus_change(true));
  ASSERT_TRUE(settings.simulate_focus_change(false));
  ASSERT_TRUE(settings.set_size({1000, 900}));
  ASSERT_TRUE(settings.simulate_drag_drop(shell::DragDropKind::kDrop, {"/a.png"}));
  drain();
  auto events = window_events();
  // Two of the four: the resize and the drop are not analytics events. Asserted, since the
  // indexing below needs both entries.
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events[before], (analytics::WindowEvent{"settings", Type::focus_gained}));
  EXPECT_EQ(events[before + 1], (analytics::WindowEvent{"settings", Type::focus_lost}));
  EXPECT_EQ(seams_.drag_drops().size(), drops_before);
  EXPECT_EQ(analytics::window_event_type_name(Type::focus_gained), "focus_gained");
  EXPECT_EQ(analytics::window_event_type_name(Type::focus_lost), "focus_lost");
  EXPECT_EQ(analytics::window_event_type_name(Type::destroyed), "destroyed");

  // The main window and the pop-over: each event handed to the drop seam once.
  ASSERT_TRUE(main.set_size({1000, 800}));
  ASSERT_TRUE(main.simulate_drag_drop(shell::DragDropKind::kDrop, {"/a.png"}));
  ASSERT_TRUE(popover.simulate_drag_drop(shell::DragDropKind::kDrop, {"/b.png"}));
  drain();
  auto drops = seams_.drag_drops();
  // The drop seam gets the main window's resize too, not just its drops; the event's kind is not
  // filtered before the hand-over.
  ASSERT_EQ(drops.size(), drops_before + 3);
  EXPECT_EQ(drops[drops_before], std::make_pair(std::string("main"), Kind::kResized));
  EXPECT_EQ(drops[drops_before + 1], std::make_pair(std::string("main"), Kind::kDragDrop));
  EXPECT_EQ(drops[drops_before + 2], std::make_pair(std::string("popover"), Kind::kDragDrop));

  // A destruction is counted.
  ASSERT_TRUE(settings.destroy());
  drain();
  events = window_events();
  EXPECT_EQ(events.back(), (analytics::WindowEvent{"settings", Type::destroyed}));

  // The media preview's close request: one clean-up, and it closes.
  auto preview = create(config_.app_windows.media_preview);
  ASSERT_TRUE(preview.close());
  drain();
  // The clean-up is a spawned coroutine and may run after the drain, so it is waited for.
  ASSERT_TRUE(wait_until([&] { return seams_.cleanups() == 1; }));
  EXPECT_TRUE(preview.is_destroyed());
  EXPECT_EQ(seams_.cleanups(), 1);
  EXPECT_THAT(report_keys(), IsEmpty());
}

}  // namespace
}  // namespace tw::ui::windows
