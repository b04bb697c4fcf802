// Test support: run a coroutine to completion from a plain test body.
//
//   boost::asio::thread_pool pool(4);
//   int v = tw::testing::run_awaitable(pool.get_executor(), compute());   // rethrows exceptions
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <stdexcept>

namespace tw::testing {

template <class Executor, class T>
T run_awaitable(const Executor& executor, boost::asio::awaitable<T> task,
                std::chrono::seconds timeout = std::chrono::seconds(30)) {
  std::promise<T> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(executor, std::move(task), [&promise](std::exception_ptr e, auto... v) {
    if (e) {
      promise.set_exception(e);
    } else {
      promise.set_value(std::move(v)...);
    }
  });
  if (future.wait_for(timeout) != std::future_status::ready) {
    throw std::runtime_error("run_awaitable: timed out");
  }
  return future.get();
}

}  // namespace tw::testing
