#include "lib/runtime/runtime.h"

#include "features/analytics/report.h"
#include "lib/runtime/abortable.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/ends_within.h"
#include "lib/runtime/spawn_reported.h"

#include "utils/panic_hook.h"
#include "utils/thread_name.h"

#include <sched.h>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tw::runtime {
namespace {

namespace asio = boost::asio;

// The processors counted are those the process may run on, not the machine's: a run time started
// under a narrower affinity has one worker per processor of it.
TEST(RuntimeTest, DefaultsToOneWorkerPerLogicalProcessor) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  {
    Runtime rt;
    EXPECT_EQ(rt.worker_count(), static_cast<std::size_t>(CPU_COUNT(&allowed)));
    EXPECT_GT(rt.blocking_thread_limit(), 0u);
    EXPECT_EQ(rt.blocking_threads_started(), 0u);  // started on demand
  }
  int first = 0;
  while (!CPU_ISSET(first, &allowed))
    ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t confined = logical_processors();
  const std::size_t workers = Runtime().worker_count();
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(confined, 1u);
  EXPECT_EQ(workers, 1u);
}

// With a single worker, a task spawned while the starting thread is still busy makes progress on
// that worker, not on the starting thread.
TEST(RuntimeTest, SpawnedTaskProgressesOnWorkerWhileStarterIsBusy) {
  Runtime rt({.worker_threads = 1});
  EXPECT_EQ(rt.worker_count(), 1u);
  std::promise<std::thread::id> ran_on;
  asio::post(rt.executor(), [&] { ran_on.set_value(std::this_thread::get_id()); });
  // The starter does not yield to the run time; the task still finishes.
  auto id = ran_on.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_FALSE(rt.on_worker_thread());
}

TEST(RuntimeTest, WorkersAreMarkedAndNamed) {
  Runtime rt({.worker_threads = 3});
  std::set<std::thread::id> ids;
  std::mutex m;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 30; ++i) {
    done.push_back(asio::post(rt.executor(), asio::use_future([&] {
                                EXPECT_TRUE(rt.on_worker_thread());
                                EXPECT_EQ(current_thread_name(), "runtime-worker");
                                std::lock_guard lock(m);
                                ids.insert(std::this_thread::get_id());
                              })));
  }
  for (auto& f : done)
    f.get();
  EXPECT_LE(ids.size(), 3u);
}

asio::awaitable<Result<int>> blocking_sum(Runtime& rt) {
  TW_CO_ASSIGN_OR_RETURN(int a, co_await run_blocking(rt.blocking_executor(), [&] {
                           EXPECT_FALSE(rt.on_worker_thread());
                           return 40;
                         }));
  EXPECT_TRUE(rt.on_worker_thread());  // resumed on the worker pool
  co_return a + 2;
}

asio::awaitable<Result<int>> blocking_throw(Runtime& rt) {
  co_return co_await run_blocking(
      rt.blocking_executor(), []() -> int { throw std::runtime_error("disk gone"); },
      "test-read-task-failed");
}

asio::awaitable<Result<void>> blocking_failure(Runtime& rt) {
  TW_CO_RETURN_IF_ERROR(
      co_await run_blocking(rt.blocking_executor(), []() -> Result<void> { return fail("gone"); }),
      "test-step");
  co_return Result<void>{};
}

TEST(RuntimeTest, RunBlockingGivesValuesAndTurnsExceptionsIntoErrorsUnderTheKey) {
  Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  EXPECT_EQ(block_on(rt.executor(), blocking_sum(rt)), 42);
  auto thrown = block_on(rt.executor(), blocking_throw(rt));
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().chain(), std::vector<std::string>{"test-read-task-failed"});
  auto failed = block_on(rt.executor(), blocking_failure(rt));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "test-step: gone");
  // The blocking threads that saw the exception still serve.
  EXPECT_EQ(block_on(rt.executor(), blocking_sum(rt)), 42);
}

