// A program the test starts as a child process, its standard output read line by line through a
// pipe. A child still running when the object goes is killed with SIGKILL and reaped, so a failed
// assertion never leaves one behind.
//
//   tw::testing::ChildProcess child({.args = {tw::testing::build_path("src/x/child").string()}});
//   ASSERT_EQ(child.until("ready"), "ready");
//   child.signal(SIGTERM);
//   EXPECT_EQ(child.wait(), 0);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::testing {

struct ChildOptions {
  // The program first, then its arguments.
  std::vector<std::string> args;
  // The child's whole environment ("NAME=value"); none: the test's own.
  std::optional<std::vector<std::string>> env;
  // Standard error goes into this file (created mode 0600); none: the test's own.
  std::optional<std::filesystem::path> stderr_file;
  // Standard input from /dev/null instead of the test's own.
  bool stdin_null = false;
  std::optional<std::filesystem::path> cwd;
};

class ChildProcess {
 public:
  explicit ChildProcess(ChildOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output without its line break, or "" at its end.
  std::string line();
  // Reads lines until one starts with `prefix`; "" when the output ends first.
  std::string until(std::string_view prefix);
  // Every line left, each with its line break.
  std::string rest();

  void signal(int sig) const;
  // Waits for the end: the exit status, or 128 + the signal that ended it.
  int wait();
  // Waits for the end: the raw status of waitpid.
  int wait_status();
  pid_t pid() const { return pid_; }

 private:
  bool at_end() const;

  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  bool waited_ = false;
  int status_ = 0;
};

// Waits until the process `pid` blocks `sig` (its signal mask in /proc shows it), at most
// `limit`: the first moment a program that blocks it first thing runs code of its own. Before
// that only the kernel's exec and the dynamic loader have run. False when the limit passed or
// the process is gone.
bool wait_until_signal_blocked(pid_t pid, int sig,
                               std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tw::testing
