#include "lib/runtime/low_priority_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "utils/thread_name.h"

namespace tw::runtime {

LowPriorityThreads::LowPriorityThreads(std::size_t count, int nice, std::string name)
    : nice_(nice), name_(std::move(name)) {
  for (std::size_t i = 0; i < count; ++i)
    threads_.emplace_back([this] { serve(); });
}

LowPriorityThreads::~LowPriorityThreads() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

void LowPriorityThreads::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void LowPriorityThreads::post_all(std::vector<std::function<void()>> tasks) {
  if (tasks.empty()) return;
  const std::size_t tasks_count = tasks.size();
  {
    std::lock_guard lock(mutex_);
    for (std::function<void()>& task : tasks)
      tasks_.push_back(std::move(task));
  }
  if (tasks_count == 1) {
    wake_.notify_one();
  } else {
    wake_.notify_all();
  }
}

void LowPriorityThreads::serve() {
  // A failure leaves the thread at the priority it had: its work is then only not kept out of
  // the way of the rest. A thread already nicer keeps its niceness: with the right to lower it
  // (root), setting it would put these threads ahead of the rest of a niced program.
  const auto tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (errno != 0 || current < nice_) (void)::setpriority(PRIO_PROCESS, tid, nice_);
  set_current_thread_name(name_);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace tw::runtime
