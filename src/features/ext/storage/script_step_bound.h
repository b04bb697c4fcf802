// The bound on one step of a script that comes from outside: its module load or one hook call.
// Past the bound the step is cancelled, which stops its script through the host's interrupt, and
// the step fails with "js-hook-timed-out hook={hook} timeout_ms={n}".
//
//   auto stages = co_await script_step_bounded(std::move(call), "prepareStages", timeout);
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "lib/runtime/ends_within.h"
#include "utils/error.h"

namespace tw::features::ext::storage {

// The bound of every module load and hook call of code from outside.
inline constexpr std::chrono::milliseconds kScriptStepTimeout{30'000};

// "js-hook-timed-out hook={hook} timeout_ms={n}".
inline Error script_step_timed_out(std::string_view hook, std::chrono::milliseconds timeout) {
  return Error(fmt::format("js-hook-timed-out hook={} timeout_ms={}", hook, timeout.count()));
}

// The step has ended when this returns.
template <class T>
boost::asio::awaitable<Result<T>> script_step_bounded(boost::asio::awaitable<Result<T>> step,
                                                      std::string_view hook,
                                                      std::chrono::milliseconds timeout) {
  std::optional<Result<T>> ended;
  auto race = runtime::ends_within(std::move(step), ended, timeout);
  if (!co_await std::move(race)) {
    co_return std::unexpected(script_step_timed_out(hook, timeout));
  }
  co_return std::move(*ended);
}

}  // namespace tw::features::ext::storage
