// Threads of lowered scheduling priority for work nothing waits for: they take what the machine
// has spare beside the tasks of the run time and the tools the jobs run. Tasks run in the order
// they were posted, each on whichever thread is free; the destructor drops the tasks not begun and
// joins the threads after the ones running have returned.
//
//   LowPriorityThreads threads(6, 10, "ahead-checks");
//   threads.post([files] { check(files); });
//   threads.post_all(std::move(parts));   // several tasks at one hold of the queue
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::runtime {

class LowPriorityThreads {
 public:
  // `nice`: the threads' niceness (higher is lower priority), which a refusal of the system leaves
  // as it was; `name`: each thread's name.
  LowPriorityThreads(std::size_t count, int nice, std::string name);
  ~LowPriorityThreads();
  LowPriorityThreads(const LowPriorityThreads&) = delete;
  LowPriorityThreads& operator=(const LowPriorityThreads&) = delete;

  void post(std::function<void()> task);
  // The tasks in their order, queued at one hold of the queue's lock, then every thread woken at
  // once. Posted one by one, each task took the lock again and woke a thread of its own, and on a
  // loaded machine the poster lost its core to those threads or waited for one holding the lock:
  // milliseconds at every post of a scheduling run, though nothing of the poster is low priority.
  void post_all(std::vector<std::function<void()>> tasks);

 private:
  void serve();

  int nice_;
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tw::runtime
