/*
 * Checks run_on by counting turns of the executor instead of time: coroutines that post themselves
 * a chosen number of times decide whether the task or its rival ends first. block_on drives the
 * tests of results, exceptions and cancellation, and a plain io_context drives the table of close
 * orderings. The cancellation comes from the || operator, which cancels the other side once one
 * has succeeded.
 */
#include "lib/runtime/run_on.h"

#include "lib/runtime/block_on.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <stdexcept>
#include <utility>
#include <variant>

namespace tw::runtime {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Each round goes to the back of the executor's queue, behind the handlers already waiting there;
// with n of 0 it ends without suspending.
asio::awaitable<void> yield_times(int n) {
  for (int i = 0; i < n; ++i)
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<int> value_after(int yields, int value, bool throws = false) {
  co_await yield_times(yields);
  if (throws) throw std::runtime_error("task failed");
  co_return value;
}

TEST(RunOnTest, TheTasksValueAndExceptionReachTheAwaitingCoroutine) {
  EXPECT_EQ(block_on([]() -> asio::awaitable<int> {
              auto strand = asio::make_strand(co_await asio::this_coro::executor);
              co_return co_await run_on(strand, value_after(2, 7));
            }()),
            7);
  EXPECT_THROW(block_on([]() -> asio::awaitable<int> {
                 auto strand = asio::make_strand(co_await asio::this_coro::executor);
                 co_return co_await run_on(strand, value_after(2, 7, true));
               }()),
               std::runtime_error);
}

TEST(RunOnTest, ACancellationOfTheAwaitingCoroutineStopsTheTaskOnItsOwnExecutor) {
  auto [stopped, on_own_strand] = block_on([]() -> asio::awaitable<std::pair<bool, bool>> {
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    bool stopped = false;
    bool on_own_strand = false;
    auto waits = [&]() -> asio::awaitable<int> {
      asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
      try {
        co_await timer.async_wait(asio::use_awaitable);
      } catch (const boost::system::system_error&) {
        stopped = true;
        on_own_strand = strand.running_in_this_thread();
        // Ends the task by the exception. The || operator drops a loser's failure once the other
        // side has succeeded, so block_on does not see it.
        throw;
      }
      co_return 0;
    };
    // Eight rounds have to be enough for the task to reach its timer, or the catch block above
    // would not run and stopped would stay false.
    auto first = co_await (run_on(strand, waits()) || yield_times(8));
    EXPECT_EQ(first.index(), 1u);
    co_return std::pair{stopped, on_own_strand};
  }());
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(on_own_strand);
}

// The sanitizer build is what sees a fault here: a cancellation posted to the task's executor
// while the task's own end is already queued there used to land on a signal freed with the
// awaiting coroutine's slot. The table walks that meeting through every close ordering.
TEST(RunOnTest, ACancellationThatMeetsTheTasksEndIsSafeEitherWay) {
  for (int task_yields = 0; task_yields < 4; ++task_yields) {
    for (int other_yields = 0; other_yields < 4; ++other_yields) {
      asio::io_context io;
      std::variant<int, std::monostate> first;
      // co_spawn is given the lambda itself, not its result, and so keeps the closure alive while
      // the coroutine uses its captures.
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            auto strand = asio::make_strand(co_await asio::this_coro::executor);
            first =
                co_await (run_on(strand, value_after(task_yields, 1)) || yield_times(other_yields));
            // Later waits reuse the slot the run's cancellation went through.
            co_await yield_times(4);
          },
          asio::detached);
      io.run();
      // Either side may win. A default variant holds int 0 at index 0, so a race that never
      // assigned first fails the comparison with 1.
      if (first.index() == 0) {
        EXPECT_EQ(std::get<0>(first), 1);
      }
    }
  }
}

}  // namespace
}  // namespace tw::runtime
