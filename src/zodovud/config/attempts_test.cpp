#include "zodovud/config/attempts.h"

#include <gtest/gtest.h>

#include "lib/runtime/block_on.h"
#include "utils/error.h"

namespace tw::zodovud::config {
namespace {

// An attempt that fails until its `succeed_at`-th call (0: never) and counts its calls.
struct Step {
  std::uint64_t succeed_at = 0;
  std::vector<std::uint64_t> numbers;
  tw::Result<std::uint64_t> operator()(std::uint64_t n) {
    numbers.push_back(n);
    if (succeed_at != 0 && numbers.size() == succeed_at) return n;
    return tw::fail("attempt " + std::to_string(n));
  }
};

TEST(Attempts, RetriesCountRepeatsAfterTheFirstAttempt) {
  struct Row {
    std::uint64_t retries;
    std::uint64_t succeed_at;
    std::vector<std::uint64_t> numbers;
    bool ok;
  };
  for (const Row& row : std::vector<Row>{
           {0, 0, {1}, false},
           {3, 0, {1, 2, 3, 4}, false},
           {3, 2, {1, 2}, true},
           {2, 3, {1, 2, 3}, true},
       }) {
    Step step{row.succeed_at, {}};
    auto r = attempt_with_retries(row.retries, std::ref(step));
    EXPECT_EQ(step.numbers, row.numbers) << row.retries;
    EXPECT_EQ(r.has_value(), row.ok);
    // The last attempt's error is what the caller gets.
    if (!r) {
      EXPECT_EQ(r.error().message(), "attempt " + std::to_string(row.numbers.back()));
    }
  }
}

TEST(Attempts, FetchAttemptsOfZeroMakeNoAttempt) {
  Step none;
  EXPECT_FALSE(attempt_up_to(0, std::ref(none)).has_value());
  EXPECT_TRUE(none.numbers.empty());

  Step two;
  auto r = attempt_up_to(2, std::ref(two));
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(two.numbers, (std::vector<std::uint64_t>{1, 2}));

  Step first;
  first.succeed_at = 1;
  EXPECT_EQ(**attempt_up_to(2, std::ref(first)), 1u);
}

TEST(Attempts, CoroutineFormsFollowTheSameCounts) {
  Step step;
  auto attempt = [&](std::uint64_t n) -> boost::asio::awaitable<tw::Result<std::uint64_t>> {
    co_return step(n);
  };
  EXPECT_FALSE(runtime::block_on(co_attempt_with_retries(1, attempt)).has_value());
  EXPECT_EQ(step.numbers, (std::vector<std::uint64_t>{1, 2}));

  step.numbers.clear();
  EXPECT_FALSE(runtime::block_on(co_attempt_up_to(0, attempt)).has_value());
  EXPECT_TRUE(step.numbers.empty());
}

}  // namespace
}  // namespace tw::zodovud::config
