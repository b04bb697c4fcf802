#include "utils/retry.h"

#include "lib/runtime/block_on.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

struct Harness {
  std::vector<RetryDuration> waits;
  int attempts = 0;

  Sleeper sleeper() {
    return [this](RetryDuration d) -> asio::awaitable<void> {
      waits.push_back(d);
      co_return;
    };
  }

  // Runs retry_with_backoff with an operation that fails `failures` times, then yields 42.
  Result<int> run(int failures, std::uint64_t max_retries, RetryDuration base) {
    auto op = [this, failures]() -> asio::awaitable<Result<int>> {
      ++attempts;
      if (attempts <= failures) co_return fail("attempt-" + std::to_string(attempts));
      co_return 42;
    };
    auto sleep = sleeper();
    return runtime::block_on(retry_with_backoff(op, max_retries, base, sleep));
  }
};

TEST(RetryTest, AttemptsAndWaits) {
  {
    Harness h;  // no retries: one attempt, its failure returned
    auto r = h.run(5, 0, 10s);
    EXPECT_EQ(h.attempts, 1);
    EXPECT_TRUE(h.waits.empty());
    EXPECT_EQ(r.error().message(), "attempt-1");
  }
  {
    Harness h;  // success at once
    EXPECT_EQ(h.run(0, 3, 10s).value(), 42);
    EXPECT_TRUE(h.waits.empty());
  }
  {
    Harness h;  // two failures then success: waits of base and twice base
    EXPECT_EQ(h.run(2, 5, 10s).value(), 42);
    EXPECT_EQ(h.attempts, 3);
    EXPECT_EQ(h.waits, (std::vector<RetryDuration>{10s, 20s}));
  }
  {
    Harness h;  // the identify schedule: 16 attempts, 327,670 s of waiting, the last failure kept
    auto r = h.run(100, 15, 10s);
    EXPECT_EQ(h.attempts, 16);
    ASSERT_EQ(h.waits.size(), 15u);
    EXPECT_EQ(h.waits.back(), 163840s);
    RetryDuration total{};
    for (auto w : h.waits)
      total += w;
    EXPECT_EQ(total, 327670s);
    EXPECT_EQ(r.error().message(), "attempt-16");
  }
}

TEST(RetryTest, MultiplierAndDelaySaturate) {
  EXPECT_EQ(retry_multiplier(0), 1u);
  EXPECT_EQ(retry_multiplier(31), 0x80000000u);
  EXPECT_EQ(retry_multiplier(32), 0xFFFFFFFFu);
  EXPECT_EQ(retry_multiplier(1'000'000'000'000ull), 0xFFFFFFFFu);
  EXPECT_EQ(retry_delay(RetryDuration::max() / 2, 4), RetryDuration::max());
  EXPECT_EQ(retry_delay(3ns, 0xFFFFFFFFu), RetryDuration(3ll * 0xFFFFFFFFll));
}

TEST(RetryTest, AsioSleeperWaitsOnTheTimer) {
  auto start = std::chrono::steady_clock::now();
  auto sleep = asio_sleeper();
  runtime::block_on(sleep(5ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
}

}  // namespace
}  // namespace tw
