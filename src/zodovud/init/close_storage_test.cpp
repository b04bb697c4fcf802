// The storage close at quit, watched from outside: the program runs the real setup and
// initialisation in a child process with its own temporary HOME and XDG folders.
#include "support/child_process.h"
#include "support/test_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Neither gone nor a zombie waiting to be reaped.
bool still_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

class CloseStorageTest : public ::testing::Test {
 protected:
  CloseStorageTest() {
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("tw-close-storage-test-" + std::to_string(rd()) + std::to_string(rd()));
    for (const char* sub : {"home", "data", "config", "runtime"})
      fs::create_directories(root_ / sub);
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
  }
  ~CloseStorageTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  tw::testing::ChildOptions child_options(std::vector<std::string> extra_args = {}) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string s(*e);
      if (s.starts_with("HOME=") || s.starts_with("XDG_")) continue;
      env.push_back(s);
    }
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
    std::vector<std::string> args{
        tw::testing::build_path("src/zodovud/init/tw_storage_child").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return {.args = std::move(args),
            .env = std::move(env),
            .stderr_file = root_ / "stderr",
            .stdin_null = true};
  }

  // Every "-wal" file under the data folder with its size.
  std::vector<std::pair<fs::path, std::uintmax_t>> wal_files() const {
    std::vector<std::pair<fs::path, std::uintmax_t>> found;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "data")) {
      if (entry.is_regular_file() && entry.path().string().ends_with("-wal"))
        found.emplace_back(entry.path(), entry.file_size());
    }
    return found;
  }

  fs::path root_;
};

TEST_F(CloseStorageTest, AQuitClosesBothDatabasesSoNoWalFileHoldsData) {
  tw::testing::ChildProcess child(child_options());
  ASSERT_EQ(child.until("initialised"), "initialised");
  // Both databases are open and their migrations sit in the "-wal" files.
  const auto before = wal_files();
  ASSERT_EQ(before.size(), 2u);
  for (const auto& [path, size] : before)
    EXPECT_GT(size, 0u) << path;

  const auto asked = std::chrono::steady_clock::now();
  child.signal(SIGTERM);
  const std::string rest = child.rest();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  EXPECT_THAT(rest, Not(HasSubstr("reported:")));
  for (const auto& [path, size] : wal_files())
    EXPECT_EQ(size, 0u) << path;
}

// With nothing being processed the veto lets SIGINT, like the tray's quit, end the program at once.
TEST_F(CloseStorageTest, IdleSigintEndsTheProgramThroughTheVetoWithStatusZero) {
  tw::testing::ChildProcess child(child_options());
  ASSERT_EQ(child.until("initialised"), "initialised");
  child.signal(SIGINT);
  const std::string rest = child.rest();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_THAT(rest, Not(HasSubstr("reported:")));
}

// Without a terminate veto a refused exit request is forgotten: SIGINT leaves the program running,
// and SIGTERM, which cannot be answered, still ends it cleanly.
TEST_F(CloseStorageTest, WithoutATerminateVetoSigintIsRefusedAndSigtermStillEndsTheProgramCleanly) {
  tw::testing::ChildProcess child(child_options({"--terminate-veto-fails"}));
  EXPECT_EQ(child.until("reported:"), "reported: terminate-veto-handler-init-error");
  ASSERT_EQ(child.until("initialised"), "initialised");
  child.signal(SIGINT);
  // Nothing answers it; the program is still there to hear the next signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(still_running(child.pid()));
  child.signal(SIGTERM);
  const std::string rest = child.rest();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_THAT(rest, Not(HasSubstr("reported:")));
}

}  // namespace
