/*
 * Drives DirectGate and KeyGate with a clock that moves only when a test calls advance(), so
 * passes and refusals fall on exact milliseconds and nothing sleeps. The test and the gate share
 * that clock through a shared_ptr. Checks change a gate's state, so their number and order are
 * part of what is asserted.
 */
#include "utils/ratelimit.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::ratelimit {
namespace {

using namespace std::chrono_literals;

std::string outcome(const Result<void>& r) {
  return r ? "passed" : r.error().message();
}

struct GateSet {
  Quota second, minute, hour;
};
// A quota of n per period regains one pass every period / n: 1s / 20 = 50ms, 1min / 60 = 1s, 1h /
// 180 = 20s. The intervals in the cases below follow from these numbers.
const GateSet kPrimary = {{20, 1s}, {60, 1min}, {180, 1h}};
const GateSet kSecondary = {{10, 1s}, {60, 1min}, {180, 1h}};

TEST(RateLimitTest, AfterItsBurstEachLimiterLetsOneThroughPerInterval) {
  struct Case {
    const char* name;
    GateSet set;
    std::chrono::milliseconds exhaust_step;  // between checks while using up the burst
    std::chrono::milliseconds interval;
    const char* refusal;
  };
  // The step lets the faster limiters refill while the tested one drains: 50ms regains one pass of
  // 20 per second, 1s one of 60 per minute.
  const Case cases[] = {
      {"primary per second", kPrimary, 0ms, 50ms, "gate-run-per-sec-limit"},
      {"secondary per second", kSecondary, 0ms, 100ms, "gate-run-per-sec-limit"},
      {"per minute", kPrimary, 50ms, 1s, "gate-run-per-min-limit"},
      {"per hour", kPrimary, 1s, 20s, "gate-run-per-hour-limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<ManualMonotonicClock>();
    DirectGate gate(c.set.second, c.set.minute, c.set.hour, clock);
    int passed = 0;
    Result<void> last;
    // The condition stores the result, so the refusal that ends the loop is still in last
    // afterwards.
    for (int i = 0; i < 1000 && (last = gate.check()); ++i, ++passed)
      clock->advance(c.exhaust_step);
    EXPECT_EQ(outcome(last), c.refusal);
    if (c.exhaust_step == 0ms) EXPECT_EQ(passed, static_cast<int>(c.set.second.count));
    // Find the next pass, then the pace: a refused check counts nothing.
    int waited = 0;
    while (!gate.check() && waited < 30'000) {
      clock->advance(1ms);
      ++waited;
    }
    for (int round = 0; round < 3; ++round) {
      clock->advance(c.interval - 1ms);
      EXPECT_EQ(outcome(gate.check()), c.refusal);
      clock->advance(1ms);
      EXPECT_EQ(outcome(gate.check()), "passed");
    }
  }
}

TEST(RateLimitTest, ALimiterThatPassedKeepsItsCountWhenALaterOneRefuses) {
  auto clock = std::make_shared<ManualMonotonicClock>();
  // The second check uses up the 2 per second although the minute quota refuses it, so the third
  // stops at the first limiter.
  DirectGate gate({2, 1s}, {1, 1min}, {180, 1h}, clock);
  EXPECT_EQ(outcome(gate.check()), "passed");
  EXPECT_EQ(outcome(gate.check()), "gate-run-per-min-limit");
  EXPECT_EQ(outcome(gate.check()), "gate-run-per-sec-limit") << "the second check was counted";
}

TEST(RateLimitTest, AKeyPassesOncePerPeriod) {
  for (const auto period : {std::chrono::nanoseconds(1s), std::chrono::nanoseconds(60s)}) {
    auto clock = std::make_shared<ManualMonotonicClock>();
    KeyGate gate({1, period}, clock);
    EXPECT_TRUE(gate.check("a"));
    EXPECT_FALSE(gate.check("a"));
    EXPECT_TRUE(gate.check("b")) << "each key has its own limiter";
    clock->advance(period - 1ms);
    EXPECT_FALSE(gate.check("a"));
    clock->advance(1ms);
    EXPECT_TRUE(gate.check("a"));
  }
}

TEST(RateLimitTest, EveryThousandAndTwentyFourthCheckDropsTheIdleKeys) {
  auto clock = std::make_shared<ManualMonotonicClock>();
  KeyGate gate({1, 1s}, clock);
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(gate.check("idle-" + std::to_string(i)));
  clock->advance(3s);
  EXPECT_TRUE(gate.check("busy"));
  for (int i = 0; i < 22; ++i)
    EXPECT_FALSE(gate.check("busy"));
  EXPECT_EQ(gate.size(), 1001u) << "1023 checks: nothing dropped yet";
  // Check 1000 + 1 + 22 + 1 = 1024 triggers the sweep.
  EXPECT_FALSE(gate.check("busy"));
  EXPECT_EQ(gate.size(), 1u);
  EXPECT_FALSE(gate.check("busy")) << "the busy key kept its state";
  EXPECT_TRUE(gate.check("idle-0")) << "a dropped key starts afresh";
}

}  // namespace
}  // namespace tw::ratelimit
