// The update scheduler driven by a settable clock and a scripted ticker: when a pass checks, what
// a found update leaves (the pending update, one notice, attention, the changed event, the time),
// what a failing check reports, and when the ticks fall.
#include "features/software_update/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "features/frontend_events/frontend_events_testing.h"
#include "features/software_update/test_support.h"
#include "lib/runtime/block_on.h"

namespace tw::features::software_update {
namespace scheduler_test {
namespace {

using Json = nlohmann::json;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Wall-clock milliseconds, the unit of the stored check time; the rows below place the last check
// relative to it.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// Runs passes against the fixture's server, table, clock and report sink. Whether a pass checked
// is judged from outside, by the requests that reached the release path.
class SchedulerTest : public ::testing::Test, public testing::SoftwareUpdateFixture {
 protected:
  SchedulerTest() {
    (void)state();  // the table
    // The running version is 0.1.0, as the notice expected further down shows, so by default a
    // check completes without finding an update.
    serve_release("0.1.0");
  }
  // Without an argument the notices go to the fake, which is enough for tests that only look at
  // checks and reports.
  Result<void> pass(std::shared_ptr<frontend_events::FrontendEvents> events = nullptr) {
    if (!events) events = fake_;
    return kv_.run(update_scheduler_pass(*handler_, events));
  }
  // Counts the requests seen so far, so a caller compares the number before and after a pass.
  std::size_t checks() { return server_.requests_for(testing::kReleasePath).size(); }

  std::shared_ptr<frontend_events::FakeFrontendEvents> fake_ =
      std::make_shared<frontend_events::FakeFrontendEvents>();
};

TEST_F(SchedulerTest, APassChecksWhenNoCheckCompletedTheIntervalPassedOrTheLastLiesAhead) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // `stored` maps a key to the JSON text put into the table, `now` is signed so that a row can set
  // a clock before the epoch, and `reports` lists the expected report keys in order.
  struct Row {
    std::string name;
    std::map<std::string, std::string> stored;
    std::int64_t now;
    bool check;
    std::vector<std::string> reports;
  };
  // Two rows pin the boundary of a one-day interval: 86,399,999 ms after the last check nothing is
  // due, at 86,400,000 ms a check is. With interval 0 a check is due even when no time has passed.
  // The unreadable flag holds a JSON string where a boolean belongs; it is reported and the pass
  // still checks, as if automatic checks were on.
  const Row rows[] = {
      {"never checked", {}, kNow, true, {}},
      // A clock before the epoch would fail the pass if it were read.
      {"automatic checks off", {{"automatic_checks_enabled", "false"}}, -1, false, {}},
      {"a millisecond short",
       {{"check_interval_seconds", "86400"},
        {"last_checked_at_millis", std::to_string(kNow - 86'399'999)}},
       kNow,
       false,
       {}},
      {"exactly the interval",
       {{"check_interval_seconds", "86400"},
        {"last_checked_at_millis", std::to_string(kNow - 86'400'000)}},
       kNow,
       true,
       {}},
      {"interval 0",
       {{"check_interval_seconds", "0"}, {"last_checked_at_millis", std::to_string(kNow)}},
       kNow,
       true,
       {}},
      {"the largest interval does not wrap",
       {{"check_interval_seconds", std::to_string(kMax)}, {"last_checked_at_millis", "0"}},
       kNow,
       false,
       {}},
      {"an hour ahead",
       {{"last_checked_at_millis", std::to_string(kNow + 3'600'000)}},
       kNow,
       true,
       {"software-update-last-check-in-future"}},
      {"an unreadable flag",
       {{"automatic_checks_enabled", R"("yes")"}},
       kNow,
       true,
       {"software-update-get-automatic-checks-enabled-error"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from an empty table, otherwise a setting or a check time left by the row
    // before could decide this one.
    kv_.sql("DELETE FROM " + table_.quoted());
    for (const auto& [key, text] : r.stored)
      kv_.put_sql(table_, key, text);
    clock_->set_unix_millis(r.now);
    reports_.sink().clear();
    const auto before = checks();
    auto passed = pass();
    ASSERT_TRUE(passed) << passed.error().full_text();
    EXPECT_EQ(checks() - before, r.check ? 1u : 0u);
    EXPECT_EQ(reports_.keys(), r.reports);
    // Each row that checks runs at kNow, so that is the time to find afterwards. In the row an
    // hour ahead this also shows the future time being overwritten by a smaller one.
    if (r.check) {
      EXPECT_EQ(row("last_checked_at_millis"), std::to_string(kNow));
    }
  }
  // The future-time report names both times.
  kv_.sql("DELETE FROM " + table_.quoted());
  kv_.put_sql(table_, "last_checked_at_millis", std::to_string(kNow + 3'600'000));
  reports_.sink().clear();
  ASSERT_TRUE(pass());
  ASSERT_EQ(reports_.reports().size(), 1u);
  EXPECT_EQ(reports_.reports()[0].payload,
            (Json{{"now_millis", kNow}, {"last_checked_at_millis", kNow + 3'600'000}}));
  // None of the passes above found an update, so none asked for attention.
  EXPECT_EQ(fake_->attention_requests, 0);
}

TEST_F(SchedulerTest, AFoundUpdateIsPendingAndNoticedOnceWhileItsNoticeWaits) {
  serve_release("0.2.0", Json{{"en", serve_notes("en", "Notes\n")}});
  frontend_events::State notices;
  // The real events object over its own notice state is used here, because the fake could not show
  // whether an equal notice is added twice.
  auto events = std::make_shared<frontend_events::ShellFrontendEvents>(app_, notices);
  const auto changed = [&] {
    int n = 0;
    for (const auto& e : app_->emitted())
      if (e.event == frontend_events::kAckRequiredEventsChangedEvent) ++n;
    return n;
  };
  const auto attention = [&] {
    running_->drain();
    return main_window()->attention_requests;
  };
  clock_->set_unix_millis(kNow);
  // The second round repeats the first while its notice still waits. The equal notice is not added
  // again, so the changed event stays at 1 while the attention count rises to 2.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // An older version is planted in the slot to show that each pass replaces what it finds there.
    // Clearing the table makes the next check due although the clock stands still.
    runtime_state::set_pending_update(handler_->state(), {.version = "0.0.9"});
    kv_.sql("DELETE FROM " + table_.quoted());
    ASSERT_TRUE(pass(events));
    EXPECT_EQ(runtime_state::pending_update(handler_->state())->version, "0.2.0");
    const auto pending = notices.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].event,
              frontend_events::AckRequiredEvent(
                  frontend_events::SoftwareUpdateAvailable{{"0.1.0", "0.2.0", "Notes\n"}}));
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(attention(), round);
    EXPECT_EQ(row("last_checked_at_millis"), std::to_string(kNow));
  }
  EXPECT_TRUE(reports_.keys().empty());
}

// Takes each tick at the scripted moment (seconds after the start) and ends the loop after the
// last one.
class ScriptedTicker final : public Ticker {
 public:
  explicit ScriptedTicker(std::vector<int> taken) : taken_(std::move(taken)) {}
  steady_clock::time_point now() override { return start_; }
  boost::asio::awaitable<steady_clock::time_point> wait_until(
      steady_clock::time_point due) override {
    // Recorded before the end of the script is tested, so that the due time after the last
    // scripted tick is kept too: four moments leave five entries.
    dues.push_back(static_cast<int>(std::chrono::duration_cast<seconds>(due - start_).count()));
    // The loop under test has no end of its own; this exception passes through it and reaches the
    // test.
    if (next_ == taken_.size()) throw std::runtime_error("script ended");
    co_return start_ + seconds(taken_[next_++]);
  }
  std::vector<int> dues;

