/*
 * Gathers the values sent with every analytics event and turns them into JSON. The device id is
 * read from the client's storage, both time values come from the clock, the window state from the
 * app, and the library name and version from the client. Gathering suspends for the storage read
 * and fails if that fails; writing is synchronous and fails only on a run time that does not fit
 * 64 bits.
 */
#include "features/analytics/posthog/common.h"

#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "features/analytics/storage.h"
#include "lib/startup_checkpoints.h"

namespace tw::features::analytics::posthog {

std::string local_timestamp(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(at.time_since_epoch()).count();
  // Floor division, so that a time before 1970 still has a fraction in [0, 1 s).
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  // Integer division truncates toward zero, so -1 microsecond first gives 0 seconds and a fraction
  // of -1; this step turns them into -1 seconds and 999999.
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&t, &local);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec, fraction);
  // The field holds seconds east of UTC for this very moment, so daylight saving time is already
  // counted in.
  const long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  // The sign comes off before the divisions, so that neither part prints a minus of its own:
  // -12600 gives 3 and 30, written "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600,
                     (magnitude % 3600) / 60);
  return out;
}

unsigned __int128 app_runtime_millis(std::uint64_t now_millis) {
  const auto start = lib::recorded_process_start_millis();
  // Both values are unsigned, so this test has to precede the subtraction: a start 1 ms after now
  // would otherwise wrap round to a huge run time.
  if (!start || now_millis < *start) return 0;
  return now_millis - *start;
}

namespace {

nlohmann::json window_status_json(const std::optional<ShownSize>& shown) {
  if (!shown) return {{"type", "hidden"}};
  return {{"type", "shown"}, {"width", shown->width}, {"height", shown->height}};
}

// An app that is gone, a status that was not registered and a hidden window all give none, so the
// event reports "hidden" for each.
std::optional<ShownSize> main_window_status_of(const client::AnalyticsClient& client) {
  const auto app = client.app().lock();
  if (!app) return std::nullopt;
  const auto status = app->try_state<MainWindowStatus>();
  return status ? status->shown() : std::nullopt;
}

}  // namespace

boost::asio::awaitable<Result<CommonProperties>> analytics_common_properties(
    client::AnalyticsClient client, std::shared_ptr<const Clock> clock) {
  TW_CO_ASSIGN_OR_RETURN(auto device_id,
                         co_await storage::analytics_store_get_device_id(client.storage()));
  const auto now = clock->now();
  CommonProperties common;
  common.distinct_id = std::move(device_id);
  common.timestamp = local_timestamp(now);
  common.app_runtime_millis = app_runtime_millis(now_unix_millis(*clock));
  common.main_window_status = main_window_status_of(client);
  common.lib = client.settings().posthog_library_name;
  common.lib_version = client.app_version();
  common.library = common.lib;
  common.library_version = common.lib_version;
  co_return common;
}

Result<void> serialize_common_properties(const CommonProperties& common, nlohmann::json& object) {
  // The cast below keeps the low 64 bits only and would turn 2^64 into 0, so the range is tested
  // first.
  if (common.app_runtime_millis > std::numeric_limits<std::uint64_t>::max())
    return fail("number out of range");
  object["distinct_id"] = common.distinct_id;
  object["timestamp"] = common.timestamp;
  object["$lib"] = common.lib;
  object["$lib_version"] = common.lib_version;
  object["library"] = common.library;
  object["library_version"] = common.library_version;
  object["app_env"] = common.app_env;
  object["app_runtime_millis"] = static_cast<std::uint64_t>(common.app_runtime_millis);
  object["main_window_status"] = window_status_json(common.main_window_status);
  return {};
}

Result<nlohmann::json> common_properties_json(const CommonProperties& common) {
  nlohmann::json object = nlohmann::json::object();
  TW_TRY(serialize_common_properties(common, object));
  return object;
}

}  // namespace tw::features::analytics::posthog
