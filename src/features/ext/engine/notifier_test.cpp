/*
 * Runs the notifier's queue without an event loop: notices are sent through `engine_notify` and
 * taken out with the non-blocking `try_receive`. The tests cover order while nobody reads, sends
 * from several threads at once, and sends after the receiver is destroyed. The last one pins the
 * numeric codes and the step from a stored job state to its code.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "features/analytics/report.h"
#include "features/ext/engine/notifier.h"

namespace tw::features::ext::engine {
namespace {

TEST(EngineNotifier, EveryNoticeSentWhileTheListenerIsBusyArrivesInOrder) {
  auto [notifier, receiver] = engine_notifier_channel();
  // The listener is "busy": nothing is taken out while the senders run, and no send may wait.
  std::vector<ExecutorEvent> sent;
  for (int i = 0; i < 10; ++i) {
    // Ten sends give the codes 0, 1, 2, 3, 0, 1, 2, 3, 0, 1. Neighbours always differ, so two
    // notices that changed places would show in the comparison.
    const auto code = static_cast<ExecutorEvent>(i % 4);
    engine_notify(notifier, code);
    sent.push_back(code);
  }
  std::vector<ExecutorEvent> got;
  while (got.size() < sent.size()) {
    auto t = receiver.try_receive();
    // This must end the test, not just note a failure: without a value the dereference below is
    // invalid, and `got` would stop growing while the loop waits for it.
    ASSERT_EQ(t.status, ReceiveStatus::kValue) << got.size();
    got.push_back(*t.value);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(receiver.try_receive().status, ReceiveStatus::kEmpty);
}

TEST(EngineNotifier, NoticesFromManyThreadsAllArrive) {
  auto [notifier, receiver] = engine_notifier_channel();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread owns a copy of the notifier and so sends through a sender of its own. The copy
    // is const inside the lambda, which `engine_notify` accepts.
    threads.emplace_back([copy = notifier] {
      for (int i = 0; i < 250; ++i)
        engine_notify(copy, ExecutorEvent::JobsChanged);
    });
  }
  // Joining comes before counting because the loop below stops at the first empty read; a thread
  // still sending would cut the count short of 4 * 250 = 1000.
  for (auto& t : threads)
    t.join();
  int n = 0;
  while (receiver.try_receive().status == ReceiveStatus::kValue)
    ++n;
  EXPECT_EQ(n, 1000);
}

TEST(EngineNotifier, WithTheListenerGoneNoticesAreDroppedSilently) {
  analytics::ScopedRecordingReports reports;
  auto channel = engine_notifier_channel();
  { auto gone = std::move(channel.receiver); }
  // A sender that is present but closed shows that the sends below reach the channel, and do not
  // return early for want of one.
  ASSERT_TRUE(channel.notifier.sender().has_value());
  ASSERT_TRUE(channel.notifier.sender()->is_closed());
  // Every send returns at once on the closed channel, from every copy of the notifier.
  const EngineNotifier copy = channel.notifier;
  for (int i = 0; i < 3; ++i) {
    engine_notify(channel.notifier, ExecutorEvent::JobFailed);
    engine_notify(copy, ExecutorEvent::JobsChanged);
  }
  // A notifier without a channel drops too.
  engine_notify(EngineNotifier{}, ExecutorEvent::JobsChanged);
  // Silently: a lost listener is no fault worth a report.
  EXPECT_TRUE(reports.reports().empty());
}

TEST(EngineNotifier, CodesHaveTheirFixedValuesAndFollowTheStoredState) {
  EXPECT_EQ(static_cast<int>(ExecutorEvent::JobsChanged), 0);
  EXPECT_EQ(static_cast<int>(ExecutorEvent::JobCompleted), 1);
  EXPECT_EQ(static_cast<int>(ExecutorEvent::JobSucceeded), 2);
  EXPECT_EQ(static_cast<int>(ExecutorEvent::JobFailed), 3);
  const JobStage stage{"s", 0, 1, "ext"};
  // No row expects JobSucceeded, since `executor_event_for` does not return it for any state.
  const std::vector<std::pair<Job, ExecutorEvent>> cases = {
      {JobQueued{"j", "/i"}, ExecutorEvent::JobsChanged},
      {JobPending{"j", "/i"}, ExecutorEvent::JobsChanged},
      {JobRunning{"j", "/i", JobProgressDeterminate{50}, stage}, ExecutorEvent::JobsChanged},
      {JobCompleted{"j", "/i", stage, std::nullopt, std::nullopt}, ExecutorEvent::JobCompleted},
      {JobError{"j", "/i", "e", std::nullopt, stage, {}, {}, std::nullopt},
       ExecutorEvent::JobFailed},
  };
  for (const auto& [job, code] : cases)
    EXPECT_EQ(executor_event_for(job), code) << wire::write_json(job);
}

}  // namespace
}  // namespace tw::features::ext::engine
