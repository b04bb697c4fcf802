// tarnwhistle-update-helper: swaps a staged update in once the program has ended, and starts the
// new version. Started by the program, from its install folder, just before it exits:
//
//   tarnwhistle-update-helper <pid> <install folder> <staged tree> <executable name> <ready fd>
//                             [<wait seconds>]
//
// It tells the program it is waiting by writing "waiting\n" to <ready fd>, then waits for <pid>
// to end (at most 60 seconds by default; then it removes the staging and changes nothing). It
// exchanges the staged tree and the install folder in one atomic rename, starts the new executable
// detached (its own session, standard input from /dev/null) and removes the old tree with the
// staging folder. If the exchange fails the old version is started again; if the new executable
// cannot be started the exchange is undone first. One line per step goes to
// ".tarnwhistle-update.log" beside the install folder. Exit status 0 only when the new version
// runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::ofstream g_log;

void log(const std::string& line) {
  g_log << line << '\n';
  g_log.flush();
}

std::string os_error(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

template <class T>
bool number(const char* text, T& out) {
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && p == end;
}

// Starts `program` in a session of its own; 0 once the program runs, else the errno of the start.
int start_detached(const fs::path& program) {
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return e;
  }
  if (child == 0) {
    ::close(status_pipe[0]);
    ::setsid();
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    const std::string path = program.string();
    const std::string directory = program.parent_path().string();
    if (::chdir(directory.c_str()) != 0) {
      const int e = errno;
      (void)!::write(status_pipe[1], &e, sizeof e);
      ::_exit(127);
    }
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    const int e = errno;
    (void)!::write(status_pipe[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(status_pipe[1]);
  int e = 0;
  const ssize_t n = ::read(status_pipe[0], &e, sizeof e);
  ::close(status_pipe[0]);
  if (n == sizeof e) {
    ::waitpid(child, nullptr, 0);
    return e;
  }
  return 0;
}

bool exchange(const fs::path& a, const fs::path& b) {
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(),
                   2 /* RENAME_EXCHANGE */) == 0;
}

// Waits for the process to end; false when it still runs after `seconds`.
bool wait_for_end(pid_t pid, int seconds) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, seconds * 1000);
  } while (r < 0 && errno == EINTR);
  ::close(fd);
  return r > 0;
}

void remove_staging(const fs::path& staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  log(ec ? "staging not removed: " + ec.message() : "staging removed");
}

}  // namespace

int main(int argc, char** argv) {
  pid_t pid = 0;
  int ready_fd = -1;
  int wait_seconds = 60;
  if ((argc != 6 && argc != 7) || !number(argv[1], pid) || !number(argv[5], ready_fd) ||
      (argc == 7 && !number(argv[6], wait_seconds))) {
    std::fprintf(stderr,
                 "usage: %s <pid> <install folder> <staged tree> <executable name> <ready fd> "
                 "[<wait seconds>]\n",
                 argv[0]);
    return 2;
  }
  const fs::path install = argv[2];
  const fs::path staged = argv[3];
  const fs::path staging = staged.parent_path();
  const std::string executable = argv[4];
  g_log.open(install.parent_path() / ".tarnwhistle-update.log", std::ios::app);
  log("helper " + std::to_string(::getpid()) + " waiting for process " + std::to_string(pid));
  (void)!::write(ready_fd, "waiting\n", 8);
  ::close(ready_fd);

  if (!wait_for_end(pid, wait_seconds)) {
    log("process " + std::to_string(pid) + " still runs; nothing changed");
    remove_staging(staging);
    return 1;
  }
  log("process ended");
  if (!exchange(staged, install)) {
    log("exchange failed: " + os_error(errno) + "; starting the installed version again");
    const int e = start_detached(install / executable);
    log(e ? "start failed: " + os_error(e) : "installed version started");
    remove_staging(staging);
    return 1;
  }
  log("exchanged " + staged.string() + " and " + install.string());
  if (const int e = start_detached(install / executable); e != 0) {
    log("new version did not start: " + os_error(e) + "; exchanging back");
    if (!exchange(staged, install)) {
      log("exchange back failed: " + os_error(errno));
      return 1;
    }
    const int again = start_detached(install / executable);
    log(again ? "start failed: " + os_error(again) : "installed version started");
    remove_staging(staging);
    return 1;
  }
  log("new version started");
  remove_staging(staging);
  return 0;
}
