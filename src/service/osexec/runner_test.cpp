#include "service/osexec/runner.h"

#include "lib/runtime/block_on.h"
#include "service/osexec/child_process.h"
#include "service/osexec/pipe_reader.h"
#include "support/test_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

namespace tw::service::osexec {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTool = tw::testing::test_tool_path();

class RunnerTest : public ::testing::Test {
 protected:
  StartedCommand start(std::vector<std::string> args) {
    auto started = executor_start_command(pool_.get_executor(), kTool, std::move(args));
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().full_text());
    return std::move(*started);
  }

  // Every item until the channel closes.
  std::vector<ExecutorOutput> drain(Receiver<ExecutorOutput>& rx) {
    return tw::runtime::block_on(pool_.get_executor(),
                                 [&]() -> asio::awaitable<std::vector<ExecutorOutput>> {
                                   std::vector<ExecutorOutput> items;
                                   while (auto item = co_await rx.async_receive())
                                     items.push_back(std::move(*item));
                                   co_return items;
                                 }());
  }

  std::vector<ExecutorOutput> drain_all(StartedCommand started) { return drain(started.output); }

  // Every item until the channel closes, taken a batch at a time, as the program's readers do.
  std::vector<std::vector<ExecutorOutput>> drain_batches(Receiver<ExecutorOutput>& rx) {
    return tw::runtime::block_on(
        pool_.get_executor(), [&]() -> asio::awaitable<std::vector<std::vector<ExecutorOutput>>> {
          std::vector<std::vector<ExecutorOutput>> batches;
          std::vector<ExecutorOutput> items;
          while (co_await rx.async_receive_all(items))
            batches.push_back(std::move(items));
          co_return batches;
        }());
  }

  std::optional<ExecutorOutput> next(Receiver<ExecutorOutput>& rx) {
    return tw::runtime::block_on(pool_.get_executor(), rx.async_receive());
  }

  void kill(const KillRequestSender& tx) {
    tw::runtime::block_on(pool_.get_executor(), process_send_kill(tx));
  }

  asio::thread_pool pool_{4};
};

std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          (name + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(Clock::now().time_since_epoch().count())))
      .string();
}

int read_pid(const std::string& path) {
  // The file may exist before the tool has written its number.
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    int pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST_F(RunnerTest, MissingProgramFailsWithItsNameAndStartsNothing) {
  auto started = executor_start_command(pool_.get_executor(), "/no/such/tool", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().full_text(),
            "executor-start-command-failed: /no/such/tool: No such file or directory (os error 2)");
}

TEST_F(RunnerTest, SilentExitGivesExactlyOneExitItem) {
  auto s = start({"exit:3"});
  auto items = drain(s.output);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], ExecutorOutput(ExecutorExit{ExitCode{3}, false}));
}

TEST_F(RunnerTest, LinesOfBothStreamsInTheirOrderThenTheExitLast) {
  auto s = start({"lines:10:o", "errlines:10:e", "exit:0"});
  auto items = drain(s.output);
  ASSERT_EQ(items.size(), 21u);
  EXPECT_EQ(items.back(), ExecutorOutput(ExecutorExit{ExitCode{0}, false}));
  int next_out = 0, next_err = 0;
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (auto* o = std::get_if<ExecutorStdout>(&items[i])) {
      EXPECT_EQ(o->line, "o" + std::to_string(next_out++));
    } else {
      EXPECT_EQ(std::get<ExecutorStderr>(items[i]).line, "e" + std::to_string(next_err++));
    }
  }
  EXPECT_EQ(next_out, 10);
  EXPECT_EQ(next_err, 10);
}

