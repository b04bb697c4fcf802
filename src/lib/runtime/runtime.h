// The program's one async run time: a multi-threaded Asio scheduler and a pool for blocking work.
//
// `Runtime` owns two thread pools: the workers (one per logical processor) that run every task,
// command body, server and job, and the blocking pool that file-system work, archive extraction
// and HTTP transfers run on so that they never hold a worker. Timers and I/O objects are created
// on `executor()`. Services are handed an executor, never the Runtime itself; the application
// start finds the running one through `Runtime::current()`.
//
//   tw::runtime::Runtime rt;                       // workers sized to the machine
//   boost::asio::co_spawn(rt.executor(), job(), boost::asio::detached);
//   int n = co_await tw::runtime::spawn_blocking(rt, [] { return read_big_file(); });
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tw::runtime {

struct RuntimeOptions {
  // 0: one worker per logical processor (at least one).
  std::size_t worker_threads = 0;
  // 0: the pool's own default.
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
  boost::asio::any_io_executor blocking_executor();
  std::size_t worker_count() const { return worker_count_; }
  std::size_t blocking_thread_count() const { return blocking_count_; }

  // The run time made current by `enter`, or nullptr.
  static Runtime* current();
  // Makes this run time the current one for the process (the process entry does it once).
  void enter();

  // True on one of this run time's worker threads.
  bool on_worker_thread() const;

 private:
  std::size_t worker_count_;
  std::size_t blocking_count_;
  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
};

// The default blocking-pool size: generous, since its threads mostly wait on disks and sockets.
std::size_t default_blocking_threads();

// Runs `f` on the blocking pool and resumes the awaiting coroutine with its result. An exception
// thrown by `f` is rethrown in the awaiting coroutine, never on the pool thread.
template <class F>
auto spawn_blocking(Runtime& rt, F f) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto blocking = rt.blocking_executor();
  auto result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                     void(std::exception_ptr, std::optional<R>)>(
      [blocking, f = std::move(f)](auto handler) mutable {
        boost::asio::post(blocking, [f = std::move(f), handler = std::move(handler)]() mutable {
          std::exception_ptr error;
          std::optional<R> value;
          try {
            value.emplace(f());
          } catch (...) {
            error = std::current_exception();
          }
          auto ex = boost::asio::get_associated_executor(handler);
          boost::asio::post(
              ex, [handler = std::move(handler), error, value = std::move(value)]() mutable {
                std::move(handler)(error, std::move(value));
              });
        });
      },
      boost::asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace tw::runtime
