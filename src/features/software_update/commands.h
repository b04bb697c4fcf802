// The settings page's update commands: the whole update state, the two settings it changes, and
// the check button.
//
// The check creates the table, looks for a newer version, keeps a found one as the pending update
// and records the time; a failed check changes nothing. It answers {"update": AvailableUpdate or
// null}.
//
// The state command creates the table first; nothing else of it can fail. The interval must be
// 12 hours, a day or a week ("software-update-invalid-check-interval {seconds}" otherwise,
// nothing written). The setters neither create the table nor send anything: the scheduler reads
// both settings again at its next tick.
//
//   auto state = co_await feature_software_update_get_state(handler);
//   // {"isUpdaterAvailable":true,"currentVersion":"0.1.0","automaticChecksEnabled":true,
//   //  "checkIntervalSeconds":86400,"lastCheckedAtMillis":null}
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/frontend_events/state.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::software_update {

namespace handler {
class Handler;
}

struct SoftwareUpdateState {
  bool is_updater_available = false;
  std::string current_version;
  bool automatic_checks_enabled = true;
  std::uint64_t check_interval_seconds = 0;
  std::optional<std::uint64_t> last_checked_at_millis;
};

constexpr auto wire_description(wire::For<SoftwareUpdateState>) {
  using namespace wire;
  return record("SoftwareUpdateState",
                field("isUpdaterAvailable", &SoftwareUpdateState::is_updater_available),
                field("currentVersion", &SoftwareUpdateState::current_version),
                field("automaticChecksEnabled", &SoftwareUpdateState::automatic_checks_enabled),
                field("checkIntervalSeconds", &SoftwareUpdateState::check_interval_seconds),
                field("lastCheckedAtMillis", &SoftwareUpdateState::last_checked_at_millis));
}

struct SoftwareUpdateCheckResponse {
  std::optional<frontend_events::AvailableUpdate> update;
};

constexpr auto wire_description(wire::For<SoftwareUpdateCheckResponse>) {
  using namespace wire;
  return record("SoftwareUpdateCheckResponse",
                field("update", &SoftwareUpdateCheckResponse::update));
}

boost::asio::awaitable<Result<SoftwareUpdateCheckResponse>> feature_software_update_check_now(
    std::shared_ptr<handler::Handler> handler);

boost::asio::awaitable<Result<SoftwareUpdateState>> feature_software_update_get_state(
    std::shared_ptr<handler::Handler> handler);
boost::asio::awaitable<Result<void>> feature_software_update_set_check_interval_seconds(
    std::uint64_t seconds, std::shared_ptr<handler::Handler> handler);
boost::asio::awaitable<Result<void>> feature_software_update_set_automatic_checks_enabled(
    bool enabled, std::shared_ptr<handler::Handler> handler);

}  // namespace tw::features::software_update
