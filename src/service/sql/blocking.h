// Runs a synchronous function on the blocking pool and resumes the awaiting coroutine on its own
// executor with the function's result.
//
// SQLite calls block on file I/O and locks, so they never run on a run-time worker. The function
// must return a tw::Result; an exception escaping it becomes an error value, so that a throwing
// body never takes down a pool thread.
//
//   Result<int> n = co_await run_blocking(blocking, [&] { return count_rows(db); });
#pragma once

#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace tw::service::sql {

template <class F>
auto run_blocking(boost::asio::any_io_executor blocking, F f)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  namespace asio = boost::asio;
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [blocking](auto handler, F body) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(blocking, [handler = std::move(handler), body = std::move(body),
                              work = std::move(work)]() mutable {
          std::optional<R> result;
          try {
            result.emplace(body());
          } catch (const std::exception& e) {
            result.emplace(
                std::unexpected(Error(std::string("sql-blocking-task-failed: ") + e.what())));
          } catch (...) {
            result.emplace(std::unexpected(Error("sql-blocking-task-failed")));
          }
          auto home = work.get_executor();
          asio::post(home, [handler = std::move(handler), result = std::move(*result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(f));
}

}  // namespace tw::service::sql
