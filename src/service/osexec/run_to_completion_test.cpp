/*
 * Runs real child processes through `executor_execute_command` and compares exit code, captured
 * text, error text and elapsed time with what its contract promises. The fixture turns the
 * coroutine into a blocking call on its own thread pool, and the steps a child performs are
 * spelled in its arguments, such as "out:x" or "exit:2". Time checks take their start before the
 * call, so process start-up counts towards them. The last test starts no process and checks only
 * the debug text of a result.
 */
#include "service/osexec/run_to_completion.h"

#include "lib/runtime/block_on.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tw::service::osexec {
namespace run_to_completion_test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTool = tw::testing::test_tool_path();

class RunToCompletionTest : public ::testing::Test {
 protected:
  Result<SimpleCommandOutput> run(std::vector<std::string> args, ExecuteOptions options = {},
                                  std::string program = kTool) {
    return tw::runtime::block_on(pool_.get_executor(),
                                 executor_execute_command(program, std::move(args), options));
  }
  asio::thread_pool pool_{4};
};

TEST_F(RunToCompletionTest, CollectsBothStreamsAsWrittenWithTheExitCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // The tool receives a backslash and an "n" and turns them into the break itself. The byte 0xFF
  // is not valid UTF-8, so it comes back as U+FFFD, the bytes EF BF BD. That literal is split
  // before "b" because a hex escape would take the "b" as another digit.
  const Case cases[] = {
      {{"out:ok\\n"}, 0, "ok\n", ""},
      {{"err:bad\\r\\n", "exit:2"}, 2, "", "bad\r\n"},
      {{"out:a\\xffb"},
       0,
       "a\xEF\xBF\xBD"
       "b",
       ""},
      {{"exit:255"}, 255, "", ""},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->stdout, c.out);
    EXPECT_EQ(r->stderr, c.err);
    EXPECT_EQ(r->success, c.code == 0);
  }
}

TEST_F(RunToCompletionTest, MegabytesOnStderrDoNotStall) {
  // Six million bytes overfill a pipe many times yet stay below the default cap of 16,777,216, so
  // the full size must come back without a marker.
  auto r = run({"flood-err:6000000", "out:done"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stderr.size(), 6000000u);
  EXPECT_EQ(r->stdout, "done");
}

TEST_F(RunToCompletionTest, OutputBeyondTheCapIsDroppedWithAMarker) {
  // Of 16 bytes the first 10 are kept. The marker is not counted against the cap, so the result is
  // 30 bytes long.
  auto r = run({"out:0123456789abcdef"}, {.max_output_bytes = 10});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdout, "0123456789" + std::string(kOutputTruncatedMarker));
}

TEST_F(RunToCompletionTest, MissingProgramNamesIt) {
  auto r = run({}, {}, "/no/such/tool");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "executor-execute-command-failed /no/such/tool");
}

// The shell waits until its own nice value reads as wanted (the value is set once the process
// runs), then prints it and the value of a child it starts after that, which previews' encoders
// are: their threads come later.
TEST_F(RunToCompletionTest, NiceValueReachesTheProcessAndWhatItStartsLater) {
  const int own = ::getpriority(PRIO_PROCESS, 0);
  // Field 19 of /proc/PID/stat is the nice value. `want` is saved first because `set --` replaces
  // `$1`. After 500 tries, at least 5 s, the loop gives up and prints the value it last saw, so a
  // failure shows it.
  const std::string script =
      "want=$1; i=0; while [ $i -lt 500 ]; do set -- $(cat /proc/$$/stat); "
      "[ \"${19}\" = \"$want\" ] && break; sleep 0.01; i=$((i+1)); done; echo \"${19}\"; "
      "sh -c 'set -- $(cat /proc/$$/stat); echo \"${19}\"'";
  struct Case {
    std::optional<int> nice;
    int expected;
  };
  // With an inherited value of 0 the cases expect 0, 7 and 0: the request for -1 leaves the
  // inherited value.
  const Case cases[] = {
      {std::nullopt, own}, {std::min(own + 7, 19), std::min(own + 7, 19)}, {own - 1, own}};
  for (const auto& c : cases) {
    // The argument after the script becomes `$0`, hence the "sh" that puts the expected value in
    // `$1`.
    auto r = run({"-c", script, "sh", std::to_string(c.expected)}, {.nice = c.nice}, "/bin/sh");
    ASSERT_TRUE(r) << r.error().full_text();
    const std::string value = std::to_string(c.expected);
    EXPECT_EQ(r->stdout, value + "\n" + value + "\n") << "nice " << c.nice.value_or(own);
  }
}

TEST_F(RunToCompletionTest, DeadlineKillsTheHangingGroupAndReportsIt) {
  const std::string pidfile =
      (std::filesystem::temp_directory_path() / ("tw-rtc-" + std::to_string(::getpid()))).string();
  const auto t0 = Clock::now();
  auto r = run({"pidfile:" + pidfile, "grandchild:60000", "hang"}, {.timeout = 200ms});
  EXPECT_LT(Clock::now() - t0, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(),
            "executor-execute-command-wait-failed " + kTool + ": process-timed-out timeout_ms=200");
  std::ifstream in(pidfile);
  int pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  bool gone = false;
  // Signal 0 only probes whether the pid exists. A zombie still counts as existing, so this needs
  // the process reaped as well as killed; the wait allows about 2 s.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
  std::filesystem::remove(pidfile);
}

TEST_F(RunToCompletionTest, ReturnsOnlyWhenAGrandchildHasClosedThePipes) {
  const auto t0 = Clock::now();
  auto r = run({"grandchild:300", "out:x"});
  ASSERT_TRUE(r);
  // The grandchild's 300 ms outlast the 250 ms the call grants the pipes after the tool's end, so
  // whichever ends the wait, it lasts at least 250 ms.
  EXPECT_GE(Clock::now() - t0, 250ms);
}

TEST_F(RunToCompletionTest, ADescendantOutsideTheGroupHoldsTheCallAQuarterSecondAtMost) {
  // It keeps the pipes for 5 s and no kill of the group reaches it: after a natural exit and
  // after the deadline's kill alike, the call returns soon after the tool has ended.
  const auto t0 = Clock::now();
  auto r = run({"out:x", "escape:5000"});
  // Bounds with room for a loaded machine, far below the descendant's 5 s.
  EXPECT_LT(Clock::now() - t0, 2500ms);
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->stdout, "x");

  const auto t1 = Clock::now();
  // About 450 ms are expected: the 200 ms deadline, then up to 250 ms for the pipes. The error
  // must still name the deadline.
  auto timed_out = run({"escape:5000", "hang"}, {.timeout = 200ms});
  EXPECT_LT(Clock::now() - t1, 200ms + 2s);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().full_text(),
            "executor-execute-command-wait-failed " + kTool + ": process-timed-out timeout_ms=200");
}

TEST(SimpleCommandOutputTest, DebugTextEscapesLikeTheErrorTextsNeed) {
  struct Case {
    SimpleCommandOutput out;
    std::string text;
  };
  const Case cases[] = {
      {{0, "ok\n", "", true},
       R"(SimpleCommandOutput { code: 0, stdout: "ok\n", stderr: "", success: true })"},
      {{-1, "say \"hi\" \\ \t", "\x1b[0m", false},
       R"(SimpleCommandOutput { code: -1, stdout: "say \"hi\" \\ \t", stderr: "\u{1b}[0m", success: false })"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(simple_command_output_debug_text(c.out), c.text);
}

}  // namespace
}  // namespace run_to_completion_test
}  // namespace tw::service::osexec
