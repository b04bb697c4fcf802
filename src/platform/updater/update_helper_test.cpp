// The update helper against a temporary install folder that the program shares with files of
// others, as a ~/bin does, and a stand-in program (a script that writes its pid and version to a
// file and sleeps): the install once the program's process ended, which touches only what the old
// install owned and what the new one brings; what refuses an install before anything moves; a new
// version that cannot start; and a process that never ends.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "platform/shell/test_support.h"
#include "platform/updater/install_manifest.h"
#include "support/child_process.h"
#include "support/file_tree.h"
#include "support/test_paths.h"
#include "support/wait_until.h"

namespace tw::platform::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::testing::HasSubstr;
using tw::testing::read_file_bytes;
using tw::testing::tree_of;

class UpdateHelperTest : public ::testing::Test {
 protected:
  UpdateHelperTest() {
    write_program(install_, "0.1.0");
    fs::create_directories(install_ / "resources");
    std::ofstream(install_ / "resources" / "old-only.txt") << "old";
    std::ofstream(install_ / "resources" / "both.txt") << "old";
    fs::create_directories(install_ / "old-folder" / "inner");
    std::ofstream(install_ / "old-folder" / "inner" / "a.txt") << "old";
    fs::create_directories(install_ / "shared-folder");
    std::ofstream(install_ / "shared-folder" / "a.txt") << "old";
    std::ofstream(install_ / kInstallManifestName)
        << "tarnwhistle-install-manifest 1\n"
           "d old-folder\nd old-folder/inner\nd resources\nd shared-folder\n"
           "f old-folder/inner/a.txt\nf resources/both.txt\nf resources/old-only.txt\n"
           "f shared-folder/a.txt\nf tarnwhistle\n";
    // What others keep in the same folder, some of it inside the install's own folders.
    std::ofstream(install_ / "notes.txt") << "mine";
    fs::create_directories(install_ / "tools" / "deeper");
    std::ofstream(install_ / "tools" / "deeper" / "tool") << "mine";
    std::ofstream(install_ / "resources" / "user.txt") << "mine";
    std::ofstream(install_ / "shared-folder" / "user.txt") << "mine";
    fs::create_directories(install_ / "lib");
    std::ofstream(install_ / "lib" / "user.so") << "mine";

    write_program(staged_, "0.2.0");
    fs::create_directories(staged_ / "resources");
    std::ofstream(staged_ / "resources" / "both.txt") << "new";
    std::ofstream(staged_ / "resources" / "new-only.txt") << "new";
    fs::create_directories(staged_ / "lib");
    std::ofstream(staged_ / "lib" / "new.so") << "new";
    fs::create_directories(staged_ / "plugins");
    std::ofstream(staged_ / "plugins" / "p") << "new";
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
    std::ofstream(folder / "tarnwhistle", std::ios::trunc)
        << "#!/bin/sh\necho \"$$ " << version << "\" >> '" << runs_.string()
        << "'\nexec sleep 30\n";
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
  // The old version runs, the helper waits for it, and it ends; the helper's exit status.
  int install_after_the_program_ends() {
    const std::size_t runs = versions_run().size();
    tw::testing::ChildProcess old(
        {.args = {(install_ / "tarnwhistle").string()}, .stdin_null = true});
    EXPECT_TRUE(ran(runs + 1));
    auto helper = start_helper(old.pid());
    old.signal(SIGKILL);
    old.wait();
    return helper->wait();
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
  // The install folder without the helper's log.
  std::map<std::string, std::string> installed() {
    auto tree = tree_of(install_);
    tree.erase(kUpdateLogName);
    return tree;
  }
  std::string log() { return read_file_bytes(install_ / kUpdateLogName); }

  shell::testing::TempXdg xdg_;
  fs::path root_ = xdg_.data() / "home";
  fs::path install_ = root_ / "bin";
  fs::path staged_ = install_ / ".tarnwhistle-update_abc" / "tree";
  fs::path runs_ = xdg_.data() / "runs.txt";
  std::map<pid_t, int> standins_;
};

TEST_F(UpdateHelperTest, OnceTheProgramEndsOnlyWhatTheInstallsOwnChangesAndTheNewVersionRuns) {
  tw::testing::ChildProcess old(
      {.args = {(install_ / "tarnwhistle").string()}, .stdin_null = true});
  ASSERT_TRUE(ran(1));
  auto helper = start_helper(old.pid());
  old.signal(SIGTERM);
  EXPECT_EQ(old.wait(), 128 + SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << log();
  ASSERT_TRUE(ran(2));
  EXPECT_EQ(versions_run(), (std::vector<std::string>{"0.1.0", "0.2.0"}));
  auto tree = installed();
  ASSERT_TRUE(tree.contains("tarnwhistle"));
  EXPECT_THAT(tree["tarnwhistle"], HasSubstr("0.2.0"));
  tree.erase("tarnwhistle");
  tree.erase(kInstallManifestName);
  EXPECT_EQ(tree, (std::map<std::string, std::string>{
                      // The others' files and folders, as they were.
                      {"notes.txt", "mine"},
                      {"tools", ""},
                      {"tools/deeper", ""},
                      {"tools/deeper/tool", "mine"},
                      {"resources/user.txt", "mine"},
                      {"shared-folder", ""},
                      {"shared-folder/user.txt", "mine"},
                      {"lib/user.so", "mine"},
                      // The new version's; its folders "resources" and "lib" were there already.
                      {"resources", ""},
                      {"resources/both.txt", "new"},
                      {"resources/new-only.txt", "new"},
                      {"lib", ""},
                      {"lib/new.so", "new"},
                      {"plugins", ""},
                      {"plugins/p", "new"},
                  }))
      << "the old install's own files and its emptied folders are gone; the staging too";
  // The foreign "lib" is not claimed: a later version without it leaves it.
  EXPECT_EQ(read_file_bytes(install_ / kInstallManifestName),
            "tarnwhistle-install-manifest 1\n"
            "d plugins\nd resources\n"
            "f lib/new.so\nf plugins/p\nf resources/both.txt\nf resources/new-only.txt\n"
            "f tarnwhistle\n");
  EXPECT_EQ(tree_of(root_).size(), tree_of(install_).size() + 1) << "nothing beside the folder";
  EXPECT_THAT(log(), HasSubstr("new version started"));
}

TEST_F(UpdateHelperTest, WhatRefusesTheInstallLeavesTheFolderAsItWasAndRunsTheOldVersion) {
  struct Row {
    std::string name;
    std::function<void()> prepare;
    std::string said;
  };
  const Row rows[] = {
      {"a folder without the manifest", [&] { fs::remove(install_ / kInstallManifestName); },
       "the install folder has no manifest naming tarnwhistle"},
      {"a manifest that does not name the executable",
       [&] {
         std::ofstream(install_ / kInstallManifestName, std::ios::trunc)
             << "tarnwhistle-install-manifest 1\nf notes.txt\n";
       },
       "the install folder has no manifest naming tarnwhistle"},
      {"a file of others where the new version puts one",
       [&] { std::ofstream(install_ / "resources" / "new-only.txt") << "mine"; },
       "resources/new-only.txt in the install folder is not the program's"},
      {"a file of others where the new version puts a folder",
       [&] { std::ofstream(install_ / "plugins") << "mine"; },
       "plugins in the install folder is not the program's"},
      {"a link where the new version puts a folder",
       [&] { fs::create_directory_symlink(root_ / "elsewhere", install_ / "plugins"); },
       "plugins in the install folder is not the program's"},
      {"a staging that is gone", [&] { fs::remove_all(staged_); },
       "the staged tree is not a whole version"},
  };
  int runs = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(xdg_.root() / "scratch");
    fs::copy(root_, xdg_.root() / "scratch",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    r.prepare();
    const auto before = tree_of(install_);
    EXPECT_EQ(install_after_the_program_ends(), 1);
    ASSERT_TRUE(ran(runs + 2));
    runs += 2;
    EXPECT_EQ(versions_run().back(), "0.1.0");
    EXPECT_THAT(log(), HasSubstr(r.said));
    auto after = tree_of(install_);
    after.erase(kUpdateLogName);
    auto expected = before;
    std::erase_if(expected,
                  [](const auto& e) { return e.first.starts_with(".tarnwhistle-update"); });
    EXPECT_EQ(after, expected);
    // The next row starts from the same folder and staging.
    fs::remove_all(root_);
    fs::copy(xdg_.root() / "scratch", root_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

TEST_F(UpdateHelperTest, ANewVersionThatCannotStartIsUndoneAndTheOldOneRuns) {
  std::ofstream(staged_ / "tarnwhistle", std::ios::trunc) << "not a program";
  auto before = installed();
  std::erase_if(before, [](const auto& e) { return e.first.starts_with(".tarnwhistle-update"); });
  EXPECT_EQ(install_after_the_program_ends(), 1);
  ASSERT_TRUE(ran(2));
  EXPECT_EQ(versions_run(), (std::vector<std::string>{"0.1.0", "0.1.0"}));
  EXPECT_EQ(installed(), before) << log();
  EXPECT_THAT(log(), HasSubstr("undoing the install"));
}

TEST_F(UpdateHelperTest, AProgramThatNeverEndsChangesNothingAndTheStagingGoes) {
  tw::testing::ChildProcess old(
      {.args = {(install_ / "tarnwhistle").string()}, .stdin_null = true});
  ASSERT_TRUE(ran(1));
  auto before = installed();
  std::erase_if(before, [](const auto& e) { return e.first.starts_with(".tarnwhistle-update"); });
  auto helper = start_helper(old.pid(), 1);
  EXPECT_EQ(helper->wait(), 1);
  EXPECT_EQ(installed(), before);
  EXPECT_EQ(versions_run(), std::vector<std::string>{"0.1.0"});
  old.signal(SIGKILL);
}

}  // namespace
}  // namespace tw::platform::updater
