// The bound on one step of a script that comes from outside: its module load or one hook call.
// Past the bound the step is cancelled, which stops its script through the host's interrupt, and
// the step fails with "js-hook-timed-out hook={hook} timeout_ms={n}".
//
//   auto stages = co_await script_step_bounded(std::move(call), "prepareStages", timeout);
#pragma once

#include <chrono>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "utils/error.h"

namespace tw::features::ext::storage {

// The step has ended when this returns.
template <class T>
boost::asio::awaitable<Result<T>> script_step_bounded(boost::asio::awaitable<Result<T>> step,
                                                      std::string_view hook,
                                                      std::chrono::milliseconds timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, timeout);
  auto first = co_await (std::move(step) || timer.async_wait(boost::asio::use_awaitable));
  if (first.index() == 1) {
    co_return fail(fmt::format("js-hook-timed-out hook={} timeout_ms={}", hook, timeout.count()));
  }
  co_return std::move(std::get<0>(first));
}

}  // namespace tw::features::ext::storage
