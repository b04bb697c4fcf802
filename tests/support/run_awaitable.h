// Test support: run a coroutine to completion from a plain test body.
//
// Kept for the tests that still call it by this name; it is `runtime::block_on` with an executor.
//
//   boost::asio::thread_pool pool(4);
//   int v = tw::testing::run_awaitable(pool.get_executor(), compute());   // rethrows exceptions
#pragma once

#include "lib/runtime/block_on.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

namespace tw::testing {

template <class Executor, class T>
T run_awaitable(const Executor& executor, boost::asio::awaitable<T> task) {
  return runtime::block_on(executor, std::move(task));
}

}  // namespace tw::testing
