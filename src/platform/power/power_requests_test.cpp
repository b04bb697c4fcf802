// The systemd form against stand-ins of systemd-inhibit that the tests write first on PATH (each
// records its arguments, then runs the held command, refuses, or stalls), the choice of form at
// start-up, and the recording form's injected failures.
#include "platform/power/power_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/power/systemd_inhibit.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/wait_until.h"

namespace tw::platform::power {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kReason[] = "Tarnwhistle is processing media";

// How many processes of the group are alive (zombies left for their reaper do not count).
int live_in_group(pid_t group) {
  // Walks /proc and reads the process group from each process's "stat" line. Processes may come
  // and go during the walk, so the count is a snapshot.
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    // Entries that are not processes, and processes that ended since the listing, give no line and
    // are skipped.
    if (!in || !std::getline(in, stat)) continue;
    // The command name stands in parentheses and may itself hold spaces or ')', so the fields are
    // counted from the last one. For "42 (a) b) S 1 42" the rest is "S 1 42": state, parent,
    // group.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    n += pgrp == group && state != 'Z';
  }
  return n;
}

// A temporary folder put first on PATH for the test's lifetime; the stand-ins go into it.
class PathFolder {
 public:
  explicit PathFolder(bool keep_system_path = true) {
    std::random_device rd;
    dir_ = fs::temp_directory_path() /
           ("tw-power-test-" + std::to_string(rd()) + "-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const char* path = std::getenv("PATH");
    // Stays empty when PATH was not set at all, so that the destructor unsets it again instead of
    // leaving an empty value.
    if (path) saved_ = path;
    const std::string value =
        keep_system_path ? dir_.string() + ":" + saved_.value_or("/usr/bin:/bin") : dir_.string();
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathFolder() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    // The overload with an error code does not throw for a failed removal, which matters inside a
    // destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

  // Writes the stand-in systemd-inhibit: it appends its arguments (each ended by a NUL) to
  // "args" and its pid to "pids", answers `--list` with `list_status`, then runs `body`.
  void stand_in(const std::string& body, int list_status = 0) const {
    const fs::path file = dir_ / "systemd-inhibit";
    // Opening truncates, so a second call replaces the script, while "args" and "pids" keep
    // growing across both versions.
    std::ofstream out(file);
    out << "#!/bin/sh\n"
        << "printf '%s\\0' \"$@\" >> '" << (dir_ / "args").string() << "'\n"
        << "echo $$ >> '" << (dir_ / "pids").string() << "'\n"
        << "if [ \"$1\" = --list ]; then exit " << list_status << "; fi\n"
        << body << "\n";
    // Closed before use: this writes out the buffer, and Linux refuses to execute a file that is
    // still open for writing.
    out.close();
    fs::permissions(file, fs::perms::owner_all);
  }
  // A stand-in that runs the held command once its four options are passed over.
  void granting_stand_in() const { stand_in("shift 4\nexec \"$@\""); }

  // The arguments of every start, in order.
  std::vector<std::vector<std::string>> starts() const {
    std::ifstream in(dir_ / "args", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> args;
    // Splits at NUL, which cannot occur inside an argument, so spaces, quotes and line breaks in a
    // reason survive. Text after the last NUL is left out.
    for (std::size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos; at = end + 1)
      args.push_back(all.substr(at, end - at));
    // Every start of a held command has nine arguments; a probe has one.
    std::vector<std::vector<std::string>> out;
    for (std::size_t i = 0; i < args.size();) {
      // The file has no mark between starts, so the first argument tells how many belong together.
      // "--list" followed by nine others gives two starts, of sizes 1 and 9. A change to the
      // number of arguments in `holder_args` must be made here too.
      const std::size_t n = args[i] == "--list" ? 1 : 9;
      out.emplace_back(args.begin() + static_cast<long>(i),
                       args.begin() + static_cast<long>(std::min(i + n, args.size())));
      // May step past the end when the last start is incomplete; the `std::min` above keeps the
      // range inside `args`, and the loop then ends.
      i += n;
    }
    return out;
  }
  std::vector<pid_t> pids() const {
    std::ifstream in(dir_ / "pids");
    std::vector<pid_t> out;
    for (pid_t p; in >> p;)
      out.push_back(p);
    return out;
  }

 private:
  fs::path dir_;
  std::optional<std::string> saved_;
};

// Spelled out in full and not taken from `holder_args`, so that a change there shows up as a
// failure. The last entry is this test process, because the options leave `watched_pid` at 0.
std::vector<std::string> expected_args(const std::string& reason) {
  return {"--what=idle:sleep",
          "--who=Tarnwhistle",
          "--why=" + reason,
          "--mode=block",
          "/bin/sh",
          "-c",
          "echo held; exec tail --pid=\"$1\" -f /dev/null",
          "sh",
          std::to_string(::getpid())};
}

TEST(SystemdInhibitTest, SetStartsTheHolderWithItsArgumentsAndClearLeavesNothingOfItsGroup) {
  PathFolder path;
  path.granting_stand_in();
  SystemdInhibitPowerRequests power;
  const auto handle = power.create_request(kReason);
  ASSERT_TRUE(handle);
  // Creating a request starts no process yet.
  EXPECT_FALSE(power.holder_group(*handle));

  ASSERT_TRUE(power.set_system_required(*handle));
  EXPECT_THAT(path.starts(), ElementsAre(expected_args(kReason)));
  const auto group = power.holder_group(*handle);
  ASSERT_TRUE(group);
  EXPECT_EQ(live_in_group(*group), 1);
  // The holder says "held" just before it becomes `tail`, so its command line may still be
  // changing when the set returns.
  std::string held;
  EXPECT_TRUE(tw::testing::wait_until([&] {
    // /proc separates the arguments with NULs, so the content is read whole by iterators and
    // searched for the bare word.
    std::ifstream cmdline("/proc/" + std::to_string(*group) + "/cmdline");
    held.assign(std::istreambuf_iterator<char>(cmdline), {});
    return held.find("tail") != std::string::npos;
  }));
  EXPECT_THAT(held, HasSubstr("tail"));
  // A set while in force starts nothing more.
  ASSERT_TRUE(power.set_system_required(*handle));
  EXPECT_EQ(path.starts().size(), 1u);

  ASSERT_TRUE(power.clear_system_required(*handle));
  // Needs no waiting loop: the clear returns after the group has been killed and its leader
  // reaped.
  EXPECT_EQ(live_in_group(*group), 0);
  EXPECT_FALSE(power.holder_group(*handle));
  power.close_request(*handle);
}

TEST(SystemdInhibitTest, AReasonWithQuotesAndCommandTextArrivesAsOneUnchangedArgument) {
  PathFolder path;
  path.granting_stand_in();
  // The reason below tries to create this file in three ways: `$(...)`, backticks and a command
  // after a semicolon. It would exist if a shell had read the reason as code.
  const fs::path marker = path.dir() / "ran";
  const std::string reason = "say \"hi\" 'there' $(touch " + marker.string() + ") `touch " +
                             marker.string() + "`; touch " + marker.string();
  SystemdInhibitPowerRequests power;
  const auto handle = power.create_request(reason);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(power.set_system_required(*handle));
  EXPECT_THAT(path.starts(), ElementsAre(expected_args(reason)));
  power.close_request(*handle);
  EXPECT_FALSE(fs::exists(marker));
}

TEST(SystemdInhibitTest, AKilledProgramLeavesNoHolderBehind) {
  PathFolder path;
  path.granting_stand_in();
  // The request is held by a separate program, because SIGKILL gives it no chance to run a
  // destructor. What ends the holder is then `tail` noticing that the watched pid is gone.
  tw::testing::ChildProcess child(
      {.args = {tw::testing::build_path("src/platform/power/tw_power_holder_child").string(),
                "systemd-inhibit"},
       .stdin_null = true});
  const std::string line = child.until("held ");
  ASSERT_THAT(line, ::testing::StartsWith("held ")) << line;
  // Skips the five characters of "held ", so "held 4711" gives group 4711.
  const pid_t group = std::stoi(line.substr(5));
  ASSERT_EQ(live_in_group(group), 1);
  child.signal(SIGKILL);
  // A death by signal is reported in the shell's way: 128 + 9 = 137.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  // `tail` polls the pid at intervals, so the holder outlives the program for a moment and the
  // check has to wait.
  EXPECT_TRUE(
      tw::testing::wait_until([&] { return live_in_group(group) == 0; }, std::chrono::seconds(3)));
}

TEST(SystemdInhibitTest,
     ARefusedLockFailsWithTheStatusAndTheFirstErrorLineAndTheNextSetTriesAgain) {
  PathFolder path;
  path.stand_in("echo 'Failed to inhibit: Access denied' >&2\necho 'second line' >&2\nexit 1");
  SystemdInhibitPowerRequests power;
  const auto handle = power.create_request(kReason);
  ASSERT_TRUE(handle);
  // The second round shows that a refusal leaves the request usable: it stays known, has no
  // holder, and the next set starts the program again.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto set = power.set_system_required(*handle);
    ASSERT_FALSE(set);
    // The outermost error comes first. Of the two lines on standard error just the first is kept
    // as the cause.
    EXPECT_THAT(set.error().chain(),
                ElementsAre("systemd-inhibit-exited code=1", "Failed to inhibit: Access denied"));
    EXPECT_FALSE(power.holder_group(*handle));
    EXPECT_EQ(path.starts().size(), static_cast<std::size_t>(attempt));
  }
}

TEST(SystemdInhibitTest, ALockNeverGrantedFailsAfterTheGrantTimeWithNothingLeftRunning) {
  PathFolder path;
  // Stays alive without printing "held", so neither the line nor an exit ends the wait. With
  // `exec`, the pid noted by the script is the one `sleep` runs under.
  path.stand_in("exec sleep 30");
  SystemdInhibitPowerRequests power;
  const auto handle = power.create_request(kReason);
  ASSERT_TRUE(handle);
  const auto start = std::chrono::steady_clock::now();
  auto set = power.set_system_required(*handle);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "systemd-inhibit-not-granted timeout_ms=2000");
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(5));
  ASSERT_EQ(path.pids().size(), 1u);
  EXPECT_EQ(live_in_group(path.pids()[0]), 0);

