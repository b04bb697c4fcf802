#include "lib/runtime/join_set.h"

#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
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
  auto member = [finished](std::chrono::milliseconds d) -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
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

}  // namespace
}  // namespace tw::runtime
