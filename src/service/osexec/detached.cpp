#include "service/osexec/detached.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tw::service::osexec {
namespace {

// In the grandchild, between fork and exec: only async-signal-safe calls. A failure is written
// to `report` as the errno, and the process ends.
[[noreturn]] void exec_detached(int report, const char* program, char* const* argv) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  // The report pipe goes to 3 and closes at exec; everything above it is closed now.
  if (report != 3) {
    ::dup2(report, 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
  }
  ::syscall(SYS_close_range, 4U, ~0U, 0U);
  ::execv(program, argv);
  const int error = errno;
  (void)!::write(3, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(Error::last_os());
  const pid_t first = ::fork();
  if (first < 0) {
    const Error error = Error::last_os();
    ::close(report[0]);
    ::close(report[1]);
    return fail(error);
  }
  if (first == 0) {
    ::close(report[0]);
    ::setsid();
    const pid_t second = ::fork();
    if (second < 0) {
      const int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    if (second > 0) ::_exit(0);
    exec_detached(report[1], program.c_str(), argv.data());
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) return fail(Error::os(error));
  return {};
}

}  // namespace tw::service::osexec
