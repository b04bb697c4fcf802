// Starting a child process the way every external tool of the program is started.
//
// The child gets /dev/null as standard input, a pipe for each of standard output and standard
// error, no other inherited descriptor, default signal handling and a process group of its own,
// so that a kill reaches the tools it starts in turn. The parent keeps the read ends of the
// pipes and a pidfd that becomes readable when the child exits; the child stays unreaped (a
// zombie) until `reap` so that its group id cannot be reused while the program may still signal
// the group.
//
//   auto child = TW_TRY(spawn_child("/usr/bin/ffmpeg", {"-version"}));
//   ... wait for child.pidfd to become readable, then ask: readiness alone is only a hint ...
//   std::optional<ExitStatus> status = TW_TRY(exit_status_if_ended(child));
//   if (status) reap(child);
#pragma once

#include "utils/error.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tw::service::osexec {

struct ChildProcess {
  pid_t pid = -1;
  int pidfd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

struct ExitStatus {
  bool exited = false;  // true: `value` is the exit code; false: `value` is the signal number
  int value = 0;
};

// Starts `program` (an absolute path, or a bare name searched in PATH) with `args`. The error is
// the OS error of the start (for example "No such file or directory (os error 2)").
Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args);

// How the child ended, without reaping it; nullopt while it still runs.
Result<std::optional<ExitStatus>> exit_status_if_ended(const ChildProcess& child);

// SIGKILL to the child's whole process group. ESRCH (nothing left) counts as success.
Result<> kill_group(const ChildProcess& child);

// Reaps the ended child and closes its pidfd; the pipe descriptors are not touched.
void reap(ChildProcess& child);

// Sets the nice value of every thread in the child's process group, so that what it starts
// later inherits it too. Raising it needs no privilege; lowering it below the program's own may
// be refused, and the error is then the OS error (for example EACCES).
Result<> set_group_nice(const ChildProcess& child, int nice);

}  // namespace tw::service::osexec
