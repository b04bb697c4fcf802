#include "lib/runtime/low_priority_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "utils/thread_name.h"

namespace tw::runtime {
namespace {

// Every posted task runs on one of the threads, at the lowered priority and under the given name,
// and several run side by side.
TEST(LowPriorityThreadsTest, TasksRunSideBySideOnThreadsOfLowerPriority) {
  const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::set<int> priorities;
  std::set<std::string> names;
  std::atomic<int> waiting{0};
  std::promise<void> all_in;
  constexpr int kTasks = 3;
  {
    LowPriorityThreads pool(kTasks, 5, "low-test");
    for (int i = 0; i < kTasks; ++i) {
      pool.post([&] {
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
          priorities.insert(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
          names.insert(current_thread_name());
        }
        // Each task holds its thread until all are in: only threads running side by side end.
        if (++waiting == kTasks) all_in.set_value();
        while (waiting.load() < kTasks)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    }
    ASSERT_EQ(all_in.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(kTasks));
  // The niceness is set, not added; a process already nicer keeps its own (lowering it is refused).
  EXPECT_EQ(priorities, std::set<int>{std::max(before, 5)});
  EXPECT_EQ(names, std::set<std::string>{"low-test"});
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
}

// The destructor returns only once the running task has.
TEST(LowPriorityThreadsTest, DestructionWaitsForTheRunningTask) {
  std::atomic<bool> started{false}, finished{false};
  {
    LowPriorityThreads pool(1, 0, "low-test");
    pool.post([&] {
      started = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
    while (!started)
      std::this_thread::yield();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tw::runtime
