/*
 * Limits events by storing, for each limiter, the time at which its quota would be wholly free
 * again. A check compares that time with the present and moves it on by one interval if the event
 * passes. The gates turn clock readings into time since their own start and hand it to their
 * limiters, which never read a clock. KeyGate finds or creates the limiter under a shard lock,
 * while the counting itself is atomic.
 */
#include "utils/ratelimit.h"

#include <functional>
#include <mutex>

namespace tw::ratelimit {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
};

}  // namespace

std::shared_ptr<const MonotonicClock> steady_monotonic_clock() {
  static const auto clock = std::make_shared<SteadyClock>();
  return clock;
}

// For 20 per second the interval is 50 ms and the tolerance 950 ms: the 20th event at one instant
// finds the arrival 950 ms ahead and passes, the 21st finds 1000 ms and is refused. A count of 0
// is treated as 1, which avoids dividing by zero.
Limiter::Limiter(Quota quota)
    : interval_(quota.period.count() / std::max<std::uint32_t>(quota.count, 1)),
      tolerance_(interval_ * (std::max<std::uint32_t>(quota.count, 1) - 1)),
      period_(quota.period.count()) {}

bool Limiter::check(std::chrono::nanoseconds since_start) {
  const std::int64_t now = since_start.count();
  std::int64_t arrival = arrival_.load();
  for (;;) {
    // Time unused in the past earns no credit beyond the full burst.
    const std::int64_t from = std::max(arrival, now);
    if (from - now > tolerance_) return false;
    // On failure `arrival` holds the value now stored, so the next round decides anew with the
    // other thread's event counted.
    if (arrival_.compare_exchange_weak(arrival, from + interval_)) return true;
  }
}

bool Limiter::idle(std::chrono::nanoseconds since_start) const {
  return arrival_.load() <= since_start.count() - period_;
}

// `start_` is read through `clock_`, so `clock_` must stay declared before it.
DirectGate::DirectGate(Quota per_second, Quota per_minute, Quota per_hour,
                       std::shared_ptr<const MonotonicClock> clock)
    : clock_(std::move(clock)),
      start_(clock_->now()),
      second_(per_second),
      minute_(per_minute),
      hour_(per_hour) {}

Result<void> DirectGate::check() {
  const auto at = clock_->now() - start_;
  if (!second_.check(at)) return fail("gate-run-per-sec-limit");
  if (!minute_.check(at)) return fail("gate-run-per-min-limit");
  if (!hour_.check(at)) return fail("gate-run-per-hour-limit");
  return {};
}

KeyGate::KeyGate(Quota quota, std::shared_ptr<const MonotonicClock> clock)
    : quota_(quota), clock_(std::move(clock)), start_(clock_->now()) {}

bool KeyGate::check(std::string_view key) {
  const auto at = clock_->now() - start_;
  std::uint64_t count = checks_.fetch_add(1) + 1;
  // The check that resets the counter does the housekeeping; the others go on meanwhile.
  while (count >= kHousekeepingChecks) {
    // Of several checks that see the limit reached, one wins the reset; the others reload a small
    // count and leave the loop.
    if (checks_.compare_exchange_weak(count, 0)) {
      housekeeping(at);
      break;
    }
  }
  Shard& shard = shards_[std::hash<std::string_view>()(key) % kShards];
  {
    // A shared lock is enough to count, since the limiter is atomic; it also keeps housekeeping
    // from erasing the entry during the check.
    std::shared_lock read(shard.lock);
    if (auto it = shard.limiters.find(std::string(key)); it != shard.limiters.end())
      return it->second->check(at);
  }
  std::unique_lock write(shard.lock);
  // Another thread may have added the key between the two locks; its limiter, with the events
  // already counted, is then used.
  auto [it, added] = shard.limiters.try_emplace(std::string(key), nullptr);
  if (added) it->second = std::make_unique<Limiter>(quota_);
  return it->second->check(at);
}

std::size_t KeyGate::size() const {
  std::size_t n = 0;
  for (const auto& shard : shards_) {
    std::shared_lock read(shard.lock);
    n += shard.limiters.size();
  }
  return n;
}

void KeyGate::housekeeping(std::chrono::nanoseconds since_start) {
  for (auto& shard : shards_) {
    std::unique_lock write(shard.lock);
    // Dropping an idle limiter changes no answer: its arrival lies in the past, so it would act
    // like a fresh one.
    std::erase_if(shard.limiters,
                  [&](const auto& entry) { return entry.second->idle(since_start); });
    shard.limiters.rehash(0);
  }
}

}  // namespace tw::ratelimit
