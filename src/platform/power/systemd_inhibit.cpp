/*
 * Turns a request in force into a running child process and reads the outcome from its pipes and
 * its exit. A set spawns the holder and hands it to `watch_child`, which reports the awaited line,
 * an exit or neither; the set then stores the child in the request or ends it. Clear, close and
 * the destructor all finish a stored holder through `end_holder`. The probe uses the same watch
 * without a line to wait for. One mutex covers the map of requests and is held for the whole of a
 * set, including its wait.
 */
#include "platform/power/systemd_inhibit.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace tw::platform::power {
namespace osexec = service::osexec;
using Clock = std::chrono::steady_clock;

namespace {

// Both `line_seen` false and `exit` empty means that the time ran out or polling failed. `out` and
// `err` hold what was read up to then.
struct ChildWatch {
  bool line_seen = false;
  std::optional<osexec::ExitStatus> exit;
  std::string out;
  std::string err;
};

// After the child's end, how long its pipes may stay open (a descendant holding them) before the
// watch stops reading.
constexpr std::chrono::milliseconds kDrainAfterExit{200};

// Compares whole lines that are already ended by '\n': "held\n" matches, while "withheld\n" or a
// "held" still lacking its newline does not.
bool has_line(const std::string& text, const std::string& line) {
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (text.compare(start, end - start, line) == 0) return true;
  }
  return false;
}

