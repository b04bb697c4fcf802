/*
 * Runs JoinSet on real worker threads, with timers deciding when each member ends, and checks what
 * join_next gives back. One test takes outcomes until none is left, another drops the set while a
 * member still waits, and the last ends the Runtime under a suspended caller. The first two wait
 * for their caller through block_on; the last detaches it and watches its frame through a weak
 * pointer.
 */
#include "lib/runtime/join_set.h"

#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tw::runtime {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<int> after(std::chrono::milliseconds delay, int value, bool throws = false) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  if (throws) throw std::runtime_error("boom " + std::to_string(value));
  co_return value;
}

TEST(JoinSetTest, OutcomesComeInTheOrderMembersEndWithTheirIds) {
  Runtime rt({.worker_threads = 4});
  auto got = block_on(rt.executor(), [&]() -> asio::awaitable<std::vector<std::string>> {
    JoinSet<int> set(rt.executor());
    // The delays run against the spawn order: 10 ms, 150 ms and 300 ms end ids 2, 3 and 1 in turn,
    // so outcomes given in spawn order would fail.
    EXPECT_EQ(set.spawn(after(300ms, 1)), 1u);
    EXPECT_EQ(set.spawn(after(10ms, 2)), 2u);
    EXPECT_EQ(set.spawn(after(150ms, 3, true)), 3u);
    std::vector<std::string> out;
    while (auto done = co_await set.join_next()) {
      out.push_back(std::to_string(done->id) + ":" +
                    (done->value ? std::to_string(*done->value) : done->value.error().message()));
    }
    EXPECT_EQ(set.size(), 0u);
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"2:2", "3:task 3 panicked: boom 3", "1:1"}));
}

TEST(JoinSetTest, DroppingTheSetCancelsItsMembers) {
  Runtime rt({.worker_threads = 2});
  auto finished = std::make_shared<std::atomic<int>>(0);
  // The captured pointer lives in this lambda object, not in the coroutine frame, so the object
  // has to outlast the coroutines it starts.
  auto member = [finished](std::chrono::milliseconds d) -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
    // Reached only when the timer ran out: a cancelled wait throws from the line above, so the
    // count leaves cancelled members out.
    ++*finished;
    co_return 0;
  };
  const auto start = std::chrono::steady_clock::now();
  block_on(rt.executor(), [&]() -> asio::awaitable<void> {
    JoinSet<int> set(rt.executor());
    set.spawn(member(10ms));
    set.spawn(member(30s));
    auto first = co_await set.join_next();
    EXPECT_TRUE(first && first->value);
  }());
  // The long member was cancelled, not waited for.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(finished->load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

asio::awaitable<void> wait_for_a_member(asio::any_io_executor executor, std::shared_ptr<int> held,
                                        std::promise<void>& spawned) {
  JoinSet<int> set(executor);
  set.spawn(after(std::chrono::hours(1), 1));
  // Stopping the Runtime lets a handler already running finish, so the caller still goes on from
  // here to suspend in join_next.
  spawned.set_value();
  (void)co_await set.join_next();
  (void)held;
}

// A run time that ends while a caller waits on a member must end that caller too: its frame holds
// the set, whose channel would hold the caller's wait, and all the frame holds would never be freed
// (an application, its databases).
TEST(JoinSetTest, ARunTimeEndingUnderAWaitingCallerFreesTheCaller) {
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  {
    Runtime rt({.worker_threads = 1});
    std::promise<void> spawned;
    // The move leaves the coroutine as the only owner of the int, so watch expires only once that
    // frame is destroyed.
    asio::co_spawn(rt.executor(), wait_for_a_member(rt.executor(), std::move(held), spawned),
                   asio::detached);
    spawned.get_future().wait();
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tw::runtime
