/*
 * Connects the settings page's commands to the update check and the settings store. The check
 * command passes its find to two places, the run-time state as the pending update and the answer
 * for the front end, and then stamps the time. The state command gathers the updater's
 * availability, the program's version and the stored settings. Both make sure that the table
 * exists first; the setters go straight to the store.
 */
#include "features/software_update/commands.h"

#include <fmt/format.h>

#include "features/software_update/check.h"
#include "features/software_update/handler.h"
#include "platform/updater/updater.h"

namespace tw::features::software_update {

boost::asio::awaitable<Result<SoftwareUpdateCheckResponse>> feature_software_update_check_now(
    std::shared_ptr<handler::Handler> handler) {
  const storage::Storage store = handler->storage();
  TW_CO_RETURN_IF_ERROR(co_await storage::ensure_table(store));
  // The check takes its handler by value, so it gets a copy and the shared one still serves for
  // the slot and the clock below.
  handler::Handler copy = *handler;
  // A failure returns from here, before the slot or the check time is touched.
  TW_CO_ASSIGN_OR_RETURN(
      auto found, co_await check_for_update(std::move(copy), SoftwareUpdateCheckMode::kManual));
  SoftwareUpdateCheckResponse response;
  // When nothing newer is found, an earlier pending update stays in the slot.
  if (found) {
    runtime_state::set_pending_update(handler->state(), std::move(found->update));
    response.update = std::move(found->available);
  }
  // Reached with or without a find. The answer does not depend on whether the time could be
  // written.
  co_await storage::record_check_time(store, handler->clock());
  co_return response;
}

boost::asio::awaitable<Result<SoftwareUpdateState>> feature_software_update_get_state(
    std::shared_ptr<handler::Handler> handler) {
  const storage::Storage store = handler->storage();
  TW_CO_RETURN_IF_ERROR(co_await storage::ensure_table(store));
  SoftwareUpdateState state;
  const auto app = handler->app().lock();
  if (app) {
    // Why no updater builds is not the settings page's concern: it only hides the controls.
    const auto* plugin = app->plugin<platform::updater::UpdaterPlugin>();
    // Builds an updater just to learn whether it can be built, then drops it. Without an App this
    // stays false and the version empty.
    state.is_updater_available = plugin && plugin->build().has_value();
    state.current_version = app->context().identity.version;
  }
  const bool automatic = co_await storage::get_automatic_checks_enabled(store);
  const std::uint64_t interval = co_await storage::get_check_interval_seconds(store);
  const std::optional<std::uint64_t> last = co_await storage::get_last_checked_at(store);
  state.automatic_checks_enabled = automatic;
  state.check_interval_seconds = interval;
  state.last_checked_at_millis = last;
  co_return state;
}

boost::asio::awaitable<Result<void>> feature_software_update_set_check_interval_seconds(
    std::uint64_t seconds, std::shared_ptr<handler::Handler> handler) {
  // In seconds these are 12 × 3600, 24 × 3600 and 7 × 86400. Testing before the write keeps the
  // stored interval when a value is refused.
  if (seconds != 43200 && seconds != 86400 && seconds != 604800)
    co_return fail(fmt::format("software-update-invalid-check-interval {}", seconds));
  co_return co_await storage::set_check_interval_seconds(handler->storage(), seconds);
}

boost::asio::awaitable<Result<void>> feature_software_update_set_automatic_checks_enabled(
    bool enabled, std::shared_ptr<handler::Handler> handler) {
  co_return co_await storage::set_automatic_checks_enabled(handler->storage(), enabled);
}

}  // namespace tw::features::software_update