// A body that owns its captures: each capture is destroyed exactly once, however the body travels
// to the pool and back.
asio::awaitable<Result<std::size_t>> blocking_owning(Runtime& rt, std::shared_ptr<int> token) {
  auto body = [text = std::string(200, 'x'), token, values = std::vector<int>(50, 1)] {
    return text.size() + values.size() + static_cast<std::size_t>(*token);
  };
  co_return co_await run_blocking(rt.blocking_executor(), std::move(body),
                                  "test-owning-task-failed");
}

TEST(RuntimeTest, RunBlockingDestroysABodysOwnCapturesOnce) {
  Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  auto token = std::make_shared<int>(3);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(block_on(rt.executor(), blocking_owning(rt, token)), 253u);
  EXPECT_EQ(token.use_count(), 1);
}

asio::awaitable<std::unique_ptr<int>> owned_value(int v, bool throws) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (throws) throw std::runtime_error("value broke");
  co_return std::make_unique<int>(v);
}

asio::awaitable<void> no_value(bool& ran, bool throws) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (throws) throw std::runtime_error("void broke");
  ran = true;
}

// Each way of naming where the task runs: none (a private context on the calling thread), an
// executor, and execution contexts run elsewhere. A move-only result comes back, and an exception
// of a task with or without a result reaches the caller.
TEST(RuntimeTest, BlockOnHandsBackResultsAndExceptionsWhereverTheTaskRuns) {
  Runtime rt({.worker_threads = 2});
  asio::thread_pool pool(1);
  asio::io_context elsewhere;
  auto keep_running = asio::make_work_guard(elsewhere);
  std::thread elsewhere_thread([&] { elsewhere.run(); });
  const std::vector<std::pair<std::string, std::function<std::unique_ptr<int>(bool)>>> ways = {
      {"own context", [](bool t) { return block_on(owned_value(1, t)); }},
      {"executor", [&](bool t) { return block_on(rt.executor(), owned_value(1, t)); }},
      {"thread pool", [&](bool t) { return block_on(pool, owned_value(1, t)); }},
      {"io_context", [&](bool t) { return block_on(elsewhere, owned_value(1, t)); }},
  };
  for (const auto& [name, run] : ways) {
    SCOPED_TRACE(name);
    auto value = run(false);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 1);
    EXPECT_THROW(run(true), std::runtime_error);
  }
  bool ran = false;
  block_on(no_value(ran, false));
  EXPECT_TRUE(ran);
  ran = false;
  block_on(pool, no_value(ran, false));
  EXPECT_TRUE(ran);
  EXPECT_THROW(block_on(no_value(ran, true)), std::runtime_error);
  EXPECT_THROW(block_on(rt.executor(), no_value(ran, true)), std::runtime_error);
  keep_running.reset();
  elsewhere_thread.join();
  pool.join();
}

// A result after `wait`, or an exception; `ended` is set as the task's frame goes.
asio::awaitable<std::unique_ptr<int>> value_after(std::chrono::steady_clock::duration wait,
                                                  bool throws, bool& ended) {
  struct Ended {
    bool& ended;
    ~Ended() { ended = true; }
  } mark{ended};
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
  if (throws) throw std::runtime_error("task broke");
  co_return std::make_unique<int>(7);
}

