// block_on: runs one coroutine to its end and hands its result to a plain thread.
//
// With no executor the coroutine runs on a private io_context on the calling thread (the JS
// host's plain threads, tests without a run time). With an executor it runs there and the calling
// thread waits; the caller must not be one of that executor's own threads. An exception that
// escapes the coroutine is rethrown to the caller.
//
//   auto instance = tw::runtime::block_on(js_runtime_new(...));
//   auto rows = tw::runtime::block_on(rt.executor(), read_rows(db));
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace tw::runtime {

void block_on(boost::asio::awaitable<void> work);

namespace internal {

// The one spawn behind every block_on (tasks.cpp): a task of any result type runs inside a task
// without one that keeps the result in the caller's frame, so that Asio's spawn machinery is
// compiled once, not for each result type in each unit.
void block_on_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> work);

template <class T>
boost::asio::awaitable<void> keep_result(boost::asio::awaitable<T> work, std::optional<T>& out) {
  out.emplace(co_await std::move(work));
}

template <class Executor>
boost::asio::any_io_executor executor_of(Executor& executor) {
  if constexpr (boost::asio::execution::is_executor<std::decay_t<Executor>>::value) {
    return executor;
  } else {
    return executor.get_executor();
  }
}

}  // namespace internal

template <class T>
T block_on(boost::asio::awaitable<T> work) {
  std::optional<T> result;
  block_on(internal::keep_result(std::move(work), result));
  return std::move(*result);
}

// `executor` is an executor or an execution context (a thread pool, an io_context run elsewhere).
template <class Executor, class T>
T block_on(Executor&& executor, boost::asio::awaitable<T> work) requires(
    !std::is_same_v<std::decay_t<Executor>, boost::asio::awaitable<T>>) {
  if constexpr (std::is_void_v<T>) {
    internal::block_on_task(internal::executor_of(executor), std::move(work));
  } else {
    std::optional<T> result;
    internal::block_on_task(internal::executor_of(executor),
                            internal::keep_result(std::move(work), result));
    return std::move(*result);
  }
}

}  // namespace tw::runtime