TEST_F(RunnerTest, ALineComesAtOnceWhileTheToolWorksOn) {
  // The break is the last byte the tool wrote for five seconds.
  for (const char* script : {"echo started; sleep 5", "printf 'started\\r'; sleep 5"}) {
    auto started = executor_start_command(pool_.get_executor(), "/bin/sh", {"-c", script});
    ASSERT_TRUE(started) << started.error().full_text();
    const auto t0 = Clock::now();
    EXPECT_EQ(next(started->output), ExecutorOutput(ExecutorStdout{"started"})) << script;
    EXPECT_LT(Clock::now() - t0, 2s) << script;
    kill(started->kill);
    EXPECT_EQ(drain(started->output),
              (std::vector<ExecutorOutput>{ExecutorExit{ExitCode{1}, true}}))
        << script;
  }
}

TEST_F(RunnerTest, KillRequestAndReleasingEveryKillSenderBothEndTheProcess) {
  for (bool by_request : {true, false}) {
    auto s = start({"out:before\\n_", "hang"});
    ASSERT_EQ(next(s.output), ExecutorOutput(ExecutorStdout{"before"}));
    if (by_request) {
      auto clone = s.kill;
      kill(clone);
    } else {
      auto clone = std::move(s.kill);
    }
    // The unfinished line written before the kill still comes, then the exit.
    EXPECT_EQ(drain(s.output),
              (std::vector<ExecutorOutput>{ExecutorStdout{"_"}, ExecutorExit{ExitCode{1}, true}}))
        << by_request;
  }
}

TEST_F(RunnerTest, KillEndsTheToolsTheProcessStartedToo) {
  // The grandchild holds the pipes for a minute: without a group kill the exit never comes.
  auto s = start({"grandchild:60000", "out:ready\\n_", "hang"});
  ASSERT_EQ(next(s.output), ExecutorOutput(ExecutorStdout{"ready"}));
  const auto t0 = Clock::now();
  kill(s.kill);
  auto rest = drain(s.output);
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_EQ(rest,
            (std::vector<ExecutorOutput>{ExecutorStdout{"_"}, ExecutorExit{ExitCode{1}, true}}));
}

TEST_F(RunnerTest, ExitWaitsForAGrandchildHoldingThePipes) {
  // Within the time the pipes get after the exit, the exit waits for them to close.
  const auto t0 = Clock::now();
  auto s = start({"grandchild:150", "exit:0"});
  auto items = drain(s.output);
  EXPECT_GE(Clock::now() - t0, 100ms);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], ExecutorOutput(ExecutorExit{ExitCode{0}, false}));
}

TEST_F(RunnerTest, ADescendantOutsideTheGroupHoldsTheExitAQuarterSecondAtMost) {
  // The descendant left the process group, so no kill reaches it, and keeps the pipes for 5 s.
  struct Case {
    bool kill;
    ExecutorExit exit;
  };
  const Case cases[] = {{true, {ExitCode{1}, true}}, {false, {ExitCode{7}, false}}};
  for (const auto& c : cases) {
    // A line whose break ends a read waits for the next byte, hence the "_" after "ready".
    std::vector<std::string> args = {"lines:300:o", "escape:5000", "out:ready\\n_"};
    args.push_back(c.kill ? "hang" : "exit:7");
    auto s = start(args);
    std::vector<ExecutorOutput> expected;
    for (int i = 0; i < 300; ++i)
      expected.push_back(ExecutorStdout{"o" + std::to_string(i)});
    expected.push_back(ExecutorStdout{"ready"});
    std::vector<ExecutorOutput> items;
    while (items.size() < expected.size()) {
      auto item = next(s.output);
      ASSERT_TRUE(item) << c.kill;
      items.push_back(std::move(*item));
    }
    const auto t0 = Clock::now();
    if (c.kill) kill(s.kill);
    auto rest = drain(s.output);
    // The quarter second's grace with room for a loaded machine, far below the descendant's 5 s.
    EXPECT_LT(Clock::now() - t0, 2s) << c.kill;
    EXPECT_EQ(items, expected) << c.kill;
    EXPECT_EQ(rest, (std::vector<ExecutorOutput>{ExecutorStdout{"_"}, c.exit})) << c.kill;
  }
}