// Each race runs on a private context that ends only once nothing waits: a loser left running
// (an hour's timer) would hang the test.
TEST(RuntimeTest, EndsWithinHandsBackTheFirstToEndWithTheLoserEnded) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::chrono::steady_clock::duration task;
    bool throws;
    std::chrono::steady_clock::duration limit;
    bool won;
  };
  const Case cases[] = {
      {"the task first", milliseconds(0), false, hours(1), true},
      {"the timer first", hours(1), false, milliseconds(1), false},
      {"a failed task does not win", milliseconds(0), true, milliseconds(1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ended = false;
    bool ended_at_return = false;
    std::optional<std::unique_ptr<int>> out;
    auto race = [&]() -> asio::awaitable<bool> {
      auto bounded = ends_within(value_after(c.task, c.throws, ended), out, c.limit);
      const bool won = co_await std::move(bounded);
      ended_at_return = ended;
      co_return won;
    };
    EXPECT_EQ(block_on(race()), c.won);
    EXPECT_TRUE(ended_at_return);
    EXPECT_EQ(out.has_value(), c.won);
    if (c.won && out) EXPECT_EQ(**out, 7);
  }
}

asio::awaitable<void> throwing_task(std::promise<void>& started) {
  started.set_value();
  throw std::runtime_error("task broke");
  co_return;
}

TEST(RuntimeTest, AnExceptionEscapingASpawnedTaskIsReportedOnceUnderItsKey) {
  features::analytics::ScopedRecordingReports reports;
  Runtime rt({.worker_threads = 1});
  std::promise<void> started;
  spawn_reported(rt.executor(), throwing_task(started), "test-task-failed");
  started.get_future().get();
  // The report is made at the task's edge, after the throw: wait for it, bounded.
  for (int i = 0; i < 5000 && reports.keys().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The single worker goes on: a later task on it still runs.
  std::promise<void> later;
  asio::post(rt.executor(), [&] { later.set_value(); });
  later.get_future().get();
  ASSERT_EQ(reports.keys(), std::vector<std::string>{"test-task-failed"});
  EXPECT_EQ(reports.reports()[0].causes, std::vector<std::string>{"task broke"});
}

asio::awaitable<int> valued_task(std::shared_ptr<int> token, bool throws,
                                 std::promise<void>& ended) {
  struct Signal {
    std::promise<void>& ended;
    ~Signal() { ended.set_value(); }
  } signal{ended};
  if (throws) throw std::runtime_error("valued task broke");
  co_return *token;
}

// A task with a result is spawned as one without: its exception is reported, and what it and its
// result held is let go once it ends.
TEST(RuntimeTest, ASpawnedTaskWithAResultIsReportedOnFailureAndLetGoOnSuccess) {
  features::analytics::ScopedRecordingReports reports;
  Runtime rt({.worker_threads = 1});
  auto token = std::make_shared<int>(5);
  std::promise<void> first_ended;
  spawn_reported(rt.executor(), valued_task(token, false, first_ended), "test-valued-ok");
  first_ended.get_future().get();
  std::promise<void> second_ended;
  spawn_reported(rt.executor(), valued_task(token, true, second_ended), "test-valued-failed");
  second_ended.get_future().get();
  for (int i = 0; i < 5000 && (reports.keys().empty() || token.use_count() > 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(reports.keys(), std::vector<std::string>{"test-valued-failed"});
  EXPECT_EQ(token.use_count(), 1);
}

TEST(RuntimeTest, AHandlerThatThrowsRaisesThePanicHookAndItsWorkerGoesOn) {
  std::promise<std::optional<std::string>> seen;
  const PanicHookFn previous = take_panic_hook();
  set_panic_hook([&](const PanicInfo& info) { seen.set_value(info.message); });
  {
    Runtime rt({.worker_threads = 1});
    asio::post(rt.executor(), [] { throw std::runtime_error("handler broke"); });
    EXPECT_EQ(seen.get_future().get(), "handler broke");
    std::promise<void> later;
    asio::post(rt.executor(), [&] { later.set_value(); });
    later.get_future().get();
  }
  set_panic_hook(previous);
}

// An aborted task ends at its wait, does nothing after it and is not reported; a task that
// throws for another reason is, as a spawned one is.
TEST(RuntimeTest, AnAbortedTaskEndsAtItsWaitUnreported) {
  features::analytics::ScopedRecordingReports reports;
  Runtime rt({.worker_threads = 2});
  auto waiting = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<bool>>();
  auto after_wait = std::make_shared<std::atomic<bool>>(false);
  auto task = [](std::shared_ptr<std::promise<void>> waiting,
                 std::shared_ptr<std::promise<bool>> ended,
                 std::shared_ptr<std::atomic<bool>> after) -> asio::awaitable<void> {
    struct Guard {
      std::shared_ptr<std::promise<bool>> ended;
      std::shared_ptr<std::atomic<bool>> after;
      ~Guard() { ended->set_value(after->load()); }
    } guard{ended, after};
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    waiting->set_value();
    co_await timer.async_wait(asio::use_awaitable);
    after->store(true);
  };
  AbortHandle handle = spawn_abortable(rt.executor(), task(waiting, ended, after_wait), "t");
  waiting->get_future().get();
  EXPECT_FALSE(handle.abort_requested());
  handle.abort();
  auto done = ended->get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_TRUE(handle.abort_requested());
  handle.abort();  // once more, after the end: nothing happens

  std::promise<void> started;
  spawn_abortable(rt.executor(), throwing_task(started), "test-abortable-failed");
  started.get_future().get();
  for (int i = 0; i < 5000 && reports.keys().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(reports.keys(), std::vector<std::string>{"test-abortable-failed"});
}

// Blocking work that waits on other blocking work still finishes: a busy pool starts a thread.
TEST(RuntimeTest, BusyBlockingThreadsMakeThePoolGrowUpToItsLimit) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 3});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<std::future<void>> done;
  for (int i = 0; i < 2; ++i) {
    auto p = std::make_shared<std::promise<void>>();
    done.push_back(p->get_future());
    rt.post_blocking([released, p] {
      released.wait();
      p->set_value();
    });
  }
  std::promise<void> third;
  rt.post_blocking([&] { third.set_value(); });
  third.get_future().get();  // runs although two threads are held
  release.set_value();
  for (auto& f : done)
    f.get();
  EXPECT_EQ(rt.blocking_threads_started(), 3u);
  for (int i = 0; i < 10; ++i)
    rt.post_blocking([] {});
  EXPECT_LE(rt.blocking_threads_started(), 3u);
}

TEST(RuntimeTest, TheBlockingExecutorRunsWorkOnBlockingThreadsOffTheWorkers) {
  Runtime rt({.worker_threads = 1, .blocking_threads = 8});
  auto blocking = rt.blocking_executor();
  EXPECT_EQ(rt.blocking_threads_started(), Runtime::kBlockingExecutorThreads);
  std::promise<std::pair<std::string, bool>> where;
  asio::post(blocking, [&] { where.set_value({current_thread_name(), rt.on_worker_thread()}); });
  const auto [name, on_worker] = where.get_future().get();
  EXPECT_EQ(name, "runtime-blocking");
  EXPECT_FALSE(on_worker);
}

// A blocking handler that posts more blocking work while the run time is being destroyed (as a
// database pool's reaper timer does) must not deadlock the destructor that joins it.
TEST(RuntimeTest, EndingWhileABlockingTaskPostsMoreBlockingWorkDoesNotHang) {
  auto ended = std::make_shared<std::promise<void>>();
  auto ended_future = ended->get_future();
  std::thread([ended] {
    {
      Runtime rt(RuntimeOptions{.worker_threads = 1, .blocking_threads = 2});
      std::promise<void> started;
      auto started_future = started.get_future();
      rt.post_blocking([&rt, &started] {
        started.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rt.post_blocking([] {});
      });
      started_future.wait();
    }
    ended->set_value();
  }).detach();
  ASSERT_EQ(ended_future.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the run time's destructor hung";
}

TEST(RuntimeTest, CurrentIsTheEnteredRuntimeUntilItEnds) {
  {
    Runtime rt({.worker_threads = 1});
    rt.enter();
    EXPECT_EQ(Runtime::current(), &rt);
  }
  EXPECT_EQ(Runtime::current(), nullptr);
}

}  // namespace
}  // namespace tw::runtime
