/*
 * Keeps a recorded model of keep-awake requests and picks at start-up between it and the systemd
 * form. The four request methods first register themselves through `Call`, then take the mutex,
 * use up an injected failure if one waits for their kind, and otherwise update the log and the two
 * handle lists. `mutex_` guards all of that state, and the getters return copies taken under it.
 * The choice of form rests on one run of the probe and is not made again for the returned object.
 */
#include "platform/power/power_requests.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/power/systemd_inhibit.h"

namespace tw::platform::power {

// Marks one call in flight for its whole length, so that a second call starting meanwhile is
// seen, and makes the call last `delay_`.
class RecordingPowerRequests::Call {
 public:
  // The count before the increment decides: 0 means the call is alone, 1 or more means another has
  // not finished yet. `overlapped_` is set but not reset here, so one overlap stays visible.
  explicit Call(RecordingPowerRequests& r) : r_(r) {
    std::chrono::microseconds delay;
    {
      std::lock_guard lock(r_.mutex_);
      if (r_.in_flight_++ > 0) r_.overlapped_ = true;
      delay = r_.delay_;
    }
    // Sleeps with the mutex released, so a second call can enter meanwhile and be counted.
    // Sleeping under the lock would queue the calls and hide the overlap.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
  ~Call() {
    std::lock_guard lock(r_.mutex_);
    --r_.in_flight_;
  }

 private:
  RecordingPowerRequests& r_;
};

// Expects the caller to hold `mutex_`. Takes the oldest failure of this kind and leaves the other
// kinds queued: with set, clear, set waiting, a clear removes the middle one.
std::optional<std::string> RecordingPowerRequests::take_failure(PowerCallKind kind) {
  const auto found = std::find_if(failures_.begin(), failures_.end(),
                                  [&](const auto& f) { return f.first == kind; });
  if (found == failures_.end()) return std::nullopt;
  std::string message = found->second;
  failures_.erase(found);
  return message;
}

Result<PowerRequestHandle> RecordingPowerRequests::create_request(std::string_view reason) {
  // `call` must be declared before `lock`. Locals are destroyed in reverse order, so the mutex is
  // released before `~Call` locks it again; the other order would lock a non-recursive mutex twice
  // in one thread.
  Call call(*this);
  std::lock_guard lock(mutex_);
  if (auto failure = take_failure(PowerCallKind::kCreate)) {
    // A failed create is logged with handle 0 and does not advance `next_`, so the next success
    // gets the number this one would have had.
    calls_.push_back({PowerCallKind::kCreate, 0, std::string(reason), true});
    return fail(*failure);
  }
  const auto handle = next_++;
  calls_.push_back({PowerCallKind::kCreate, handle, std::string(reason), false});
  open_.push_back(handle);
  most_open_ = std::max(most_open_, open_.size());
  return handle;
}

Result<void> RecordingPowerRequests::set_system_required(PowerRequestHandle handle) {
  Call call(*this);
  std::lock_guard lock(mutex_);
  if (auto failure = take_failure(PowerCallKind::kSet)) {
    calls_.push_back({PowerCallKind::kSet, handle, {}, true});
    return fail(*failure);
  }
  calls_.push_back({PowerCallKind::kSet, handle, {}, false});
  // A repeated set is logged again, but the handle stays in the list once.
  if (std::find(in_force_.begin(), in_force_.end(), handle) == in_force_.end())
    in_force_.push_back(handle);
  return {};
}

Result<void> RecordingPowerRequests::clear_system_required(PowerRequestHandle handle) {
  Call call(*this);
  std::lock_guard lock(mutex_);
  if (auto failure = take_failure(PowerCallKind::kClear)) {
    calls_.push_back({PowerCallKind::kClear, handle, {}, true});
    return fail(*failure);
  }
  calls_.push_back({PowerCallKind::kClear, handle, {}, false});
  std::erase(in_force_, handle);
  return {};
}

// Has no error to return, so it does not look at the injected failures. An unknown handle is still
// logged and the erasures then find nothing.
void RecordingPowerRequests::close_request(PowerRequestHandle handle) {
  Call call(*this);
  std::lock_guard lock(mutex_);
  calls_.push_back({PowerCallKind::kClose, handle, {}, false});
  std::erase(in_force_, handle);
  std::erase(open_, handle);
}

void RecordingPowerRequests::fail_next(PowerCallKind kind, std::string message, int count) {
  std::lock_guard lock(mutex_);
  // Queues one entry per call to fail, behind those already waiting. A `count` of 0 or less adds
  // none.
  for (int i = 0; i < count; ++i)
    failures_.emplace_back(kind, message);
}

void RecordingPowerRequests::set_call_delay(std::chrono::microseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

std::vector<PowerCall> RecordingPowerRequests::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<PowerRequestHandle> RecordingPowerRequests::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::vector<PowerRequestHandle> RecordingPowerRequests::in_force() const {
  std::lock_guard lock(mutex_);
  return in_force_;
}

std::size_t RecordingPowerRequests::most_open() const {
  std::lock_guard lock(mutex_);
  return most_open_;
}

bool RecordingPowerRequests::overlapped() const {
  std::lock_guard lock(mutex_);
  return overlapped_;
}

std::shared_ptr<PowerRequests> power_requests_for_system() {
  return power_requests_for_system(SystemdInhibitOptions{});
}

std::shared_ptr<PowerRequests> power_requests_for_system(const SystemdInhibitOptions& options) {
  if (auto probe = systemd_inhibit_probe(options); !probe) {
    // ENOENT comes from the start itself, so it gets a message of its own. Other causes, such as a
    // refused start, a non-zero exit or a timeout, are logged with their full text.
    if (probe.error().os_errno() == ENOENT) {
      spdlog::info("keep-awake requests are recorded only: {} is not on PATH", options.program);
    } else {
      spdlog::info("keep-awake requests are recorded only: {} --list failed: {}", options.program,
                   probe.error().full_text());
    }
    return std::make_shared<RecordingPowerRequests>();
  }
  spdlog::info("keep-awake requests hold a {} block lock", options.program);
  return std::make_shared<SystemdInhibitPowerRequests>(options);
}

}  // namespace tw::platform::power
