// Rate limits: a cell-rate limiter, a gate of three limiters, and a gate with one limiter per key.
//
// A quota of n events per period lets a burst of n through at once and then one every period/n;
// a refused check counts nothing. Each limiter keeps one atomic theoretical arrival time in
// nanoseconds since its gate was made, read from a monotonic clock that tests replace, so that
// concurrent checks never count one cell twice and no test waits for a period to pass.
//
//   DirectGate gate({20, 1s}, {60, 1min}, {180, 1h}, steady_monotonic_clock());
//   if (auto passed = gate.check(); !passed) ...   // "gate-run-per-sec-limit", ...
//   KeyGate once_a_second({1, 1s}, clock);
//   if (once_a_second.check(hash)) send();
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utils/error.h"

namespace tw::ratelimit {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::nanoseconds now() const = 0;
};

std::shared_ptr<const MonotonicClock> steady_monotonic_clock();

// Stands where the test puts it; safe to move from one thread while others read.
class ManualMonotonicClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override { return std::chrono::nanoseconds(at_.load()); }
  void advance(std::chrono::nanoseconds by) { at_ += by.count(); }

 private:
  std::atomic<std::int64_t> at_{1'000'000'000};
};

struct Quota {
  std::uint32_t count = 1;  // also the burst
  std::chrono::nanoseconds period{std::chrono::seconds(1)};
};

// One cell-rate limiter's state: its theoretical arrival time.
class Limiter {
 public:
  explicit Limiter(Quota quota);
  // Counts the event and answers true when it may pass at `since_start`.
  bool check(std::chrono::nanoseconds since_start);
  // Nothing of its quota is in use: its arrival time lies a period or more in the past.
  bool idle(std::chrono::nanoseconds since_start) const;

 private:
  std::int64_t interval_;
  std::int64_t tolerance_;
  std::int64_t period_;
  std::atomic<std::int64_t> arrival_{0};
};

// Three limiters checked in order: per second, per minute, per hour.
class DirectGate {
 public:
  DirectGate(Quota per_second, Quota per_minute, Quota per_hour,
             std::shared_ptr<const MonotonicClock> clock);
  // Fails "gate-run-per-sec-limit", "gate-run-per-min-limit" or "gate-run-per-hour-limit" at the
  // first refusal; a limiter that passed before it keeps its count.
  Result<void> check();

 private:
  std::shared_ptr<const MonotonicClock> clock_;
  std::chrono::nanoseconds start_;
  Limiter second_;
  Limiter minute_;
  Limiter hour_;
};

// One limiter per key, in shards that lock one at a time. Every 1024th check first drops the idle
// keys and shrinks the shards, so the gate's memory follows the keys in use.
class KeyGate {
 public:
  static constexpr std::size_t kShards = 16;
  static constexpr std::uint64_t kHousekeepingChecks = 1024;

  KeyGate(Quota quota, std::shared_ptr<const MonotonicClock> clock);
  // A key seen for the first time gets a fresh limiter.
  bool check(std::string_view key);
  std::size_t size() const;

 private:
  struct Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<std::string, std::unique_ptr<Limiter>> limiters;
  };
  void housekeeping(std::chrono::nanoseconds since_start);

  Quota quota_;
  std::shared_ptr<const MonotonicClock> clock_;
  std::chrono::nanoseconds start_;
  std::atomic<std::uint64_t> checks_{0};
  std::array<Shard, kShards> shards_;
};

}  // namespace tw::ratelimit
