// The program's one async run time: a multi-threaded Asio scheduler and a pool for blocking work.
//
// `Runtime` owns two thread pools: the workers (one per logical processor) that run every task,
// command body, server and job, and the blocking pool that file-system work, archive extraction
// and HTTP transfers run on so that they never hold a worker. Blocking threads are started on
// demand, when no started one is idle, up to the pool's limit. Timers and I/O objects are created
// on `executor()`. Services are handed an executor, never the Runtime itself; the application
// start finds the running one through `Runtime::current()`.
//
//   tw::runtime::Runtime rt;                       // workers sized to the machine
//   tw::runtime::spawn_reported(rt.executor(), job(), "job-task-failed");
//   auto n = co_await tw::runtime::run_blocking(rt.blocking_executor(), [] { return read(); });
#pragma once

#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tw::runtime {

// The processors this process may run on (at least one).
std::size_t logical_processors();

struct RuntimeOptions {
  // 0: one worker per logical processor (at least one).
  std::size_t worker_threads = 0;
  // The most blocking threads ever started; 0: the pool's own default.
  std::size_t blocking_threads = 0;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the pools and joins their threads; the process entry never calls it on the way out
  // (nothing waits for background tasks at exit), tests do.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor();
  // Runs `f` on a blocking thread (starting one when none is idle and the limit allows).
  void post_blocking(std::function<void()> f);
  // An executor of the blocking pool, for services that take one (the databases, the credential
  // store) and for `run_blocking`. Work posted through it goes through `post_blocking`, so a busy
  // pool starts a thread for it as for any other blocking work; asking for it starts
  // kBlockingExecutorThreads of them at once, so that the first queries do not wait for threads.
  boost::asio::any_io_executor blocking_executor();
  static constexpr std::size_t kBlockingExecutorThreads = 4;
  std::size_t worker_count() const { return worker_count_; }
  std::size_t blocking_thread_limit() const { return blocking_limit_; }
  std::size_t blocking_threads_started() const;

  // The run time made current by `enter`, or nullptr.
  static Runtime* current();
  // Makes this run time the current one for the process (the process entry does it once).
  void enter();

  // True on one of this run time's worker threads.
  bool on_worker_thread() const;

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::size_t worker_count_;
  std::size_t blocking_limit_;
  boost::asio::io_context workers_io_;
  std::optional<Guard> workers_guard_;
  std::vector<std::thread> workers_;
  boost::asio::io_context blocking_io_;
  std::optional<Guard> blocking_guard_;
  mutable std::mutex blocking_mutex_;
  std::vector<std::thread> blocking_;
  bool stopping_ = false;  // under blocking_mutex_: set once the destructor joins the threads
  std::atomic<std::size_t> blocking_busy_{0};
};

// The executor behind `Runtime::blocking_executor()`: every function it is given runs through
// `post_blocking`.
class BlockingExecutor {
 public:
  explicit BlockingExecutor(Runtime& rt, boost::asio::io_context& context)
      : rt_(&rt), context_(&context) {}

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return *context_;
  }
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) {
    return boost::asio::execution::blocking.never;
  }
  BlockingExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

  template <class F>
  void execute(F f) const {
    // post_blocking takes a copyable function: the move-only handler travels in a shared cell.
    auto cell = std::make_shared<F>(std::move(f));
    rt_->post_blocking([cell] { std::move (*cell)(); });
  }

  friend bool operator==(const BlockingExecutor& a, const BlockingExecutor& b) noexcept {
    return a.rt_ == b.rt_;
  }

 private:
  Runtime* rt_;
  boost::asio::io_context* context_;
};

// The default blocking-pool size: generous, since its threads mostly wait on disks and sockets.
std::size_t default_blocking_threads();

namespace internal {

template <class R>
struct BlockingResult {
  using type = Result<R>;
};
template <class T>
struct BlockingResult<Result<T>> {
  using type = Result<T>;
};

// Runs `f`, turning its return into a Result and an escaping exception into an Error under `key`.
template <class F>
typename BlockingResult<std::invoke_result_t<F&>>::type run_caught(F& f, std::string_view key) {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (...) {
    // What it threw is no cause a caller could act on, and its text may carry anything.
    return std::unexpected(Error(std::string(key)));
  }
}

// The one hand-off behind every run_blocking (tasks.cpp): runs `body` on `blocking`, destroys it
// there, and resumes the awaiting coroutine on its own executor. What is particular to each
// call (the body's type, its result) stays in the thin coroutine below, so that the hand-off's
// Asio machinery is compiled once.
boost::asio::awaitable<void> run_blocking_task(boost::asio::any_io_executor blocking,
                                               std::move_only_function<void()> body);

}  // namespace internal

// Runs `f` on the blocking pool behind `blocking` (a `Runtime::blocking_executor()`, or any other
// executor in tests) and resumes the awaiting coroutine on its own executor with `f`'s result as
// a tw::Result: a Result that `f` returns comes back as it is, any other value is wrapped. An
// exception escaping `f` becomes the Error `key` alone, so that neither the awaiter nor the pool
// thread ever sees it.
//
// A body that owns its captures is named before the `co_await` and moved in: g++ 12 destroys a
// lambda (or any aggregate) built inside a `co_await` expression twice.
//
//   auto count = [&db] { return count_rows(db); };
//   Result<int> n = co_await run_blocking(rt.blocking_executor(), std::move(count),
//                                         "jobs-count-task-failed");
template <class F>
auto run_blocking(boost::asio::any_io_executor blocking, F f,
                  std::string_view key = "blocking-task-failed")
    -> boost::asio::awaitable<typename internal::BlockingResult<std::invoke_result_t<F&>>::type> {
  using R = typename internal::BlockingResult<std::invoke_result_t<F&>>::type;
  // The body's captures are released on the blocking thread, before the awaiting task resumes,
  // so that whatever the body held (a connection, a file) is free by the time the await returns.
  std::optional<R> result;
  std::move_only_function<void()> body = [&result, f = std::move(f), key]() mutable {
    result.emplace(internal::run_caught(f, key));
  };
  co_await internal::run_blocking_task(std::move(blocking), std::move(body));
  co_return std::move(*result);
}

}  // namespace tw::runtime