TEST_F(RunnerTest, BatchedFormGivesTheSameLinesInTheSameOrder) {
  // Lines of every break kind, lines that span reads, a repaired line, and both streams.
  const std::vector<std::vector<std::string>> runs = {
      {"mixed:300000"},
      {"out:a\\xffb\\r\\nc", "errlines:2000:e", "lines:2000:o", "exit:2"},
      {"fixed:200000:70000"},
  };
  for (const auto& args : runs) {
    auto items = drain_all(start(args));
    auto batched = executor_start_command_batched(pool_.get_executor(), kTool, args);
    ASSERT_TRUE(batched);
    // Every batch is kept to the end: its views must stay valid while later blocks are read.
    auto batches = tw::runtime::block_on(pool_.get_executor(),
                                         [&]() -> asio::awaitable<std::vector<ExecutorBatch>> {
                                           std::vector<ExecutorBatch> all;
                                           while (auto b = co_await batched->output.async_receive())
                                             all.push_back(std::move(*b));
                                           co_return all;
                                         }());
    std::vector<ExecutorOutput> flattened;
    for (const auto& b : batches) {
      if (const auto* exit = std::get_if<ExecutorExit>(&b)) {
        flattened.push_back(*exit);
        continue;
      }
      const auto& lines = std::get<ExecutorLines>(b);
      for (std::string_view line : lines.lines) {
        if (lines.is_stdout) {
          flattened.push_back(ExecutorStdout{std::string(line)});
        } else {
          flattened.push_back(ExecutorStderr{std::string(line)});
        }
      }
    }
    // Each stream in its own order, the exit last.
    auto of_kind = [](const std::vector<ExecutorOutput>& all, std::size_t kind) {
      std::vector<ExecutorOutput> out;
      for (const auto& i : all)
        if (i.index() == kind) out.push_back(i);
      return out;
    };
    for (std::size_t kind : {0u, 1u}) {
      EXPECT_EQ(of_kind(flattened, kind), of_kind(items, kind)) << args[0];
    }
    ASSERT_FALSE(flattened.empty());
    EXPECT_EQ(flattened.back(), items.back()) << args[0];
    EXPECT_EQ(of_kind(flattened, 2).size(), 1u);
  }
}

TEST_F(RunnerTest, TakingEveryHeldItemAtOnceKeepsEachStreamsOrderAndTheExitLast) {
  // Streams that interleave, reads that end inside a line, and a last line without a break.
  const std::vector<std::vector<std::string>> runs = {
      {"lines:3000:o", "errlines:3000:e", "lines:3000:p", "out:last", "exit:2"},
      {"mixed:300000", "err:tail"},
  };
  for (const auto& args : runs) {
    auto items = drain_all(start(args));
    auto taken = start(args);
    std::vector<ExecutorOutput> flattened;
    for (auto& batch : drain_batches(taken.output)) {
      EXPECT_FALSE(batch.empty()) << args[0];
      for (auto& item : batch)
        flattened.push_back(std::move(item));
    }
    for (std::size_t kind : {0u, 1u}) {
      std::vector<ExecutorOutput> a, b;
      std::ranges::copy_if(flattened, std::back_inserter(a),
                           [&](const auto& i) { return i.index() == kind; });
      std::ranges::copy_if(items, std::back_inserter(b),
                           [&](const auto& i) { return i.index() == kind; });
      EXPECT_EQ(a, b) << args[0] << " stream " << kind;
    }
    ASSERT_EQ(flattened.size(), items.size()) << args[0];
    EXPECT_EQ(flattened.back(), items.back()) << args[0];
  }
}

