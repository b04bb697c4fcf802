#include "lib/runtime/runtime.h"

#include "utils/panic_hook.h"
#include "utils/thread_name.h"

#include <spdlog/spdlog.h>

#include <sched.h>

#include <algorithm>

namespace tw::runtime {
namespace {

std::atomic<Runtime*> g_current{nullptr};
thread_local const Runtime* t_worker_of = nullptr;

// A handler that escapes with an exception ends only itself; the thread goes on serving.
void serve(boost::asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      raise_escaped_exception(std::current_exception(), std::source_location::current());
      spdlog::error("a run-time task ended by an exception: {}", e.what());
    } catch (...) {
      raise_escaped_exception(std::current_exception(), std::source_location::current());
      spdlog::error("a run-time task ended by an unknown exception");
    }
  }
}

// An io_context's services are shut down (its queued handlers destroyed) by its destructor only;
// the member is protected, and reached here through a derived class.
struct ServiceShutdown : boost::asio::io_context {
  static void run(boost::asio::io_context& context) {
    void (boost::asio::execution_context::*const shutdown_services)() = &ServiceShutdown::shutdown;
    (context.*shutdown_services)();
  }
};

// A coroutine's frames are destroyed by one posted handler, which ends the whole stack at once;
// only a handler whose destructor posts to the other context adds a round.
constexpr int kShutdownRounds = 4;

void shut_down_services(boost::asio::io_context& context) {
  ServiceShutdown::run(context);
}

}  // namespace

std::size_t logical_processors() {
  // The machine's count says nothing of a process confined to some of its processors (a task
  // set, a container's cpuset): sized by it, such a process runs more threads and tools at once
  // than it has processors to run them.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t default_blocking_threads() {
  return 512;
}

Runtime::Runtime(RuntimeOptions options)
    : worker_count_(options.worker_threads ? options.worker_threads : logical_processors()),
      blocking_limit_(options.blocking_threads ? options.blocking_threads
                                               : default_blocking_threads()),
      workers_io_(static_cast<int>(worker_count_)),
      blocking_io_(static_cast<int>(blocking_limit_)) {
  workers_guard_.emplace(workers_io_.get_executor());
  blocking_guard_.emplace(blocking_io_.get_executor());
  workers_.reserve(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    workers_.emplace_back([this] {
      t_worker_of = this;
      set_current_thread_name("runtime-worker");
      serve(workers_io_);
    });
  }
}

Runtime::~Runtime() {
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr);
  workers_guard_.reset();
  blocking_guard_.reset();
  workers_io_.stop();
  blocking_io_.stop();
  for (auto& t : workers_)
    t.join();
  // A handler still running on a blocking thread may post more blocking work (a pool's reaper
  // timer does), which takes the mutex: join outside it, and start no thread from here on.
  std::vector<std::thread> blocking;
  {
    std::lock_guard lock(blocking_mutex_);
    stopping_ = true;
    blocking.swap(blocking_);
  }
  for (auto& t : blocking)
    t.join();
  // The handlers still queued in one context own objects bound to the other's services (a task
  // queued on the workers holds a pool whose timer lives on the blocking context): both contexts
  // drop their handlers before either destroys its services. Dropping a handler can queue more in
  // the other context (a coroutine left unfinished is destroyed by a handler posted to its own
  // executor), so the contexts take turns until such chains have run out.
  for (int round = 0; round < kShutdownRounds; ++round) {
    shut_down_services(workers_io_);
    shut_down_services(blocking_io_);
  }
}

boost::asio::any_io_executor Runtime::executor() {
  return workers_io_.get_executor();
}

void Runtime::post_blocking(std::function<void()> f) {
  // Count the task as busy until it ends, so that a burst of blocking work gets its own threads.
  const std::size_t busy = blocking_busy_.fetch_add(1) + 1;
  {
    std::lock_guard lock(blocking_mutex_);
    if (!stopping_ && busy > blocking_.size() && blocking_.size() < blocking_limit_)
      blocking_.emplace_back([this] {
        set_current_thread_name("runtime-blocking");
        serve(blocking_io_);
      });
  }
  boost::asio::post(blocking_io_, [this, f = std::move(f)] {
    struct Done {
      std::atomic<std::size_t>& busy;
      ~Done() { busy.fetch_sub(1); }
    } done{blocking_busy_};
    f();
  });
}

boost::asio::any_io_executor Runtime::blocking_executor() {
  {
    std::lock_guard lock(blocking_mutex_);
    const std::size_t wanted = std::min(kBlockingExecutorThreads, blocking_limit_);
    while (!stopping_ && blocking_.size() < wanted) {
      blocking_.emplace_back([this] {
        set_current_thread_name("runtime-blocking");
        serve(blocking_io_);
      });
    }
  }
  return BlockingExecutor(*this, blocking_io_);
}

std::size_t Runtime::blocking_threads_started() const {
  std::lock_guard lock(blocking_mutex_);
  return blocking_.size();
}

Runtime* Runtime::current() {
  return g_current.load();
}
void Runtime::enter() {
  g_current.store(this);
}

bool Runtime::on_worker_thread() const {
  return t_worker_of == this;
}

}  // namespace tw::runtime
