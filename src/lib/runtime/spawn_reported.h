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
#include <utility>

namespace tw::runtime {

template <class T>
void spawn_reported(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task,
                    std::string_view key,
                    std::source_location where = std::source_location::current()) {
  auto report = features::analytics::report_escaped_exception(key, where);
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(executor, std::move(task), std::move(report));
  } else {
    boost::asio::co_spawn(
        executor, std::move(task),
        [report = std::move(report)](std::exception_ptr e, const T&) { report(e); });
  }
}

}  // namespace tw::runtime
