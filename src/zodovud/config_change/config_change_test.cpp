/*
 * Drives the mediator through real channels and checks what each listener finds in its slot and
 * what reaches the recorded analytics reports. Most tests share a fixture whose io_context runs
 * only inside `run_tasks()`, so a notice stays undelivered until the test asks for it. The last
 * test uses a thread pool instead, where deliveries may overlap.
 */
#include "zodovud/config_change/config_change.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "features/analytics/report.h"

namespace tw::zodovud::config_change {
namespace {

using tw::features::analytics::ScopedRecordingReports;

struct Listener {
  Receiver<ConfigChange> rx;
  // The notices waiting in the channel, taken without blocking.
  std::vector<ConfigChange> take() {
    std::vector<ConfigChange> out;
    // Stops at an empty and at a closed channel alike, so a test that must tell the two apart
    // calls `try_receive()` itself.
    for (auto r = rx.try_receive(); r.status == ReceiveStatus::kValue; r = rx.try_receive())
      out.push_back(*r.value);
    return out;
  }
};

// The notify tasks run only when the test polls the io_context, so every step is explicit.
class MediatorTest : public ::testing::Test {
 protected:
  // The sender is moved into the mediator's list and the test keeps none, so the channel closes
  // once the mediator lets its sender go.
  Listener subscribe() {
    auto [tx, rx] = make_channel<ConfigChange>(kConfigChangeChannelCapacity);
    config_change_mediator_subscribe(mediator, std::move(tx));
    return Listener{std::move(rx)};
  }
  void run_tasks() {
    // An io_context that has run out of work is stopped, and a further `poll()` would return at
    // once without `restart()`. `poll()` also runs handlers posted while it works, so one call
    // carries a notice from the posted handler through the delivery task, up to a send that has to
    // wait.
    io.restart();
    io.poll();
  }

