// The update helper against a temporary install folder holding a stand-in program (a script that
// writes its pid and version to a file and sleeps): the swap once the program's process ended, an
// exchange that fails, a new version that cannot start, and a process that never ends.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/shell/test_support.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/test_paths.h"
#include "support/wait_until.h"

namespace tw::platform::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using tw::testing::read_file_bytes;

class UpdateHelperTest : public ::testing::Test {
 protected:
  UpdateHelperTest() {
    write_program(install_, "0.1.0");
    write_program(staged_, "0.2.0");
    std::ofstream(install_ / "old-only.txt") << "old";
  }
  ~UpdateHelperTest() override {
    // The stand-ins the helper started run detached: they are ended through the handles taken
    // while they ran. A pid alone may by now name another process: the test's own stand-ins are
    // reaped already, and a busy machine reuses pids within seconds.
    hold_standins();
    for (const auto& [pid, handle] : standins_) {
      (void)::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
      ::close(handle);
    }
  }
  // Takes a handle on each stand-in that has written its line and still runs as one.
  void hold_standins() {
    std::istringstream lines(read_file_bytes(runs_));
    for (std::string line; std::getline(lines, line);) {
      const pid_t pid = std::stoi(line.substr(0, line.find(' ')));
      if (standins_.contains(pid)) continue;
      const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (handle < 0) continue;
      // The script runs as the shell reading it, then as its sleep.
      const std::string command = read_file_bytes("/proc/" + std::to_string(pid) + "/cmdline");
      if (command.find(root_.string()) == std::string::npos && command != std::string("sleep\0"
                                                                                      "30\0",
                                                                                      9)) {
        ::close(handle);
        continue;
      }
      standins_.emplace(pid, handle);
    }
  }
  void write_program(const fs::path& folder, const std::string& version) {
    fs::create_directories(folder);
    std::ofstream(folder / "tarnwhistle") << "#!/bin/sh\necho \"$$ " << version << "\" >> '"
                                          << runs_.string() << "'\nexec sleep 30\n";
    fs::permissions(folder / "tarnwhistle", fs::perms::owner_all);
  }
  // Runs the helper for `pid` until it says it is waiting; its exit status is `helper->wait()`.
  std::unique_ptr<tw::testing::ChildProcess> start_helper(pid_t pid, int wait_seconds = 60) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    auto helper = std::make_unique<tw::testing::ChildProcess>(tw::testing::ChildOptions{
        .args = {tw::testing::build_path("src/app/tarnwhistle-update-helper").string(),
                 std::to_string(pid), install_.string(), staged_.string(), "tarnwhistle",
                 std::to_string(ready[1]), std::to_string(wait_seconds)},
        .stdin_null = true});
    ::close(ready[1]);
    char said[16] = {};
    EXPECT_EQ(::read(ready[0], said, sizeof said), 8);
    EXPECT_STREQ(said, "waiting\n");
    ::close(ready[0]);
    return helper;
  }
  std::vector<std::string> versions_run() {
    hold_standins();
    std::vector<std::string> out;
    std::istringstream lines(read_file_bytes(runs_));
    for (std::string line; std::getline(lines, line);)
      out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }
  bool ran(std::size_t n) {
    return tw::testing::wait_until([&] { return versions_run().size() >= n; }, 10s);
  }
  std::vector<std::string> beside() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(install_.parent_path()))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  shell::testing::TempXdg xdg_;
  fs::path root_ = xdg_.data() / "opt";
  fs::path install_ = root_ / "tarnwhistle";
  fs::path staged_ = root_ / ".tarnwhistle-update_abc" / "tree";
  fs::path runs_ = xdg_.data() / "runs.txt";
  std::map<pid_t, int> standins_;
};

TEST_F(UpdateHelperTest, OnceTheProgramEndsTheNewTreeIsInPlaceAndRuns) {
  tw::testing::ChildProcess old(
      {.args = {(install_ / "tarnwhistle").string()}, .stdin_null = true});
  ASSERT_TRUE(ran(1));
  auto helper = start_helper(old.pid());
  old.signal(SIGTERM);
  EXPECT_EQ(old.wait(), 128 + SIGTERM);
  EXPECT_EQ(helper->wait(), 0);
  ASSERT_TRUE(ran(2));
  EXPECT_EQ(versions_run(), (std::vector<std::string>{"0.1.0", "0.2.0"}));
  EXPECT_FALSE(fs::exists(install_ / "old-only.txt"));
  EXPECT_EQ(beside(), (std::vector<std::string>{".tarnwhistle-update.log", "tarnwhistle"}));
  EXPECT_THAT(read_file_bytes(root_ / ".tarnwhistle-update.log"),
              ::testing::HasSubstr("new version started"));
}

TEST_F(UpdateHelperTest, AFailedExchangeStartsTheInstalledVersionAgain) {
  tw::testing::ChildProcess old(
      {.args = {(install_ / "tarnwhistle").string()}, .stdin_null = true});
  ASSERT_TRUE(ran(1));
  auto helper = start_helper(old.pid());
  fs::remove_all(staged_);
  old.signal(SIGKILL);
  old.wait();
  EXPECT_EQ(helper->wait(), 1);
  ASSERT_TRUE(ran(2));
  EXPECT_EQ(versions_run(), (std::vector<std::string>{"0.1.0", "0.1.0"}));
  EXPECT_TRUE(fs::exists(install_ / "old-only.txt"));
  EXPECT_EQ(beside(), (std::vector<std::string>{".tarnwhistle-update.log", "tarnwhistle"}));
}

TEST_F(UpdateHelperTest, ANewVersionThatCannotStartIsExchangedBackAndTheOldOneRuns) {
  std::ofstream(staged_ / "tarnwhistle", std::ios::trunc) << "not a program";
  tw::testing::ChildProcess old(
      {.args = {(install_ / "tarnwhistle").string()}, .stdin_null = true});
  ASSERT_TRUE(ran(1));
  auto helper = start_helper(old.pid());
  old.signal(SIGKILL);
  old.wait();
  EXPECT_EQ(helper->wait(), 1);
  ASSERT_TRUE(ran(2));
  EXPECT_EQ(versions_run(), (std::vector<std::string>{"0.1.0", "0.1.0"}));
  EXPECT_TRUE(fs::exists(install_ / "old-only.txt"));
  EXPECT_EQ(beside(), (std::vector<std::string>{".tarnwhistle-update.log", "tarnwhistle"}));
}

TEST_F(UpdateHelperTest, AProgramThatNeverEndsChangesNothingAndTheStagingGoes) {
  tw::testing::ChildProcess old(
      {.args = {(install_ / "tarnwhistle").string()}, .stdin_null = true});
  ASSERT_TRUE(ran(1));
  auto helper = start_helper(old.pid(), 1);
  EXPECT_EQ(helper->wait(), 1);
  EXPECT_TRUE(fs::exists(install_ / "old-only.txt"));
  EXPECT_EQ(beside(), (std::vector<std::string>{".tarnwhistle-update.log", "tarnwhistle"}));
  EXPECT_EQ(versions_run(), std::vector<std::string>{"0.1.0"});
  old.signal(SIGKILL);
}

}  // namespace
}  // namespace tw::platform::updater
