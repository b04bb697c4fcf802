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
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace tw::runtime {

template <class T>
T block_on(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  std::optional<T> result;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    if (e) {
      error = e;
    } else {
      result.emplace(std::move(value));
    }
  });
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

inline void block_on(boost::asio::awaitable<void> work) {
  boost::asio::io_context io;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) { error = e; });
  io.run();
  if (error) std::rethrow_exception(error);
}

// `executor` is an executor or an execution context (a thread pool, an io_context run elsewhere).
template <class Executor, class T>
T block_on(Executor&& executor, boost::asio::awaitable<T> work) requires(
    !std::is_same_v<std::decay_t<Executor>, boost::asio::awaitable<T>>) {
  return boost::asio::co_spawn(std::forward<Executor>(executor), std::move(work),
                               boost::asio::use_future)
      .get();
}

}  // namespace tw::runtime