// Reads both pipes of `child` until standard output holds the line `line` (none: never), the
// child has ended and its pipes are drained, or `timeout` has passed.
ChildWatch watch_child(const osexec::ChildProcess& child, const std::optional<std::string>& line,
                       std::chrono::milliseconds timeout) {
  ChildWatch watch;
  auto deadline = Clock::now() + timeout;
  bool out_open = true, err_open = true;
  for (;;) {
    // Tested before the exit, so a line that arrived together with the child's end still counts as
    // seen.
    if (line && has_line(watch.out, *line)) {
      watch.line_seen = true;
      return watch;
    }
    if (watch.exit && !out_open && !err_open) return watch;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return watch;

    // The array is packed anew each round with what is still open. An index of -1 marks a source
    // left out, since its place may now belong to another.
    pollfd fds[3];
    nfds_t n = 0;
    const int out_at = out_open ? static_cast<int>(n) : -1;
    if (out_open) fds[n++] = {child.stdout_fd, POLLIN, 0};
    const int err_at = err_open ? static_cast<int>(n) : -1;
    if (err_open) fds[n++] = {child.stderr_fd, POLLIN, 0};
    const int pid_at = watch.exit ? -1 : static_cast<int>(n);
    if (!watch.exit) fds[n++] = {child.pidfd, POLLIN, 0};
    // The cast to milliseconds cuts off the fraction, so one is added: with 1.7 ms left, poll
    // waits up to 2 ms and does not wake just short of the deadline.
    const int ready = ::poll(fds, n, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return watch;

    // Reads at most one buffer per round. A hang-up alone does not close the stream, because data
    // may still be waiting; the end is a read of 0 or an error other than EINTR.
    auto drain = [&](int at, int fd, std::string& into, bool& open) {
      if (at < 0 || !(fds[at].revents & (POLLIN | POLLHUP | POLLERR))) return;
      char buf[4096];
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        open = false;
      }
    };
    drain(out_at, child.stdout_fd, watch.out, out_open);
    drain(err_at, child.stderr_fd, watch.err, err_open);
    if (pid_at >= 0 && (fds[pid_at].revents & POLLIN)) {
      if (auto status = osexec::exit_status_if_ended(child); status && *status) {
        watch.exit = **status;
        // The minimum can shorten the wait but not lengthen it: with 1500 ms left it becomes 200,
        // with 50 left it stays 50.
        deadline = std::min(deadline, Clock::now() + kDrainAfterExit);
      }
    }
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Ends the holder's whole group and reaps it; its pipes are closed.
void end_holder(osexec::ChildProcess& holder) {
  (void)osexec::kill_group(holder);
  osexec::reap(holder);
  close_fd(holder.stdout_fd);
  close_fd(holder.stderr_fd);
}

// `key` with the exit status, over the first line of what the child wrote on standard error.
Error exit_error(std::string_view key, const osexec::ExitStatus& status, const std::string& err) {
  // A normal exit with 1 gives "systemd-inhibit-exited code=1", a death by signal 9 gives
  // "systemd-inhibit-exited signal=9".
  const std::string outer =
      fmt::format("{} {}={}", key, status.exited ? "code" : "signal", status.value);
  // Without a newline the whole text is the line. If the first line is empty, the status stands
  // alone as the error.
  const std::string cause = err.substr(0, err.find('\n'));
  if (cause.empty()) return Error(outer);
  Error e(cause);
  e.context(outer);
  return e;
}

}  // namespace

SystemdInhibitPowerRequests::SystemdInhibitPowerRequests(SystemdInhibitOptions options)
    : options_(std::move(options)) {
  // Resolved once here, so holders started later all watch the same pid.
  if (options_.watched_pid == 0) options_.watched_pid = ::getpid();
}

SystemdInhibitPowerRequests::~SystemdInhibitPowerRequests() {
  std::lock_guard lock(mutex_);
  for (auto& [_, request] : requests_)
    if (request.holder) end_holder(*request.holder);
}

Result<PowerRequestHandle> SystemdInhibitPowerRequests::create_request(std::string_view reason) {
  std::lock_guard lock(mutex_);
  const auto handle = next_++;
  requests_.emplace(handle, Request{std::string(reason), std::nullopt});
  return handle;
}

// The shell takes the word after the script as `$0`, so "sh" fills that place and the pid becomes
// the `$1` that the script hands to `tail`.
std::vector<std::string> SystemdInhibitPowerRequests::holder_args(const std::string& reason) const {
  return {"--what=idle:sleep",
          "--who=Tarnwhistle",
          "--why=" + reason,
          "--mode=block",
          "/bin/sh",
          "-c",
          kHeldScript,
          "sh",
          std::to_string(options_.watched_pid)};
}

Result<void> SystemdInhibitPowerRequests::set_system_required(PowerRequestHandle handle) {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(handle);
  if (found == requests_.end()) return fail(fmt::format("power-request-unknown handle={}", handle));
  Request& request = found->second;
  // Already in force: starting another child would overwrite the stored holder and lose track of
  // the first.
  if (request.holder) return {};

  auto child = osexec::spawn_child(options_.program, holder_args(request.reason));
  if (!child) return fail(std::move(child).error().context("systemd-inhibit-start-failed"));
  const ChildWatch watch = watch_child(*child, "held", options_.grant_timeout);
  if (watch.line_seen) {
    // The pipes stay open inside the stored holder until `end_holder` closes them.
    request.holder = *child;
    return {};
  }
  // Needed after an exit as well, to reap the child, close its pipes and end what is left of its
  // group. `watch` already has the status and text used below.
  end_holder(*child);
  if (watch.exit) {
    return fail(exit_error("systemd-inhibit-exited", *watch.exit, watch.err));
  }
  return fail(
      fmt::format("systemd-inhibit-not-granted timeout_ms={}", options_.grant_timeout.count()));
}

Result<void> SystemdInhibitPowerRequests::clear_system_required(PowerRequestHandle handle) {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(handle);
  if (found == requests_.end()) return fail(fmt::format("power-request-unknown handle={}", handle));
  // A request that is known but not in force succeeds without doing anything; an unknown handle is
  // an error.
  if (auto& holder = found->second.holder) {
    end_holder(*holder);
    holder.reset();
  }
  return {};
}

void SystemdInhibitPowerRequests::close_request(PowerRequestHandle handle) {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(handle);
  if (found == requests_.end()) return;
  if (found->second.holder) end_holder(*found->second.holder);
  requests_.erase(found);
}

std::optional<pid_t> SystemdInhibitPowerRequests::holder_group(PowerRequestHandle handle) const {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(handle);
  if (found == requests_.end() || !found->second.holder) return std::nullopt;
  // The holder leads a process group of its own, so its pid is also the group's number.
  return found->second.holder->pid;
}

Result<void> systemd_inhibit_probe(const SystemdInhibitOptions& options) {
  auto child = osexec::spawn_child(options.program, {"--list"});
  // Passed on without added context; `power_requests_for_system` reads its OS error to recognise a
  // missing program.
  if (!child) return fail(std::move(child).error());
  const ChildWatch watch = watch_child(*child, std::nullopt, options.probe_timeout);
  // Runs for all three outcomes, so a `--list` that hangs does not outlive the probe.
  end_holder(*child);
  if (!watch.exit)
    return fail(
        fmt::format("systemd-inhibit-list-timed-out timeout_ms={}", options.probe_timeout.count()));
  // A death by signal counts as failure too, whatever its number; success is a normal exit with 0.
  if (!watch.exit->exited || watch.exit->value != 0) {
    return fail(exit_error("systemd-inhibit-list-exited", *watch.exit, watch.err));
  }
  return {};
}

}  // namespace tw::platform::power
