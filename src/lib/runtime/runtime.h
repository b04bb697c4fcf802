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
//   boost::asio::co_spawn(rt.executor(), job(), boost::asio::detached);
//   int n = co_await tw::runtime::spawn_blocking(rt, [] { return read_big_file(); });
#pragma once

#include <boost/asio/any_io_executor.hpp>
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
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tw::runtime {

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
  // store). Work posted through it shares the pool's threads; asking for it makes sure that at
  // least kBlockingExecutorThreads of them run, since such work does not start threads itself.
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
  std::atomic<std::size_t> blocking_busy_{0};
};

// The default blocking-pool size: generous, since its threads mostly wait on disks and sockets.
std::size_t default_blocking_threads();

// Runs `f` on the blocking pool and resumes the awaiting coroutine with its result. An exception
// thrown by `f` is rethrown in the awaiting coroutine, never on the pool thread.
template <class F>
auto spawn_blocking(Runtime& rt, F f) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  // A named initiation, not a lambda inside the co_await expression: g++ 12 destroys the
  // captures of such a temporary twice.
  auto initiation = [&rt, f = std::move(f)](auto handler) mutable {
    // std::function needs a copyable callable: the move-only pieces travel in a shared cell.
    auto cell = std::make_shared<std::pair<F, decltype(handler)>>(std::move(f), std::move(handler));
    rt.post_blocking([cell]() mutable {
      auto& f = cell->first;
      auto& handler = cell->second;
      std::exception_ptr error;
      std::optional<R> value;
      try {
        value.emplace(f());
      } catch (...) {
        error = std::current_exception();
      }
      auto ex = boost::asio::get_associated_executor(handler);
      boost::asio::post(ex,
                        [handler = std::move(handler), error, value = std::move(value)]() mutable {
                          std::move(handler)(error, std::move(value));
                        });
    });
  };
  auto result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                     void(std::exception_ptr, std::optional<R>)>(
      std::move(initiation), boost::asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace tw::runtime
