// The properties every event carries to the analytics service: who sends (the device id), when
// (the local time of mapping), which library and version, the environment, how long the program
// has run and whether its main window is shown and how large.
//
//   auto common = co_await analytics_common_properties(client);
//   auto object = common_properties_json(*common);   // {"$lib":..., "timestamp":...}
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/analytics/client.h"
#include "features/analytics/main_window_status.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace tw::features::analytics::posthog {

inline constexpr char kAppEnv[] = "production";

struct CommonProperties {
  std::string distinct_id;
  std::string timestamp;
  std::string lib;
  std::string lib_version;
  std::string library;
  std::string library_version;
  std::string app_env = kAppEnv;
  unsigned __int128 app_runtime_millis = 0;
  std::optional<ShownSize> main_window_status;  // none while hidden
  bool operator==(const CommonProperties&) const = default;
};

// The clock gives the time of mapping; tests set it.
boost::asio::awaitable<Result<CommonProperties>> analytics_common_properties(
    client::AnalyticsClient client, std::shared_ptr<const Clock> clock = system_clock());

// Writes the nine members into `object` (an object, or null that becomes one), replacing members
// of the same names. Fails "number out of range" for a run time beyond 64 bits, and then writes
// nothing.
Result<void> serialize_common_properties(const CommonProperties& common, nlohmann::json& object);
Result<nlohmann::json> common_properties_json(const CommonProperties& common);

// "2026-12-14T21:05:41.123456+01:00" in the process's local time zone; "Z" at offset zero.
std::string local_timestamp(std::chrono::system_clock::time_point at);

// Milliseconds from the recorded application start to `now_millis`; 0 before the start recorded
// it and for a clock that stands before the start.
unsigned __int128 app_runtime_millis(std::uint64_t now_millis);

}  // namespace tw::features::analytics::posthog
