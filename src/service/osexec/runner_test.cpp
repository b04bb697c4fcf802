#include "service/osexec/runner.h"

#include "lib/runtime/block_on.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>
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
  const auto t0 = Clock::now();
  auto s = start({"grandchild:400", "exit:0"});
  auto items = drain(s.output);
  EXPECT_GE(Clock::now() - t0, 350ms);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], ExecutorOutput(ExecutorExit{ExitCode{0}, false}));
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

TEST(ExitCodeTest, ThirtyTwoBitCodesAreTakenAsSigned) {
  EXPECT_EQ(exit_code_as_signed(0xFFFFFFFFu), -1);
  EXPECT_EQ(exit_code_as_signed(0x80000000u), INT32_MIN);
  EXPECT_EQ(exit_code_as_signed(255u), 255);
}

}  // namespace
}  // namespace tw::service::osexec