  // Declaration order matters: `mediator` takes its executor from `io`, so `io` comes first, and
  // `reports` is destroyed last, after any task still held by `io`.
  ScopedRecordingReports reports;
  boost::asio::io_context io;
  Mediator mediator{io.get_executor()};
};

using Changes = std::vector<ConfigChange>;

TEST_F(MediatorTest, NoticesAreTheValuesZeroToFive) {
  EXPECT_EQ(static_cast<int>(ConfigChange::RemoteConfigManifestInitialised), 0);
  EXPECT_EQ(static_cast<int>(ConfigChange::DependenciesChanged), 1);
  EXPECT_EQ(static_cast<int>(ConfigChange::PredefinedPresetsChanged), 2);
  EXPECT_EQ(static_cast<int>(ConfigChange::MediaTypesMappingChanged), 3);
  EXPECT_EQ(static_cast<int>(ConfigChange::TranslationsUpdated), 4);
  EXPECT_EQ(static_cast<int>(ConfigChange::LocaleChanged), 5);
  EXPECT_EQ(sizeof(ConfigChange), 1u);
}

TEST_F(MediatorTest, NotifyReturnsBeforeAnySubscriberIsReached) {
  Listener a = subscribe();
  config_change_mediator_notify(mediator, ConfigChange::LocaleChanged);
  // The notify has only posted a handler, and nothing has polled the io_context yet.
  EXPECT_EQ(a.rx.try_receive().status, ReceiveStatus::kEmpty);
  run_tasks();
  EXPECT_EQ(a.take(), Changes{ConfigChange::LocaleChanged});
  EXPECT_TRUE(reports.keys().empty());
}

TEST_F(MediatorTest, SubscribersReceiveInSubscriptionOrderAndASlowOneHoldsTheLaterOnes) {
  Listener a = subscribe();
  Listener b = subscribe();
  config_change_mediator_notify(mediator, ConfigChange::TranslationsUpdated);
  run_tasks();
  // a has not taken its notice: the next task waits on a's full slot before it reaches b.
  config_change_mediator_notify(mediator, ConfigChange::LocaleChanged);
  run_tasks();
  EXPECT_EQ(b.take(), Changes{ConfigChange::TranslationsUpdated});
  // b's slot is free now, so if b is still empty after this run, the task must be held up at a.
  run_tasks();
  EXPECT_TRUE(b.take().empty());

  EXPECT_EQ(a.take(), Changes{ConfigChange::TranslationsUpdated});
  // Taking a's notice only frees the slot; the waiting task resumes in this run, fills a again and
  // goes on to b.
  run_tasks();
  EXPECT_EQ(a.take(), Changes{ConfigChange::LocaleChanged});
  EXPECT_EQ(b.take(), Changes{ConfigChange::LocaleChanged});
}

TEST_F(MediatorTest, DeadReceiversAreReportedAndDoNotStopTheOthers) {
  Listener dead1 = subscribe();
  Listener alive1 = subscribe();
  Listener dead2 = subscribe();
  Listener alive2 = subscribe();
  // The first entry in the list is the dead one, so both live listeners are reached only if the
  // loop goes on after a failed send.
  dead1.rx.close();

  config_change_mediator_notify(mediator, ConfigChange::DependenciesChanged);
  run_tasks();
  EXPECT_EQ(alive1.take(), Changes{ConfigChange::DependenciesChanged});
  EXPECT_EQ(alive2.take(), Changes{ConfigChange::DependenciesChanged});
  // An assertion that ends the test, since the next lines index the first report.
  ASSERT_EQ(reports.reports().size(), 1u);
  EXPECT_EQ(reports.reports()[0].key, "config-change-mediator-notify-failed");
  EXPECT_THAT(
      reports.reports()[0].causes,
      ::testing::ElementsAre("config-change-mediator-notify-send-failed: [SendError { .. }]"));

  // The dead entry stays in the list: every later notify fails for it again, in one report.
  reports.sink().clear();
  // Two failures in one delivery now give one report whose text holds two entries, joined by a
  // comma.
  dead2.rx.close();
  config_change_mediator_notify(mediator, ConfigChange::PredefinedPresetsChanged);
  run_tasks();
  EXPECT_EQ(alive1.take(), Changes{ConfigChange::PredefinedPresetsChanged});
  EXPECT_EQ(alive2.take(), Changes{ConfigChange::PredefinedPresetsChanged});
  ASSERT_EQ(reports.reports().size(), 1u);
  EXPECT_THAT(reports.reports()[0].causes,
              ::testing::ElementsAre("config-change-mediator-notify-send-failed: "
                                     "[SendError { .. }, SendError { .. }]"));
}

TEST_F(MediatorTest, ANoticeDeliveredBeforeSubscriptionReachesNobody) {
  // The task copies an empty list: nothing is sent, nothing counts as failed, and the notice is
  // not kept for later subscribers.
  config_change_mediator_notify(mediator, ConfigChange::RemoteConfigManifestInitialised);
  run_tasks();
  EXPECT_TRUE(reports.keys().empty());
  Listener late = subscribe();
  run_tasks();
  EXPECT_EQ(late.rx.try_receive().status, ReceiveStatus::kEmpty);
}

TEST_F(MediatorTest, CopiesShareOneSubscriberList) {
  // Copying a `Mediator` copies its shared pointer to the list, so a subscription through one is
  // seen by a notify through the other.
  Mediator copy = mediator;
  auto [tx, rx] = make_channel<ConfigChange>(kConfigChangeChannelCapacity);
  config_change_mediator_subscribe(copy, std::move(tx));
  config_change_mediator_notify(mediator, ConfigChange::MediaTypesMappingChanged);
  run_tasks();
  EXPECT_EQ(rx.try_receive().value, ConfigChange::MediaTypesMappingChanged);
}

TEST_F(MediatorTest, AfterCloseEveryListenerSeesItsChannelClosedAndLaterOnesAtOnce) {
  Listener early = subscribe();
  Mediator copy = mediator;
  config_change_mediator_close(copy);
  EXPECT_EQ(early.rx.try_receive().status, ReceiveStatus::kClosed);
  // Once the list is closed, subscribing drops the sender instead of storing it, which closes this
  // channel straight away.
  Listener late = subscribe();
  EXPECT_EQ(late.rx.try_receive().status, ReceiveStatus::kClosed);
  // The task still runs after the close but finds an empty list, so it has no failed send to
  // report.
  config_change_mediator_notify(mediator, ConfigChange::LocaleChanged);
  run_tasks();
  EXPECT_TRUE(reports.keys().empty());
}

// A listener task on a thread pool, as the features run them: each notice of separate notify
// calls arrives, whatever their order, and the loop ends only when the channel closes.
TEST(MediatorOnAPool, AListenerLoopReceivesEveryNotice) {
  ScopedRecordingReports reports;
  boost::asio::thread_pool pool(4);
  Mediator mediator(pool.get_executor());
  auto [tx, rx] = make_channel<ConfigChange>(kConfigChangeChannelCapacity);
  config_change_mediator_subscribe(mediator, std::move(tx));
  // Up to six delivery tasks compete for the one slot; those that find it full suspend without
  // holding a pool thread.
  for (int i = 0; i < 6; ++i)
    config_change_mediator_notify(mediator, static_cast<ConfigChange>(i));
  std::vector<int> seen;
  for (int i = 0; i < 6; ++i)
    seen.push_back(static_cast<int>(*rx.receive()));
  // Sorted because separate notify calls may arrive in any order; only the set of values is fixed.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // Waits for the delivery tasks to finish, so that a late report could not slip past the check
  // below.
  pool.join();
  EXPECT_TRUE(reports.keys().empty());
}

}  // namespace
}  // namespace tw::zodovud::config_change
