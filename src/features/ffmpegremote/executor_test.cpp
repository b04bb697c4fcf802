/*
 * Drives the Executor through its commands with real child processes. The fixture installs a shell
 * script as ffmpeg, which records its arguments and hands the remaining ones to a scriptable tool,
 * so a test's argument list is the script of what the process prints and how it ends. Events
 * arrive on pool threads and collect in `events_`; since a start returns before its process runs,
 * tests wait for a particular event before they check the list, the slot or the recorded
 * arguments.
 */
#include "features/ffmpegremote/executor.h"
#include "features/ffmpegremote/commands.h"

#include "features/analytics/report.h"
#include "lib/runtime/block_on.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"
#include "support/test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace tw::features::ffmpegremote {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace shell = platform::shell;
using Json = nlohmann::json;
using ::testing::ElementsAre;

// Atomic because the test thread sets it while pool threads may read it.
struct FakeSettings : usersettings::UserSettingsReader {
  std::atomic<bool> value = false;
  asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled() override {
    co_return value.load();
  }
};

// An empty `answer` stands for an ffmpeg that was not found. It is a plain optional, so set it
// while no run is looking the path up.
struct FakeProvider : deps::ExecutablePathLookup {
  std::optional<std::string> answer;
  asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
      std::string_view) override {
    co_return answer;
  }
};

// Builds the event as JSON, so comparisons ignore member order; the wire test below checks the
// order on text.
Json exit_event(int code, bool killed) {
  return {{"type", "exit"}, {"output", {{"type", "code"}, {"code", code}}}, {"killed", killed}};
}
Json line_event(std::string_view type, std::string_view line) {
  return {{"type", type}, {"line", line}};
}
// The process runner hands a line on once more output follows it (or the stream ends), so a
// task that must be seen running prints one more line after the one the test waits for.

class FfmpegRemoteTest : public ::testing::Test {
 protected:
  FfmpegRemoteTest() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tw-frff-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    shell::PathResolverRoots roots{.identifier = "com.tarnwhistle.test", .data_home = dir_};
    shell::Builder b;
    b.options({.path_resolver = std::make_shared<shell::PathResolver>(roots)});
    app_ = *b.build(shell::testing::test_context());
    executor_ = std::make_shared<Executor>(app_, service::ffmpeg::Ffmpeg(settings_, provider_),
                                           pool_.get_executor());
    // Runs on whichever pool thread emits, hence the mutex around `events_` and the wake-up for
    // `wait_for`.
    app_->listen(std::string(kOutputEventName), [this](const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(payload);
      cv_.notify_all();
    });
    // ffmpeg's stand-in: records its arguments, drops the leading ones and lets the scriptable
    // test tool run the rest as steps.
    const fs::path script = dir_ / "ffmpeg";
    // `shift 3` drops -y, -hide_banner and -nostdin, and the test after it drops -hwaccel with its
    // value, so "-y -hide_banner -nostdin -hwaccel auto out:x" leaves "out:x". `exec` lets the
    // tool take over the shell's process, so a kill meets the tool and not a waiting shell. The
    // temporary stream closes at the end of the statement, before the script can be started.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args.txt").string()
                          << "'\nshift 3\nif [ \"$1\" = -hwaccel ]; then shift 2; fi\nexec '"
                          << tw::testing::test_tool_path() << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    provider_->answer = script.string();
  }
  // Joining waits for work still on the pool before the event list, its mutex and the directory go
  // away. A test that starts a "hang" task therefore has to stop it before it ends.
  ~FfmpegRemoteTest() override {
    executor_.reset();
    pool_.join();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::vector<Json> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `n` events equal to `event` have arrived.
  void wait_for(const Json& event, std::size_t n = 1) {
    std::unique_lock lock(mutex_);
    // Counts over the whole history, not from the time of the call: to wait for a second equal
    // event, pass 2.
    const bool seen = cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      return static_cast<std::size_t>(std::ranges::count(events_, event)) >= n;
    });
    // A fatal failure leaves this helper but not the test that called it.
    ASSERT_TRUE(seen) << "waiting for " << event.dump() << " x" << n;
  }
  // The script truncates the file at each run, so this is the argument list of the latest process,
  // one per line.
  std::string recorded_args() {
    std::ifstream in(dir_ / "args.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Returns once the command has answered; the process may not exist yet.
  void start(std::string id, std::vector<std::string> args) {
    auto r = tw::runtime::block_on(
        pool_.get_executor(),
        feature_ffmpegremote_start(std::move(id), std::move(args), executor_));
    ASSERT_TRUE(r);
  }
  void kill() {
    auto r = tw::runtime::block_on(pool_.get_executor(), feature_ffmpegremote_kill(executor_));
    ASSERT_TRUE(r);
  }

  fs::path dir_;
  asio::thread_pool pool_{3};
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::shared_ptr<Executor> executor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Json> events_;
};

// Compared as text because equality of JSON objects would not notice a changed member order.
TEST(OutputEventPayloadWire, TagFirstThenMembersInOrder) {
  EXPECT_EQ(wire::write_json(OutputEventPayload(OutputStdout{"frame=1"})),
            R"({"type":"stdout","line":"frame=1"})");
  EXPECT_EQ(wire::write_json(OutputEventPayload(OutputStderr{"x"})),
            R"({"type":"stderr","line":"x"})");
  EXPECT_EQ(wire::write_json(OutputEventPayload(OutputExit{service::osexec::ExitCode{1}, true})),
            R"({"type":"exit","output":{"type":"code","code":1},"killed":true})");
}

TEST_F(FfmpegRemoteTest, LinesOfBothStreamsArriveAsEventsAndTheExitComesLast) {
  start("thumbnails-video", {"out:one\\n", "err:two\\n", "out:three\\n", "exit:3"});
  wait_for(exit_event(3, false));
  auto got = events();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got.back(), exit_event(3, false));
  got.pop_back();
  // stdout and stderr are separate streams with no fixed order between them, so the order is
  // checked below for the two stdout lines alone.
  EXPECT_THAT(
      got, ::testing::UnorderedElementsAre(line_event("stdout", "one"), line_event("stderr", "two"),
                                           line_event("stdout", "three")));
  EXPECT_LT(std::ranges::find(got, line_event("stdout", "one")),
            std::ranges::find(got, line_event("stdout", "three")));
  // The backslash and n of each step reach the script as two characters; the real line breaks here
  // come from its printf.
  EXPECT_EQ(recorded_args(),
            "-y\n-hide_banner\n-nostdin\nout:one\\n\nerr:two\\n\nout:three\\n\nexit:3\n");
}

