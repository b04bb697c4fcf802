/*
 * Starts a program with posix_spawn and reads its standard output through a pipe wrapped in a
 * FILE. The constructor sets up both, the reading methods all go through line(), and waiting
 * caches the status so that the child is reaped once. A separate helper polls /proc for a
 * process's blocked signals.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tw::testing {
namespace {

// The result borrows the strings' buffers, so `texts` must stay alive and unchanged until the
// spawn; the closing null ends the array for exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> all;
  for (auto& text : texts)
    all.push_back(text.data());
  all.push_back(nullptr);
  return all;
}

}  // namespace

ChildProcess::ChildProcess(ChildOptions options) {
  if (options.args.empty()) throw std::invalid_argument("a child needs a program");
  int out[2];
  // Close-on-exec keeps both pipe ends out of the started program; only the copy that dup2 makes
  // as descriptor 1 survives.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (options.stdin_null) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (options.stderr_file) {
    posix_spawn_file_actions_addopen(&fa, 2, options.stderr_file->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // Actions run in the order added, so a relative stderr_file is resolved before this change of
  // directory, and a relative program path after it.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());
  std::vector<char*> argv = pointers(options.args);
  std::vector<char*> envp;
  if (options.env) envp = pointers(*options.env);
  const int spawned =
      ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), options.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + options.args.front());
  }
  out_ = ::fdopen(out[0], "r");
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_) std::fclose(out_);
}

std::string ChildProcess::line() {
  char* buffer = nullptr;
  size_t capacity = 0;
  const ssize_t n = ::getline(&buffer, &capacity, out_);
  std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  std::free(buffer);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool ChildProcess::at_end() const {
  return std::feof(out_) != 0;
}

std::string ChildProcess::until(std::string_view prefix) {
  // An empty text alone may be a blank line, so the loop ends only when the stream is at its end
  // too.
  for (std::string text = line(); !text.empty() || !at_end(); text = line())
    if (text.starts_with(prefix)) return text;
  return "";
}

std::string ChildProcess::rest() {
  std::string all;
  for (std::string text = line(); !text.empty() || !at_end(); text = line())
    all += text + "\n";
  return all;
}

void ChildProcess::signal(int sig) const {
  // Once reaped, the pid may belong to another process.
  if (pid_ > 0 && !waited_) ::kill(pid_, sig);
}

int ChildProcess::wait_status() {
  if (!waited_) {
    ::waitpid(pid_, &status_, 0);
    waited_ = true;
  }
  return status_;
}

int ChildProcess::wait() {
  const int status = wait_status();
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool wait_until_signal_blocked(pid_t pid, int sig, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status(path);
    if (!status) return false;
    for (std::string line; std::getline(status, line);) {
      // The mask is hexadecimal with signal n at bit n - 1: SIGTERM (15) is bit 14, 0x4000.
      if (line.starts_with("SigBlk:") &&
          ((std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1) != 0)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

}  // namespace tw::testing
