/*
 * Checks the millisecond stamps against clocks fixed at chosen instants, then against the system
 * clock and a settable one.
 */
#include "utils/clock.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using std::chrono::microseconds;
using std::chrono::system_clock;

// Holds a time in the system clock's own resolution, so a row can stand between two milliseconds,
// which ManualClock's whole milliseconds cannot express.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(system_clock::duration since_epoch) : at_(since_epoch) {}
  system_clock::time_point now() const override { return at_; }

 private:
  system_clock::time_point at_;
};

TEST(NowUnixMillisTest, TruncatesToWholeMillisecondsAndGivesZeroBefore1970) {
  struct Row {
    system_clock::duration since_epoch;
    std::uint64_t millis;
  };
  // Both sides of the epoch are covered: zero itself, and one microsecond before it, which is
  // negative but less than a millisecond away.
  const Row rows[] = {
      {std::chrono::milliseconds(1500), 1500},  // 1970-01-01 00:00:01.5 UTC
      {microseconds(1'500'999), 1500},          // truncated, not rounded
      {system_clock::duration::zero(), 0},      // the epoch itself
      {-microseconds(1), 0},                    // just before 1970
      {-std::chrono::hours(24 * 365), 0},       // a year before
      {std::chrono::seconds(1'766'102'400), 1'766'102'400'000},
  };
  for (const auto& row : rows)
    EXPECT_EQ(now_unix_millis(FixedClock(row.since_epoch)), row.millis) << row.since_epoch.count();
}

TEST(NowUnixMillisTest, TheSystemClockAndAManualOneAnswer) {
  // Read before the call under test, so it is a lower bound for the stamp.
  const auto before = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(system_clock::now().time_since_epoch())
          .count());
  EXPECT_GE(now_unix_millis(), before);
  ManualClock manual(1500);
  EXPECT_EQ(now_unix_millis(manual), 1500u);
  manual.set_unix_millis(-5);
  EXPECT_EQ(now_unix_millis(manual), 0u);
}

}  // namespace
}  // namespace tw
