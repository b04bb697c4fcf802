/*
 * Reads the real clock and turns any clock's time into unsigned millisecond stamps.
 */
#include "utils/clock.h"

namespace tw {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  // Built on first use, and the language makes that initialization thread-safe; later calls share
  // the same object.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

std::uint64_t now_unix_millis(const Clock& clock) {
  const auto since = clock.now().time_since_epoch();
  // Without this check -5 ms would wrap to a huge number in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Result<std::uint64_t> checked_unix_millis(const Clock& clock) {
  if (clock.now().time_since_epoch().count() < 0) return fail("system-time-before-unix-epoch");
  return now_unix_millis(clock);
}

std::uint64_t now_unix_millis() {
  return now_unix_millis(*system_clock());
}

}  // namespace tw