  // The next set starts a new holder, and a granting one holds.
  path.granting_stand_in();
  ASSERT_TRUE(power.set_system_required(*handle));
  // Two starts in total, as the replaced script appends to the same "args" file.
  EXPECT_EQ(path.starts().size(), 2u);
  power.close_request(*handle);
}

TEST(SystemdInhibitTest, ClosingARequestInForceEndsItsHolder) {
  PathFolder path;
  path.granting_stand_in();
  SystemdInhibitPowerRequests power;
  const auto handle = power.create_request(kReason);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(power.set_system_required(*handle));
  // Read before the close, since the handle is unknown afterwards and has no group to give.
  const pid_t group = *power.holder_group(*handle);
  power.close_request(*handle);
  EXPECT_EQ(live_in_group(group), 0);
  // A closed handle is not revived: the set fails and starts nothing.
  EXPECT_FALSE(power.set_system_required(*handle));
}

TEST(PowerRequestsForSystemTest, ChoosesTheSystemdFormOnlyWhenItsListAnswers) {
  struct Case {
    const char* name;
    bool stand_in;
    int list_status;
    bool systemd;
    const char* log;
  };
  // The first case writes no script, so the start itself fails; the second starts but exits with
  // 1; the third exits with 0. `log` is the part of the message that tells them apart.
  const Case cases[] = {
      {"missing", false, 0, false, "recorded only: systemd-inhibit is not on PATH"},
      {"list fails", true, 1, false, "recorded only: systemd-inhibit --list failed"},
      {"list answers", true, 0, true, "hold a systemd-inhibit block lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the system's folders: the machine's own systemd-inhibit must not be found.
    PathFolder path(false);
    // The body "exit 0" is not reached by the probe, because the script leaves at its `--list`
    // test with the given status.
    if (c.stand_in) path.stand_in("exit 0", c.list_status);
    tw::testing::LogCapture log;
    const auto power = power_requests_for_system();
    EXPECT_EQ(dynamic_cast<SystemdInhibitPowerRequests*>(power.get()) != nullptr, c.systemd);
    EXPECT_EQ(dynamic_cast<RecordingPowerRequests*>(power.get()) != nullptr, !c.systemd);
    const std::string text = log.text();
    EXPECT_THAT(text, HasSubstr(c.log));
    // One newline means one log line for the whole choice, whichever form it picks.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

TEST(PowerRequestsForSystemTest, AListThatDoesNotAnswerInTimeChoosesTheRecordingForm) {
  PathFolder path;
  // Its --list never returns: the probe's deadline ends it.
  path.stand_in("exit 0");
  // Overwrites the script just written. Truncating an existing file keeps its permissions, so it
  // is still executable, and now it sleeps whatever its arguments are.
  std::ofstream(path.dir() / "systemd-inhibit") << "#!/bin/sh\nexec sleep 30\n";
  tw::testing::LogCapture log;
  // Shortens the probe's time alone, so the test takes about 200 ms instead of the default 2000;
  // the other options keep their defaults.
  const auto power = power_requests_for_system({.probe_timeout = std::chrono::milliseconds(200)});
  EXPECT_NE(dynamic_cast<RecordingPowerRequests*>(power.get()), nullptr);
  EXPECT_THAT(log.text(), HasSubstr("systemd-inhibit-list-timed-out timeout_ms=200"));
}

TEST(RecordingPowerRequestsTest, KeepsWhatWasAskedAndFailsTheInjectedCallsOnce) {
  RecordingPowerRequests power;
  // `count` is left at 1, so the first set fails and the second goes through.
  power.fail_next(PowerCallKind::kSet, "denied");
  const auto handle = power.create_request(kReason);
  ASSERT_TRUE(handle);
  auto set = power.set_system_required(*handle);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "denied");
  EXPECT_TRUE(power.in_force().empty());
  ASSERT_TRUE(power.set_system_required(*handle));
  EXPECT_THAT(power.in_force(), ElementsAre(*handle));
  power.close_request(*handle);
  EXPECT_TRUE(power.open().empty());
  EXPECT_TRUE(power.in_force().empty());
  // The log keeps the failed set as well, marked by its last field, and in the order of the calls.
  // The getters used above leave no entry.
  EXPECT_THAT(power.calls(), ElementsAre(PowerCall{PowerCallKind::kCreate, *handle, kReason, false},
                                         PowerCall{PowerCallKind::kSet, *handle, {}, true},
                                         PowerCall{PowerCallKind::kSet, *handle, {}, false},
                                         PowerCall{PowerCallKind::kClose, *handle, {}, false}));
}

}  // namespace
}  // namespace tw::platform::power
