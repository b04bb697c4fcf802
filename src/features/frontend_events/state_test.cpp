/*
 * Checks the list of pending notices that the front end must acknowledge, and the paths that
 * announce them. The first tests drive the list directly or through a fake, covering duplicates,
 * overflow and a failed emit. The shell fixtures then run the same calls against a test app and
 * read back its windows, emitted events and analytics reports. Requests for attention run on the
 * main thread, so these tests drain it before they read a window's state. The last fixture covers
 * error events, which go straight to the front end through an installed sink.
 */
#include "features/frontend_events/state.h"
#include "features/frontend_events/frontend_events_testing.h"

#include "features/analytics/report.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <thread>

#include "features/frontend_events/missing_extension_variable_error.h"
#include "features/frontend_events/rust_error_event.h"

#include "ui/windows/windows_test_support.h"

namespace tw::features::frontend_events {
namespace {

TEST(FrontendEventsStateTest, AnEqualPendingEventIsNotAddedTwice) {
  State state;
  State copy = state;  // copies share the list
  // The call returns a result that holds a bool, so comparing with true demands both that it
  // succeeded and that the event was added.
  EXPECT_EQ(frontend_events_push_ack_required_event(state, MissingExtensionVariable{"a", "b"}),
            true);
  EXPECT_EQ(frontend_events_push_ack_required_event(copy, MissingExtensionVariable{"a", "b"}),
            false);
  EXPECT_EQ(frontend_events_push_ack_required_event(state, MissingExtensionVariable{"a", "c"}),
            true);
  const auto pending = state.pending();
  ASSERT_EQ(pending.size(), 2u);
  // The prefix "frontend_event_" is 15 characters long, which leaves 12 for the part that tells
  // two entries apart.
  EXPECT_EQ(pending[0].id.size(), 27u);
  EXPECT_TRUE(pending[0].id.starts_with("frontend_event_"));
  EXPECT_NE(pending[0].id, pending[1].id);
  // Pins the exact text the front end parses, field order included.
  EXPECT_EQ(wire::write_json(pending[1].event),
            R"({"type":"MISSING_EXTENSION_VARIABLE","extension_name":"a","variable_name":"c"})");
}

// With a capacity of 100, the loop pushes k0 to k104. The five oldest, k0 to k4, are pushed out,
// so the list runs from k5 to k104.
TEST(FrontendEventsStateTest, AFullListKeepsTheNewestAndReportsEachRunOfDropsOnce) {
  analytics::ScopedRecordingReports reports;
  State state;
  // A different key for each index keeps the toasts unequal, so none is refused as a duplicate and
  // the list really overflows.
  auto toast = [](std::size_t i) { return ShowErrorToast{"k" + std::to_string(i), "details"}; };
  constexpr std::size_t kCapacity = kPendingAckRequiredEventsCapacity;
  for (std::size_t i = 0; i < kCapacity + 5; ++i)
    ASSERT_EQ(frontend_events_push_ack_required_event(state, toast(i)), true) << i;
  auto pending = state.pending();
  ASSERT_EQ(pending.size(), kCapacity);
  EXPECT_EQ(pending.front().event, AckRequiredEvent(toast(5)));
  EXPECT_EQ(pending.back().event, AckRequiredEvent(toast(kCapacity + 4)));
  // Five drops in a row make a single report, and it names the first one, k0.
  ASSERT_EQ(reports.keys(), std::vector<std::string>{"frontend-events-pending-event-dropped"});
  EXPECT_EQ(reports.reports()[0].causes,
            std::vector<std::string>{
                "frontend-events-pending-event-dropped capacity=100 type=SHOW_ERROR_TOAST key=k0"});

  // An equal notice still adds nothing and drops nothing.
  EXPECT_EQ(frontend_events_push_ack_required_event(state, toast(kCapacity + 4)), false);
  // The duplicate check has to come before room is made: otherwise this refused toast would have
  // pushed out k5.
  EXPECT_EQ(state.pending().front().event, AckRequiredEvent(toast(5)));

  // Once the front end has made room, the next run of drops is reported again.
  ASSERT_TRUE(frontend_events_remove_ack_required_event(state, pending[10].id));
  // The removal left 99 entries, so k1000 fits without a drop and the report count stays at one.
  // It also ends the earlier run of drops.
  ASSERT_EQ(frontend_events_push_ack_required_event(state, toast(1000)), true);
  EXPECT_EQ(reports.keys().size(), 1u);
  // The list is full again, so k1001 pushes out the oldest entry, k5, and that starts a new run
  // with its own report.
  ASSERT_EQ(frontend_events_push_ack_required_event(state, toast(1001)), true);
  ASSERT_EQ(reports.keys().size(), 2u);
  EXPECT_EQ(reports.reports()[1].causes,
            std::vector<std::string>{
                "frontend-events-pending-event-dropped capacity=100 type=SHOW_ERROR_TOAST key=k5"});
  EXPECT_EQ(state.pending().size(), kCapacity);
}

// Two equal calls leave one pending entry and one change event but two attention requests: the
// user is called each time, while the front end is told only when the list has changed.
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

