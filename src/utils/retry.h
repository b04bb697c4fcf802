// Runs an asynchronous operation again after each failure, waiting twice as long each time.
//
// With a maximum of r retries there are at most r + 1 attempts and r waits of the base delay
// times 1, 2, 4, ..., 2^(r-1). The multiplier is computed in unsigned 32-bit arithmetic and
// saturates at 4,294,967,295; a delay beyond the largest duration is the largest duration. The
// wait is injected so that tests never sleep.
//
//   auto r = co_await tw::retry_with_backoff([&] { return identify(); }, 15, 10s,
//                                            tw::asio_sleeper());
#pragma once

#include "utils/error.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>

namespace tw {

using RetryDuration = std::chrono::nanoseconds;
using Sleeper = std::function<boost::asio::awaitable<void>(RetryDuration)>;

// Waits on the current executor's timer, without blocking a thread.
inline Sleeper asio_sleeper() {
  return [](RetryDuration delay) -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // A timer cannot hold a time point past its clock's range: cap the expiry.
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::steady_clock::time_point::max() - now;
    timer.expires_at(delay >= room ? std::chrono::steady_clock::time_point::max() : now + delay);
    co_await timer.async_wait(boost::asio::use_awaitable);
  };
}

// 2^count in u32 arithmetic, saturating at u32 max.
inline std::uint32_t retry_multiplier(std::uint64_t count) {
  std::uint32_t multiplier = 1;
  const std::uint64_t exponent = std::min<std::uint64_t>(count, 0xFFFFFFFFull);
  for (std::uint64_t i = 0; i < exponent; ++i) {
    if (multiplier > 0x7FFFFFFFu) return 0xFFFFFFFFu;
    multiplier *= 2;
  }
  return multiplier;
}

// base * multiplier, saturating at the largest duration.
inline RetryDuration retry_delay(RetryDuration base, std::uint32_t multiplier) {
  using Rep = RetryDuration::rep;
  if (base.count() <= 0) return RetryDuration::zero();
  if (base.count() > std::numeric_limits<Rep>::max() / static_cast<Rep>(multiplier)) {
    return RetryDuration::max();
  }
  return base * static_cast<Rep>(multiplier);
}

// `operation` is called anew for every attempt and returns awaitable<Result<T>>.
template <class Operation>
auto retry_with_backoff(Operation operation, std::uint64_t max_retries, RetryDuration base,
                        Sleeper sleep) -> decltype(operation()) {
  std::uint64_t failed = 0;
  for (;;) {
    auto result = co_await operation();
    if (result) co_return result;
    if (failed == max_retries) co_return result;
    co_await sleep(retry_delay(base, retry_multiplier(failed)));
    ++failed;
  }
}

}  // namespace tw
