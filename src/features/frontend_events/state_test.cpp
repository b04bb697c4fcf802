#include "features/frontend_events/state.h"
#include "features/frontend_events/frontend_events_testing.h"

#include "features/analytics/report.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"

#include <gtest/gtest.h>

namespace tw::features::frontend_events {
namespace {

using platform::shell::Builder;
using platform::shell::RunningApp;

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

TEST(FrontendEventsShellTest, AttentionGoesToTheMainWindowAndTheChangeToEveryView) {
  platform::shell::testing::TempXdg xdg;
  Builder b;
  auto built = b.build(platform::shell::testing::test_context());
  ASSERT_TRUE(built);
  RunningApp running(*built);
  ASSERT_TRUE(running.app().create_window({.label = "main"}));
  State state;
  ShellFrontendEvents events(running.shared(), state, "main");
  ASSERT_EQ(events.push_ack_required_event(MissingExtensionVariable{"x", "y"}), true);
  events.request_user_attention();
  ASSERT_TRUE(events.emit_ack_required_events_changed());
  running.drain();
  EXPECT_EQ(running.app().get_window("main")->snapshot().attention_requests, 1);
  const auto emitted = running.app().emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back().event, "frontend-ack-required-events-changed");
  EXPECT_FALSE(emitted.back().target.has_value());
  EXPECT_EQ(emitted.back().payload, true);
  EXPECT_EQ(state.pending().size(), 1u);

  // Without a main window the request is reported, never returned.
  analytics::ScopedRecordingReports reports;
  ShellFrontendEvents elsewhere(running.shared(), state, "absent");
  elsewhere.request_user_attention();
  running.drain();
  EXPECT_EQ(reports.keys(),
            (std::vector<std::string>{"frontend-events-request-user-attention-error"}));
}

}  // namespace
}  // namespace tw::features::frontend_events