  // The key and details are new, so the notice is added and the call gets as far as the emit. An
  // equal notice would announce nothing and never meet the failure.
  events.fail_emit = true;
  auto failed = frontend_events_push_and_notify(events, "k", "other");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "frontend-events-emit-ack-required-events-changed");
}

// Runs the real shell path on a test app. The counters below read what the app has gathered so
// far, so a test that runs several cases compares values from before and after.
class FrontendEventsShellTest : public ui::windows::testing::WindowsTest {
 protected:
  // Only events with the payload true count, so an event with the right name and another payload
  // would show as a missing announcement.
  int changed_events() {
    int n = 0;
    for (const auto& e : app_->emitted())
      if (e.event == kAckRequiredEventsChangedEvent && e.payload == true) ++n;
    return n;
  }
  // Drains first, because a request still waiting for the main thread would not be counted.
  // Without a main window the count is 0.
  int attention_requests() {
    drain();
    const auto main = window("main");
    return main ? main->attention_requests : 0;
  }
};

// The versions are fixed, so two updates made here can differ only in their notes.
AvailableUpdate update(std::string notes) {
  return {"0.1.0", "0.2.0", std::move(notes)};
}

TEST_F(FrontendEventsShellTest, EqualNoticesAreAnnouncedOnceButAlwaysAskForAttention) {
  // One expected answer in `added` for each event in `pushed`, in the same order.
  struct Row {
    std::string name;
    std::vector<AckRequiredEvent> pushed;
    std::vector<bool> added;
  };
  // Equality covers the whole event: other details, another order of paths or other notes each
  // make a new entry.
  const Row rows[] = {
      {"an equal toast", {ShowErrorToast{"k", "d"}, ShowErrorToast{"k", "d"}}, {true, false}},
      {"a toast with other details",
       {ShowErrorToast{"k", "d"}, ShowErrorToast{"k", "e"}},
       {true, true}},
      {"the same paths in another order",
       {FullDiskAccessRequired{{"/a", "/b"}}, FullDiskAccessRequired{{"/b", "/a"}}},
       {true, true}},
      {"updates differing only in their notes",
       {SoftwareUpdateAvailable{update("")}, SoftwareUpdateAvailable{update("notes")}},
       {true, true}},
      {"an equal update",
       {SoftwareUpdateAvailable{update("")}, SoftwareUpdateAvailable{update("")}},
       {true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh list for each row, so that an entry from an earlier row cannot count as a duplicate.
    // The app is shared by the rows, hence the counts taken beforehand.
    State state;
    ShellFrontendEvents events(app_, state);
    const int changed_before = changed_events();
    const int attention_before = attention_requests();
    std::vector<bool> added;
    for (const auto& event : row.pushed) {
      auto r = frontend_events_announce(events, event);
      ASSERT_TRUE(r) << r.error().full_text();
      added.push_back(*r);
    }
    EXPECT_EQ(added, row.added);
    // The number of true answers is the expected size of the list and the expected number of
    // change events. For {true, false} that is one entry and one event, against two attention
    // requests.
    const auto kept = std::ranges::count(row.added, true);
    EXPECT_EQ(static_cast<long>(state.pending().size()), kept);
    EXPECT_EQ(changed_events() - changed_before, kept);
    EXPECT_EQ(attention_requests() - attention_before, static_cast<int>(row.pushed.size()));
  }
  EXPECT_EQ(window("main")->last_attention, platform::shell::UserAttention::kCritical);

  // Acknowledged, the same toast is a new entry with a new id.
  State state;
  ShellFrontendEvents events(app_, state);
  ASSERT_TRUE(frontend_events_push_and_notify(events, "k", "d"));
  const std::string first = state.pending().at(0).id;
  EXPECT_TRUE(frontend_events_remove_ack_required_event(state, first));
  // The entry is already gone, so a second acknowledgement of the same id answers false.
  EXPECT_FALSE(frontend_events_remove_ack_required_event(state, first));
  ASSERT_EQ(frontend_events_announce(events, ShowErrorToast{"k", "d"}), true);
  ASSERT_EQ(state.pending().size(), 1u);
  EXPECT_NE(state.pending()[0].id, first);
  EXPECT_TRUE(report_keys().empty());
}

TEST_F(FrontendEventsShellTest, AttentionBringsTheMainWindowForwardAndTheChangeGoesToEveryView) {
  State state;
  ShellFrontendEvents events(app_, state);
  // Pushing through the interface only adds to the list. The attention request and the change
  // event are separate steps, which this test makes itself.
  ASSERT_EQ(events.push_ack_required_event(MissingExtensionVariable{"x", "y"}), true);
  // From a background task, with no main window: one is built, shown, focused and asked.
  std::thread([&] { events.request_user_attention(); }).join();
  ASSERT_TRUE(events.emit_ack_required_events_changed());
  // The background thread has only handed its request over; the window work happens when the main
  // thread is drained.
  drain();
  auto main = window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->attention_requests, 1);
  EXPECT_EQ(main->last_attention, platform::shell::UserAttention::kCritical);
  const auto emitted = app_->emitted();
  ASSERT_FALSE(emitted.empty());
  // The name is spelled out here while the fixture's counter uses the constant, so a changed
  // constant fails on this line.
  EXPECT_EQ(emitted.back().event, "frontend-ack-required-events-changed");
  // No target means the event is not limited to one view.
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
  // The position set before hiding marks the window: finding it again shows that the hidden one
  // came back and no new one was built.
  EXPECT_EQ(main->position, (platform::shell::Position{3, 3}));
  EXPECT_EQ(main->attention_requests, 2);
  EXPECT_TRUE(report_keys().empty());

  // A refused hand-over is reported, never returned.
  {
    // The guard refuses posts to the main thread only inside this block, so the drain that follows
    // works normally.
    platform::shell::ScopedMainThreadPostFailure refused(*app_, "loop ended");
    events.request_user_attention();
  }
  drain();
  // Other work of the program may post to the main thread in that window too and be refused.
  const auto keys = report_keys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "user-attention-main-thread-request-error"), 1)
      << ::testing::PrintToString(keys);
  // The refused request never reached the window, so its count stays at 2.
  EXPECT_EQ(window("main")->attention_requests, 2);

  // A window that cannot be shown is not asked.
  ASSERT_TRUE(app_->get_window("main")->hide());
  {
    platform::shell::ScopedWindowOperationFailure refused(
        *app_, platform::shell::WindowOperation::kShow, "main", "show refused");
    std::thread([&] { events.request_user_attention(); }).join();
    drain();
  }
  // Showing comes first, and its failure ends the request: the window stays hidden and the count
  // does not move.
  EXPECT_FALSE(window("main")->visible);
  EXPECT_EQ(window("main")->attention_requests, 2);
}