TEST_F(FfmpegRemoteTest, ArgumentsReachFfmpegWholeAfterTheHardwarePrefix) {
  settings_->value = true;
  // Quotes, substitutions, double spaces and a redirection in a single argument. Had a shell
  // interpreted it, the text would be split or altered, and `touch` could leave a file "pwned" in
  // the working directory.
  const std::string hostile = "out:$(touch pwned); `id` 'q' \"d\" a  b|c>f\\n";
  start("t", {hostile});
  wait_for(exit_event(0, false));
  EXPECT_EQ(recorded_args(), "-y\n-hide_banner\n-nostdin\n-hwaccel\nauto\n" + hostile + "\n");
  EXPECT_THAT(events(), ElementsAre(line_event("stdout", "$(touch pwned); `id` 'q' \"d\" a  b|c>f"),
                                    exit_event(0, false)));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(FfmpegRemoteTest, ASecondStartStopsOnlyTheTaskCurrentWhenItWasCalled) {
  start("first", {"out:a-ready\\na-more\\n", "hang"});
  wait_for(line_event("stdout", "a-ready"));
  start("second", {"out:b-ready\\nb-more\\n", "hang"});
  // A killed task shows up as exit code 1 with `killed` true; the flag is what tells it from a
  // process that failed with 1.
  wait_for(exit_event(1, true));
  wait_for(line_event("stdout", "b-ready"));
  // The second task keeps running: its own entry was never the one the start stopped.
  auto got = events();
  EXPECT_EQ(std::ranges::count(got, exit_event(1, true)), 1);
  // A run stores its entry before it forwards output, so after "b-ready" the second id is sure to
  // be in the slot.
  EXPECT_EQ(executor_->current_task_id(), "second");

  kill();
  wait_for(exit_event(1, true), 2);
  EXPECT_EQ(executor_->current_task_id(), std::nullopt);
  got = events();
  // Two lines and one killed exit for each of the two tasks.
  EXPECT_EQ(got.size(), 6u);
  EXPECT_EQ(got.back(), exit_event(1, true));
}

TEST_F(FfmpegRemoteTest, KillWithAnEmptyOrStaleSlotReturnsAndEmitsNothing) {
  kill();
  EXPECT_THAT(events(), ::testing::IsEmpty());

  // An empty id is only stored; the entry outlives its process until the next stop.
  start("", {"out:x\\n"});
  wait_for(exit_event(0, false));
  // The process has ended by itself, yet its entry stays, so the kill below finds something to
  // take and sends a request to a finished process.
  EXPECT_EQ(executor_->current_task_id(), "");
  kill();
  EXPECT_EQ(executor_->current_task_id(), std::nullopt);
  kill();
  // The line and the normal exit; none of the kills added an event.
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(FfmpegRemoteTest, AMissingOrUnstartableFfmpegIsReportedOnceAndSendsNoEvent) {
  analytics::ScopedRecordingReports reports;
  // Reports are polled until the deadline, and whatever has arrived is returned, so a shortfall
  // shows in the size check that follows.
  const auto wait_reports = [&](std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reports.reports().size() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return reports.reports();
  };

  provider_->answer.reset();
  start("thumbnails-gif", {"-i", "x.gif"});
  auto got = wait_reports(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "frff-execute-error");
  EXPECT_THAT(got[0].causes, ElementsAre("frff-execute-error", "ffmpeg-executable-not-found"));

  // This path passes the lookup and fails when the process is started, the second of the two
  // places where a run gives up.
  provider_->answer = (dir_ / "no-such-ffmpeg").string();
  start("thumbnails-gif", {"-i", "x.gif"});
  got = wait_reports(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].key, "frff-execute-error");
  ASSERT_GE(got[1].causes.size(), 2u);
  EXPECT_THAT(got[1].causes[1], ::testing::StartsWith("executor-start-command-failed"));

  EXPECT_THAT(events(), ::testing::IsEmpty());
  // Both failures come before the run stores an entry.
  EXPECT_EQ(executor_->current_task_id(), std::nullopt);
}

TEST_F(FfmpegRemoteTest, ClosingThePreviewStopsOnlyThumbnailTasks) {
  // The prefix includes the hyphen, so "thumbnails" is too short to match; a different case, or
  // the prefix further inside the id, does not match either.
  struct Case {
    std::string id;
    bool stopped;
  } cases[] = {{"thumbnails-video", true},
               {"thumbnails-gif", true},
               {"thumbnails-", true},
               {"thumbnails", false},
               {"Thumbnails-video", false},
               {"video-thumbnails-", false},
               {"", false}};
  // Events pile up over the cases, so each one waits for the next killed exit in the running
  // total.
  std::size_t killed = 0;
  for (const auto& c : cases) {
    // The id makes the line unique, so an earlier case's event cannot satisfy the wait.
    const std::string ready = "ready-" + c.id;
    start(c.id, {"out:" + ready + "\\nmore\\n", "hang"});
    wait_for(line_event("stdout", ready));
    executor_->kill_current_task_if_id_starts_with("thumbnails-");
    if (c.stopped) {
      wait_for(exit_event(1, true), ++killed);
      EXPECT_EQ(executor_->current_task_id(), std::nullopt) << c.id;
    } else {
      // The prefix is checked before the call returns and a mismatch spawns nothing, so the id can
      // be compared at once.
      EXPECT_EQ(executor_->current_task_id(), c.id);
      kill();
      wait_for(exit_event(1, true), ++killed);
    }
  }
  // Seven cases with a ready line, "more" and a killed exit each: 21 events.
  EXPECT_EQ(events().size(), 3 * std::size(cases));
}

TEST_F(FfmpegRemoteTest, RealFfmpegWithNoArgumentsPrintsItsUsageThenExits) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  provider_->answer = "/usr/bin/ffmpeg";
  start("t", {});
  wait_for(exit_event(1, false));
  auto got = events();
  // At least one line of usage text before the exit; the loop below checks everything but that
  // last event.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.back(), exit_event(1, false));
  for (std::size_t i = 0; i + 1 < got.size(); ++i)
    EXPECT_THAT(got[i]["type"], ::testing::AnyOf("stdout", "stderr"));
}

}  // namespace
}  // namespace tw::features::ffmpegremote
