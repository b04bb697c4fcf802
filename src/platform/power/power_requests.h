// Keeping the system awake: one interface for the four calls of a keep-awake request, and the
// two forms behind it.
//
// A request is created with a reason text, put in force with `set_system_required` (the system
// does not sleep or idle while it is), taken out of force with `clear_system_required` and
// forgotten with `close_request`. The errors are the platform's own causes; the caller puts its
// own key over them.
//
// The systemd form (systemd_inhibit.h) holds a `systemd-inhibit` child for as long as a request
// is in force. The recording form keeps what was asked and nothing else: tests use it, and so does
// a system where no login manager answers. `power_requests_for_system` chooses once, at start-up,
// and logs which form it chose and why.
//
//   std::shared_ptr<PowerRequests> power = power_requests_for_system();
//   auto handle = TW_TRY(power->create_request("Tarnwhistle is processing media"));
//   if (auto set = power->set_system_required(handle); !set) power->close_request(handle);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace tw::platform::power {

// Never 0.
using PowerRequestHandle = std::uint64_t;

class PowerRequests {
 public:
  virtual ~PowerRequests() = default;

  // A new request carrying `reason`, not yet in force.
  virtual Result<PowerRequestHandle> create_request(std::string_view reason) = 0;
  // Puts the request in force; success once the system has granted it.
  virtual Result<void> set_system_required(PowerRequestHandle handle) = 0;
  virtual Result<void> clear_system_required(PowerRequestHandle handle) = 0;
  // Forgets the request (one still in force is ended quietly); never fails.
  virtual void close_request(PowerRequestHandle handle) = 0;
};

enum class PowerCallKind { kCreate, kSet, kClear, kClose };

struct PowerCall {
  PowerCallKind kind;
  PowerRequestHandle handle = 0;  // the new handle for a create
  std::string reason;             // create only
  bool failed = false;
  friend bool operator==(const PowerCall&, const PowerCall&) = default;
};

// Keeps every call and which requests are in force. A failure can be injected per kind of call:
// the next `count` calls of that kind fail with `message` and change nothing. Thread-safe; it
// also notices calls that overlap in time (`overlapped`), which a caller that serialises its
// calls must never cause, and can slow every call down to make such overlaps likely.
class RecordingPowerRequests final : public PowerRequests {
 public:
  Result<PowerRequestHandle> create_request(std::string_view reason) override;
  Result<void> set_system_required(PowerRequestHandle handle) override;
  Result<void> clear_system_required(PowerRequestHandle handle) override;
  void close_request(PowerRequestHandle handle) override;

  void fail_next(PowerCallKind kind, std::string message, int count = 1);
  void set_call_delay(std::chrono::microseconds delay);

  std::vector<PowerCall> calls() const;
  // Requests created and not yet closed, and those of them in force.
  std::vector<PowerRequestHandle> open() const;
  std::vector<PowerRequestHandle> in_force() const;
  // The most requests that were ever open at once.
  std::size_t most_open() const;
  bool overlapped() const;

 private:
  class Call;
  std::optional<std::string> take_failure(PowerCallKind kind);

  mutable std::mutex mutex_;
  std::vector<PowerCall> calls_;
  std::vector<PowerRequestHandle> open_;
  std::vector<PowerRequestHandle> in_force_;
  std::size_t most_open_ = 0;
  PowerRequestHandle next_ = 1;
  std::vector<std::pair<PowerCallKind, std::string>> failures_;
  std::chrono::microseconds delay_{0};
  int in_flight_ = 0;
  bool overlapped_ = false;
};

struct SystemdInhibitOptions;

// The systemd form when `systemd-inhibit` starts and its `--list` exits 0 within the probe's
// time (a login manager answers); the recording form otherwise. One log line says which form and,
// for the recording one, why.
std::shared_ptr<PowerRequests> power_requests_for_system();
std::shared_ptr<PowerRequests> power_requests_for_system(const SystemdInhibitOptions& options);

}  // namespace tw::platform::power