 private:
  // The clock's zero point serves as the start, so the tests need no real waiting and due times
  // read as plain seconds.
  steady_clock::time_point start_{};
  std::vector<int> taken_;
  std::size_t next_ = 0;
};

TEST_F(SchedulerTest, TicksKeepTheirScheduleALateOneMovesItAndEachFailedPassIsReported) {
  // With the release document answering 404 each check fails, which gives one failing pass for
  // each scripted tick.
  server_.serve(testing::kReleasePath, {.status = 404});
  clock_->set_unix_millis(kNow);
  auto ticker = std::make_shared<ScriptedTicker>(std::vector<int>{900, 1800, 2700, 4000});
  handler::Handler copy = *handler_;
  EXPECT_THROW(kv_.run(run_update_scheduler(std::move(copy), fake_, ticker)), std::runtime_error);
  // The ticks at 900, 1800 and 2700 are taken on time and lead to 3600. That one is taken at 4000,
  // so the next is due at 4000 + 900 = 4900 and not at 4500.
  EXPECT_EQ(ticker->dues, (std::vector<int>{900, 1800, 2700, 3600, 4900}));
  // Four reports for five waits, since the fifth wait throws before its pass can begin.
  EXPECT_EQ(reports_.keys(), std::vector<std::string>(4, "software-update-automatic-check-error"));
  EXPECT_EQ(row("last_checked_at_millis"), std::nullopt);

  const auto at = [](int s) { return steady_clock::time_point(seconds(s)); };
  EXPECT_EQ(next_tick(at(900), at(900)), at(1800));
  // 3 ms lies within the 5 ms allowance, so the next tick stays at 1800 s and does not move to
  // 1800.003 s.
  EXPECT_EQ(next_tick(at(900), at(900) + std::chrono::milliseconds(3)), at(1800));
  EXPECT_EQ(next_tick(at(3600), at(4000)), at(4900));
}

}  // namespace
}  // namespace scheduler_test
}  // namespace tw::features::software_update
