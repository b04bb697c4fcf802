/*
 * Decides when an automatic update check is due, runs it and repeats this in an endless loop. Each
 * tick starts one pass, which reads the stored settings, checks if due and puts a found update
 * into the shared slot. Two clocks are at work: ticks follow the ticker's steady time, while the
 * due rule compares wall-clock milliseconds, which can be stored across restarts. Passes of one
 * loop never overlap, as each is awaited before the next tick is computed.
 */
#include "features/software_update/scheduler.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

#include "features/analytics/report.h"
#include "features/software_update/check.h"

namespace tw::features::software_update {
namespace asio = boost::asio;
using std::chrono::steady_clock;

CheckDue check_due(std::uint64_t now_millis, std::optional<std::uint64_t> last_checked_at_millis,
                   std::uint64_t interval_seconds) {
  if (!last_checked_at_millis) return CheckDue::kYes;
  // Must come before the subtraction below: the values are unsigned, so a last check 1 ms ahead
  // would wrap to a huge age and pass as an ordinary due check.
  if (*last_checked_at_millis > now_millis) return CheckDue::kLastCheckInFuture;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // 86400 s becomes 86,400,000 ms. Above kMax / 1000 the product would wrap, possibly to a short
  // interval, so it is held at kMax.
  const std::uint64_t interval_millis =
      interval_seconds > kMax / 1000 ? kMax : interval_seconds * 1000;
  return now_millis - *last_checked_at_millis >= interval_millis ? CheckDue::kYes : CheckDue::kNo;
}

// A timer wakes a little after its time; only a tick taken later than that is late.
steady_clock::time_point next_tick(steady_clock::time_point due, steady_clock::time_point taken) {
  constexpr auto kLateAfter = std::chrono::milliseconds(5);
  // A tick due at 900 s but taken at 2000 s is followed by one at 2900 s, so missed ticks are not
  // made up. One taken 3 ms late leads to 1800 s exactly, which keeps small delays from adding up.
  return taken > due + kLateAfter ? taken + kSchedulerTick : due + kSchedulerTick;
}

namespace {

class SteadyTicker final : public Ticker {
 public:
  steady_clock::time_point now() override { return steady_clock::now(); }
  asio::awaitable<steady_clock::time_point> wait_until(steady_clock::time_point due) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, due);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The clock is read again after waking, because next_tick needs the real moment to recognise a
    // late tick.
    co_return steady_clock::now();
  }
};

}  // namespace

std::shared_ptr<Ticker> steady_ticker() {
  return std::make_shared<SteadyTicker>();
}

asio::awaitable<Result<void>> update_scheduler_pass(
    handler::Handler handler, std::shared_ptr<frontend_events::FrontendEvents> events) {
  const storage::Storage store = handler.storage();
  TW_CO_RETURN_IF_ERROR(co_await storage::ensure_table(store));
  if (!co_await storage::get_automatic_checks_enabled(store)) co_return Result<void>();
  // Read only once automatic checks are known to be on, so that an unusable clock cannot fail a
  // pass that has nothing to do.
  TW_CO_ASSIGN_OR_RETURN(const std::uint64_t now, checked_unix_millis(*handler.clock()));
  const std::uint64_t interval = co_await storage::get_check_interval_seconds(store);
  const std::optional<std::uint64_t> last = co_await storage::get_last_checked_at(store);
  switch (check_due(now, last, interval)) {
    case CheckDue::kNo:
      co_return Result<void>();
    case CheckDue::kLastCheckInFuture: {
      nlohmann::json payload = {{"now_millis", now}, {"last_checked_at_millis", *last}};
      analytics::report_non_fatal_error("software-update-last-check-in-future",
                                        Error("software-update-last-check-in-future"),
                                        std::move(payload));
      // The pass goes on to check; when it succeeds, the time written at its end replaces the one
      // that lay ahead.
      break;
    }
    case CheckDue::kYes:
      break;
  }
  handler::Handler copy = handler;
  TW_CO_ASSIGN_OR_RETURN(
      auto found, co_await check_for_update(std::move(copy), SoftwareUpdateCheckMode::kAutomatic));
  if (found) {
    // Stored before the announcement, so that whoever reacts to the notice already finds the
    // update pending.
    runtime_state::set_pending_update(handler.state(), std::move(found->update));
    TW_CO_RETURN_IF_ERROR(frontend_events::frontend_events_announce(
        *events, frontend_events::SoftwareUpdateAvailable{std::move(found->available)}));
  }
  // Also reached when no update was found. After a failed check or announcement the old time
  // stays, so the next tick can try again without waiting a whole interval.
  co_await storage::record_check_time(store, handler.clock());
  co_return Result<void>();
}

asio::awaitable<void> run_update_scheduler(handler::Handler handler,
                                           std::shared_ptr<frontend_events::FrontendEvents> events,
                                           std::shared_ptr<Ticker> ticker) {
  auto due = ticker->now() + kSchedulerTick;
  for (;;) {
    const auto taken = co_await ticker->wait_until(due);
    handler::Handler copy = handler;
    auto passed = co_await update_scheduler_pass(std::move(copy), events);
    if (!passed)
      analytics::report_non_fatal_error("software-update-automatic-check-error", passed.error());
    // `taken` dates from before the pass, so the time the pass itself needed does not count as
    // lateness.
    due = next_tick(due, taken);
  }
}

}  // namespace tw::features::software_update
