#include "features/frontend_events/state.h"
#include "features/frontend_events/frontend_events_testing.h"

#include "features/analytics/report.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"

#include <gtest/gtest.h>

#include <thread>

#include "ui/windows/windows_test_support.h"

namespace tw::features::frontend_events {
namespace {

TEST(FrontendEventsStateTest, AnEqualPendingEventIsNotAddedTwice) {
  State state;
  State copy = state;  // copies share the list
  EXPECT_EQ(frontend_events_push_ack_required_event(state, MissingExtensionVariable{"a", "b"}),
            true);
  EXPECT_EQ(frontend_events_push_ack_required_event(copy, MissingExtensionVariable{"a", "b"}),
            false);
  EXPECT_EQ(frontend_events_push_ack_required_event(state, MissingExtensionVariable{"a", "c"}),
            true);
  const auto pending = state.pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].id.size(), 27u);
  EXPECT_TRUE(pending[0].id.starts_with("frontend_event_"));
  EXPECT_NE(pending[0].id, pending[1].id);
  EXPECT_EQ(wire::write_json(pending[1].event),
            R"({"type":"MISSING_EXTENSION_VARIABLE","extension_name":"a","variable_name":"c"})");
}

TEST(FrontendEventsStateTest, AnErrorToastIsQueuedOnceAndAnnouncedOnlyWhenAdded) {
  FakeFrontendEvents events;
  ASSERT_TRUE(frontend_events_push_and_notify(events, "triggerMediaFilesProcessing", "boom"));
  ASSERT_TRUE(frontend_events_push_and_notify(events, "triggerMediaFilesProcessing", "boom"));
  const auto pending = events.state.pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(wire::write_json(pending[0].event),
            R"({"type":"SHOW_ERROR_TOAST","key":"triggerMediaFilesProcessing","details":"boom"})");
  EXPECT_EQ(events.attention_requests, 2);
  EXPECT_EQ(events.changed_events, 1);

  events.fail_emit = true;
  auto failed = frontend_events_push_and_notify(events, "k", "other");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "frontend-events-emit-ack-required-events-changed");
}

class FrontendEventsShellTest : public ui::windows::testing::WindowsTest {};

TEST_F(FrontendEventsShellTest, AttentionBringsTheMainWindowForwardAndTheChangeGoesToEveryView) {
  State state;
  ShellFrontendEvents events(app_, state);
  ASSERT_EQ(events.push_ack_required_event(MissingExtensionVariable{"x", "y"}), true);
  // From a background task, with no main window: one is built, shown, focused and asked.
  std::thread([&] { events.request_user_attention(); }).join();
  ASSERT_TRUE(events.emit_ack_required_events_changed());
  drain();
  auto main = window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->attention_requests, 1);
  const auto emitted = app_->emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back().event, "frontend-ack-required-events-changed");
  EXPECT_FALSE(emitted.back().target.has_value());
  EXPECT_EQ(emitted.back().payload, true);
  EXPECT_EQ(state.pending().size(), 1u);

  // A hidden one: the same window.
  ASSERT_TRUE(app_->get_window("main")->set_position({3, 3}));
  ASSERT_TRUE(app_->get_window("main")->hide());
  std::thread([&] { events.request_user_attention(); }).join();
  drain();
  main = window("main");
  EXPECT_TRUE(main->visible && main->focused);
  EXPECT_EQ(main->position, (platform::shell::Position{3, 3}));
  EXPECT_EQ(main->attention_requests, 2);
  EXPECT_TRUE(report_keys().empty());

  // A refused hand-over is reported, never returned.
  {
    platform::shell::ScopedMainThreadPostFailure refused(*app_, "loop ended");
    events.request_user_attention();
  }
  drain();
  EXPECT_EQ(report_keys(), (std::vector<std::string>{"user-attention-main-thread-request-error"}));
  EXPECT_EQ(window("main")->attention_requests, 2);
}

}  // namespace
}  // namespace tw::features::frontend_events
