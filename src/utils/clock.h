// The wall clock as the program reads it for time stamps, behind an interface so that a test can
// set the time instead of waiting for it.
//
// `now_unix_millis` is the one source of millisecond stamps: whole milliseconds since
// 1970-01-01 00:00:00 UTC, truncated, and 0 for a clock that stands before 1970 (a stamp is never
// negative). Services that stamp are handed a `Clock`; `system_clock()` is the real one, and
// `ManualClock` is the one tests set.
//
//   std::uint64_t at = now_unix_millis(*system_clock());
//   auto clock = std::make_shared<ManualClock>(1500);   // 1970-01-01 00:00:01.5 UTC
//   now_unix_millis(*clock);                             // 1500
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "utils/error.h"

namespace tw {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The system's wall clock; one object for the whole process.
std::shared_ptr<const Clock> system_clock();

std::uint64_t now_unix_millis(const Clock& clock);
// The same, from the system clock.
std::uint64_t now_unix_millis();
// The same where a clock before 1970 must not pass for 1970: "system-time-before-unix-epoch".
Result<std::uint64_t> checked_unix_millis(const Clock& clock);

// A clock that stands where the test puts it; safe to set from one thread while others read.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_millis = 0) : millis_(unix_millis) {}
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis_.load()));
  }
  void set_unix_millis(std::int64_t unix_millis) { millis_.store(unix_millis); }

 private:
  std::atomic<std::int64_t> millis_;
};

}  // namespace tw
