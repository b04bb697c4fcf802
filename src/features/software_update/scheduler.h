// The update scheduler: every 15 minutes it looks whether the chosen interval has passed since
// the last completed check and, if so, checks without being asked; a found update becomes the
// pending update and a SOFTWARE_UPDATE_AVAILABLE notice that waits for the user.
//
// A pass: the table first; nothing more when automatic checks are off; a check is due when no
// check completed yet, when the last one lies in the future (reported as
// "software-update-last-check-in-future" with both times) or when at least the interval has
// passed. A found update is announced as every notice is (attention also for an equal pending
// one; the changed event only when added), then the time is written. A pass that fails writes
// nothing and is reported once under "software-update-automatic-check-error".
//
// Ticks: the first at start + 900 s; one taken on time is followed by the next on the fixed
// schedule, a late one (the machine slept) by one a full period after it was taken. The ticker is
// the steady clock's unless a test drives it.
//
//   spawn_reported(rt.executor(), run_update_scheduler(handler, events, steady_ticker()), key);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "features/frontend_events/state.h"
#include "features/software_update/handler.h"
#include "utils/error.h"

namespace tw::features::software_update {

inline constexpr std::chrono::seconds kSchedulerTick{900};

enum class CheckDue { kNo, kYes, kLastCheckInFuture };

// The due rule over wall-clock milliseconds and the interval in seconds; the product saturates.
CheckDue check_due(std::uint64_t now_millis, std::optional<std::uint64_t> last_checked_at_millis,
                   std::uint64_t interval_seconds);

// When the tick after one due at `due` and taken at `taken` is due.
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point taken);

class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Returns once `due` has come: the moment the tick is taken.
  virtual boost::asio::awaitable<std::chrono::steady_clock::time_point> wait_until(
      std::chrono::steady_clock::time_point due) = 0;
};

std::shared_ptr<Ticker> steady_ticker();

// One pass; its failure is returned (the loop reports it).
boost::asio::awaitable<Result<void>> update_scheduler_pass(
    handler::Handler handler, std::shared_ptr<frontend_events::FrontendEvents> events);

// Runs until the process ends.
boost::asio::awaitable<void> run_update_scheduler(
    handler::Handler handler, std::shared_ptr<frontend_events::FrontendEvents> events,
    std::shared_ptr<Ticker> ticker);

}  // namespace tw::features::software_update
