#include "lib/runtime/low_priority_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "utils/thread_name.h"

namespace tw::runtime {
namespace {

enum class Posting { one_by_one, at_once };

// Every posted task runs on one of the threads, at the lowered priority and under the given name,
// and several run side by side, whether posted one by one or as one batch (whose one wake-up must
// still reach every thread).
TEST(LowPriorityThreadsTest, TasksRunSideBySideOnThreadsOfLowerPriority) {
  for (const Posting posting : {Posting::one_by_one, Posting::at_once}) {
    SCOPED_TRACE(posting == Posting::at_once ? "at once" : "one by one");
    const int before = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::set<int> priorities;
    std::set<std::string> names;
    std::atomic<int> waiting{0};
    std::promise<void> all_in;
    constexpr int kTasks = 3;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    {
      LowPriorityThreads pool(kTasks, 5, "low-test");
      auto task = [&] {
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
          priorities.insert(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
          names.insert(current_thread_name());
        }
        // Each task holds its thread until all are in: only threads running side by side end.
        if (++waiting == kTasks) all_in.set_value();
        while (waiting.load() < kTasks && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      };
      // The threads are asleep before the tasks come, so that a batch finds none of them awake.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (posting == Posting::one_by_one) {
        for (int i = 0; i < kTasks; ++i)
          pool.post(task);
      } else {
        pool.post_all(std::vector<std::function<void()>>(kTasks, task));
      }
      ASSERT_EQ(all_in.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(kTasks));
    // The niceness is set, not added; a process already nicer keeps its own, also where lowering
    // it would be allowed (run niced as root, the test catches a thread made less nice).
    EXPECT_EQ(priorities, std::set<int>{std::max(before, 5)});
    EXPECT_EQ(names, std::set<std::string>{"low-test"});
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), before);
  }
}

// A batch keeps its order among the tasks posted before and after it.
TEST(LowPriorityThreadsTest, ABatchRunsInItsOrderBetweenTheTasksAroundIt) {
  std::vector<int> ran;
  {
    LowPriorityThreads pool(1, 0, "low-test");
    pool.post([&] { ran.push_back(0); });
    std::vector<std::function<void()>> batch;
    for (int i = 1; i <= 3; ++i)
      batch.emplace_back([&ran, i] { ran.push_back(i); });
    pool.post_all(std::move(batch));
    pool.post_all({});
    pool.post([&] { ran.push_back(4); });
    std::promise<void> done;
    pool.post([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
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
