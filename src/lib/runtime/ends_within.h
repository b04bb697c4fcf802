// A task raced against a steady timer: the task or the timer, whichever ends first.
//
// True when the task ended first (its result, if it has one, is then in `out`); false when
// `limit` passed first. The loser is cancelled, and has ended when the await returns. A task that
// fails does not win: the timer's end is awaited, and an exception comes out only when both
// failed. The race is compiled once (tasks.cpp); a task of any result type runs inside a task
// without one that keeps its result in the caller's frame, as block_on does.
//
//   std::optional<Result<Stages>> stages;
//   auto race = tw::runtime::ends_within(prepare_stages(instance), stages, timeout);
//   if (!co_await std::move(race)) co_return fail("timed out");
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>

#include "lib/runtime/block_on.h"

namespace tw::runtime {

boost::asio::awaitable<bool> ends_within(boost::asio::awaitable<void> task,
                                         std::chrono::steady_clock::duration limit);

template <class T>
boost::asio::awaitable<bool> ends_within(boost::asio::awaitable<T> task, std::optional<T>& out,
                                         std::chrono::steady_clock::duration limit) {
  return ends_within(internal::keep_result(std::move(task), out), limit);
}

}  // namespace tw::runtime
