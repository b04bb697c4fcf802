// The systemd form of keep-awake requests: a request in force is a `systemd-inhibit` child that
// holds an "idle:sleep" block lock of the login manager.
//
// `set_system_required` starts, in a process group of its own and with /dev/null as input,
//   systemd-inhibit --what=idle:sleep --who=Tarnwhistle --why=<reason> --mode=block
//     /bin/sh -c 'echo held; exec tail --pid="$1" -f /dev/null' sh <program pid>
// The script is a constant; the reason and the pid travel as arguments of their own, so no text
// of the caller is ever read by a shell. systemd-inhibit runs the held command only once the lock
// is granted, so the set succeeds when "held" arrives on the child's standard output within the
// grant time; an exit before that fails with its status and the first line of its standard
// error, and the grant time running out ends the group and fails. The held command ends within
// about a second of the program's death however the program dies (tail polls the pid), and the
// lock goes with it: nothing is left behind by a killed program.
//
//   auto power = std::make_shared<SystemdInhibitPowerRequests>();
//   auto h = TW_TRY(power->create_request("Tarnwhistle is processing media"));
//   TW_TRY(power->set_system_required(h));    // held until cleared
//   TW_TRY(power->clear_system_required(h));  // the group ended and reaped
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/power/power_requests.h"
#include "service/osexec/child_process.h"

namespace tw::platform::power {

inline constexpr char kHeldScript[] = "echo held; exec tail --pid=\"$1\" -f /dev/null";

struct SystemdInhibitOptions {
  // A bare name is searched in PATH.
  std::string program = "systemd-inhibit";
  // How long a set waits for the lock, and the start-up probe for `--list`.
  std::chrono::milliseconds grant_timeout{2000};
  std::chrono::milliseconds probe_timeout{2000};
  // The process whose end ends every holder; 0: this program.
  pid_t watched_pid = 0;
};

class SystemdInhibitPowerRequests final : public PowerRequests {
 public:
  explicit SystemdInhibitPowerRequests(SystemdInhibitOptions options = {});
  ~SystemdInhibitPowerRequests() override;

  Result<PowerRequestHandle> create_request(std::string_view reason) override;
  Result<void> set_system_required(PowerRequestHandle handle) override;
  Result<void> clear_system_required(PowerRequestHandle handle) override;
  void close_request(PowerRequestHandle handle) override;

  // The arguments a set passes to the program.
  std::vector<std::string> holder_args(const std::string& reason) const;
  // The process group of the request's holder; none when it is not in force.
  std::optional<pid_t> holder_group(PowerRequestHandle handle) const;

 private:
  struct Request {
    std::string reason;
    std::optional<service::osexec::ChildProcess> holder;
  };

  SystemdInhibitOptions options_;
  mutable std::mutex mutex_;
  std::map<PowerRequestHandle, Request> requests_;
  PowerRequestHandle next_ = 1;
};

// The start-up probe: `program --list` started and exited 0 within the probe time. The error
// says why not: the start's OS error, "systemd-inhibit-list-exited code=N" over the first line of
// its standard error, or "systemd-inhibit-list-timed-out timeout_ms=N".
Result<void> systemd_inhibit_probe(const SystemdInhibitOptions& options);

}  // namespace tw::platform::power