// The sink is installed through a free function and not owned by the app, so the destructor has to
// clear it, or it would stay in place for later tests.
class RustErrorEventTest : public FrontendEventsShellTest {
 protected:
  RustErrorEventTest() { install_rust_error_event_sink(shell_rust_error_event_sink()); }
  ~RustErrorEventTest() override { install_rust_error_event_sink(nullptr); }
  std::vector<platform::shell::Json> errors() {
    std::vector<platform::shell::Json> out;
    for (const auto& e : app_->emitted())
      if (e.event == "tarnwhistle-rust-errors") out.push_back(e.payload);
    return out;
  }
};

TEST_F(RustErrorEventTest, AMissingVariableShowsNothingAndAnyOtherFailureAsksAndIsSent) {
  Error missing("variables-storage-no-value-for-variable extension=e variable=v",
                kMissingExtensionVariableError);
  // The error is wrapped twice, as it would be on its way up, and must still be recognised as a
  // missing variable beneath both contexts.
  missing.context("ext-build-variables").context("engine-job-instance");
  std::thread([&] {
    emit_rust_error_event(app_, "observe-executor-events-trigger", missing, missing.debug_text());
  }).join();
  // This call drains the main thread, so both checks see the outcome and not merely work that has
  // yet to run.
  EXPECT_EQ(attention_requests(), 0);
  EXPECT_TRUE(errors().empty());

  const Error other = Error("no such table: extensions").context("engine-start");
  std::thread([&] {
    emit_rust_error_event(app_, "observe-executor-events-trigger", other, other.debug_text());
  }).join();
  EXPECT_EQ(attention_requests(), 1);
  EXPECT_EQ(window("main")->last_attention, platform::shell::UserAttention::kCritical);
  ASSERT_EQ(errors().size(), 1u);
  // The details are the whole debug text, with the context as well as the innermost message.
  EXPECT_EQ(errors()[0], (platform::shell::Json{{"key", "observe-executor-events-trigger"},
                                                {"details", other.debug_text()}}));
  EXPECT_EQ(wire::write_json(RustFrontendError{"observe-executor-events-trigger", "d"}),
            R"({"key":"observe-executor-events-trigger","details":"d"})");

  // A refused emit stays with the sink; the caller goes on.
  {
    // Only this event's emit is refused. Attention is still asked for, so that count rises to 2
    // while the sent errors stay at 1.
    platform::shell::ScopedEmitFailure refused(*app_, "emit refused", "tarnwhistle-rust-errors");
    emit_rust_error_event(app_, "observe-executor-events-trigger", other, "x");
  }
  EXPECT_EQ(attention_requests(), 2);
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_TRUE(report_keys().empty());
}

}  // namespace
}  // namespace tw::features::frontend_events
