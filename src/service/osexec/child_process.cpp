#include "service/osexec/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tw::service::osexec {
namespace {

class FdPair {
 public:
  FdPair() = default;
  ~FdPair() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int read = -1;
  int write = -1;
};

Result<> make_pipe(FdPair& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::last_os());
  p.read = fds[0];
  p.write = fds[1];
  return {};
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args) {
  FdPair out, err;
  TW_TRY(make_pipe(out));
  TW_TRY(make_pipe(err));

  SpawnActions s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&s.actions, err.write, 2);
  // Nothing else crosses into the child: a pipe of a tool started at the same moment must not
  // be held open by this one, or that tool's end would wait for ours.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);

  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&s.attr, &empty);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_USEVFORK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (rc != 0) return fail(Error::os(rc));

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int e = errno;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return fail(Error::os(e));
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);

  ChildProcess child;
  child.pid = pid;
  child.pidfd = pidfd;
  child.stdout_fd = out.read;
  child.stderr_fd = err.read;
  out.read = -1;
  err.read = -1;
  return child;
}

Result<std::optional<ExitStatus>> exit_status_if_ended(const ChildProcess& child) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED | WNOWAIT | WNOHANG) ==
        0) {
      break;
    }
    if (errno != EINTR) return fail(Error::last_os());
  }
  if (info.si_pid == 0) return std::nullopt;
  ExitStatus status;
  status.exited = info.si_code == CLD_EXITED;
  status.value = info.si_status;
  return status;
}

Result<> kill_group(const ChildProcess& child) {
  if (::kill(-child.pid, SIGKILL) != 0 && errno != ESRCH) return fail(Error::last_os());
  return {};
}

Result<> set_group_nice(const ChildProcess& child, int nice) {
  if (::setpriority(PRIO_PGRP, static_cast<id_t>(child.pid), nice) != 0)
    return fail(Error::last_os());
  return {};
}

void reap(ChildProcess& child) {
  if (child.pidfd < 0) return;
  // The reactor may have made the pidfd non-blocking, and waitid then answers EAGAIN for a child
  // that is still dying.
  const int flags = ::fcntl(child.pidfd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(child.pidfd, F_SETFL, flags & ~O_NONBLOCK);
  siginfo_t info{};
  while (::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED) != 0 && errno == EINTR) {
  }
  ::close(child.pidfd);
  child.pidfd = -1;
}

}  // namespace tw::service::osexec
