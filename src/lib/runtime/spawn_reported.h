// spawn_reported: the one way to start a task that nobody awaits.
//
// The task runs on `executor`; an exception that escapes it is caught at the task's edge and
// reported once as a non-fatal error under `key` (a static text), after it raised the panic hook
// with the spawn's call site, so it never reaches the thread
// that runs the task and never ends the process. A task whose outcome someone waits for is
// awaited instead, or run with `block_on`.
//
//   tw::runtime::spawn_reported(rt.executor(), watch_folder(path), "watch-folder-task-failed");
#pragma once

#include "features/analytics/report.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tw::runtime {

namespace internal {

// The one spawn behind every spawn_reported (tasks.cpp); a task with a result runs inside one
// without, which lets the result go when the task ends.
void spawn_reported_task(const boost::asio::any_io_executor& executor,
                         boost::asio::awaitable<void> task, std::string_view key,
                         std::source_location where);

template <class T>
boost::asio::awaitable<void> drop_result(boost::asio::awaitable<T> task) {
  co_await std::move(task);
}

}  // namespace internal

template <class T>
void spawn_reported(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task,
                    std::string_view key,
                    std::source_location where = std::source_location::current()) {
  if constexpr (std::is_void_v<T>) {
    internal::spawn_reported_task(executor, std::move(task), key, where);
  } else {
    internal::spawn_reported_task(executor, internal::drop_result(std::move(task)), key, where);
  }
}

}  // namespace tw::runtime