TEST_F(RunnerTest, TakingEveryHeldItemAtOnceGivesALineWhileTheToolWorksOn) {
  for (const char* script : {"echo started; sleep 5", "printf 'started\\r'; sleep 5"}) {
    auto started = executor_start_command(pool_.get_executor(), "/bin/sh", {"-c", script});
    ASSERT_TRUE(started) << started.error().full_text();
    const auto t0 = Clock::now();
    std::vector<ExecutorOutput> first;
    EXPECT_TRUE(
        tw::runtime::block_on(pool_.get_executor(), started->output.async_receive_all(first)));
    EXPECT_LT(Clock::now() - t0, 2s) << script;
    EXPECT_EQ(first, (std::vector<ExecutorOutput>{ExecutorStdout{"started"}})) << script;
    kill(started->kill);
    EXPECT_EQ(drain(started->output),
              (std::vector<ExecutorOutput>{ExecutorExit{ExitCode{1}, true}}))
        << script;
  }
}

TEST_F(RunnerTest, OverlappingChildrenDoNotWaitForEachOther) {
  // Started from two threads at once: neither may inherit the other's pipes.
  std::optional<StartedCommand> slow, fast;
  std::thread a([&] { slow = start({"sleep:2000"}); });
  std::thread b([&] { fast = start({"exit:0"}); });
  a.join();
  b.join();
  const auto t0 = Clock::now();
  auto items = drain(fast->output);
  EXPECT_LT(Clock::now() - t0, 1500ms);
  EXPECT_EQ(items.back(), ExecutorOutput(ExecutorExit{ExitCode{0}, false}));
  kill(slow->kill);
  drain(slow->output);
}

TEST_F(RunnerTest, KillAfterTheExitIsKnownChangesNothingAndReturns) {
  auto s = start({"exit:4"});
  auto items = drain(s.output);
  ASSERT_EQ(items.size(), 1u);
  const auto t0 = Clock::now();
  kill(s.kill);
  kill(s.kill);
  kill(s.kill);  // the waiter has ended: every request returns at once
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_EQ(items[0], ExecutorOutput(ExecutorExit{ExitCode{4}, false}));
}

TEST_F(RunnerTest, ReleasingTheReceiverLeavesTheProcessRunningToItsEnd) {
  const std::string done = temp_path("tw-runner-done");
  // After the release the tool writes far more than a pipe holds; it must neither stall nor
  // die of a broken pipe, and reaches its last step.
  auto s = start({"out:first\\n_", "sleep:100", "lines:50000:x", "pidfile:" + done});
  ASSERT_EQ(next(s.output), ExecutorOutput(ExecutorStdout{"first"}));
  { auto gone = std::move(s.output); }
  EXPECT_GT(read_pid(done), 0);
  std::filesystem::remove(done);
}

// Under load the reactor has reported a child's pidfd ready while the child still ran. A watched
// pipe made readable by the test stands in for that report here.
TEST(ExitWaitTest, ReadinessBeforeTheChildsEndKeepsTheWaitGoingUntilItEnds) {
  asio::thread_pool pool(1);
  auto child = spawn_child(kTool, {"sleep:20000"});
  ASSERT_TRUE(child) << child.error().full_text();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  asio::posix::stream_descriptor watched(pool.get_executor(), fds[0]);
  auto ended = asio::co_spawn(pool, wait_for_end(watched, *child), asio::use_future);

  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout);

  ASSERT_TRUE(kill_group(*child));
  pollfd gone{child->pidfd, POLLIN, 0};
  ASSERT_EQ(::poll(&gone, 1, 10'000), 1);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  const auto status = ended.get();
  ASSERT_TRUE(status) << status.error().full_text();
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->value, SIGKILL);

  reap(*child);
  ::close(child->stdout_fd);
  ::close(child->stderr_fd);
  ::close(fds[1]);
}

TEST(ExitCodeTest, ThirtyTwoBitCodesAreTakenAsSigned) {
  EXPECT_EQ(exit_code_as_signed(0xFFFFFFFFu), -1);
  EXPECT_EQ(exit_code_as_signed(0x80000000u), INT32_MIN);
  EXPECT_EQ(exit_code_as_signed(255u), 255);
}

}  // namespace
}  // namespace tw::service::osexec
