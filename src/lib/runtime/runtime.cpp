#include "lib/runtime/runtime.h"

#include "utils/thread_name.h"

#include <boost/asio/dispatch.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tw::runtime {
namespace {

std::atomic<Runtime*> g_current{nullptr};
thread_local const Runtime* t_worker_of = nullptr;

std::size_t logical_processors() {
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::size_t default_blocking_threads() {
  return std::max<std::size_t>(8, 2 * logical_processors());
}

Runtime::Runtime(RuntimeOptions options)
    : worker_count_(options.worker_threads ? options.worker_threads : logical_processors()),
      blocking_count_(options.blocking_threads ? options.blocking_threads
                                               : default_blocking_threads()),
      workers_(worker_count_),
      blocking_(blocking_count_) {
  // Mark every worker so that tests (and assertions) can tell a worker from the main thread.
  // Each worker picks exactly one marker task: the tasks wait until all are taken.
  auto remaining = std::make_shared<std::atomic<std::size_t>>(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i) {
    boost::asio::post(workers_, [this, remaining] {
      t_worker_of = this;
      set_current_thread_name("runtime-worker");
      remaining->fetch_sub(1);
      while (remaining->load() != 0)
        std::this_thread::yield();
    });
  }
  while (remaining->load() != 0)
    std::this_thread::yield();
}

Runtime::~Runtime() {
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr);
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

boost::asio::any_io_executor Runtime::executor() {
  return workers_.get_executor();
}
boost::asio::any_io_executor Runtime::blocking_executor() {
  return blocking_.get_executor();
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
