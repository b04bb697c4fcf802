// The user settings that the extension engine reads, each straight from the settings table of
// the key-value store at every call (nothing is cached, so a change reaches the next reader), and
// the common read that every never-failing setting goes through.
//
// The three flags never fail: a missing or unreadable value counts as its default (false for
// "hardware_acceleration" and "jobs_debug_mode_enabled", true for
// "retry_larger_outputs_enabled"). The script-runtime limits "js_settings" fail with
// "store-get-js-settings-deserialization" over a database error ("kv-store-get ...") or a stored
// value that is not a RuntimeConfig ("kv-store-get-deserialize ..."); without a stored value they
// are the built-in configuration's defaults. Writing them checks the minimums first (the check's
// key alone) and fails with "store-set-js-settings-serialization" over the store's failure.
//
//   auto table = TW_TRY(kv_store_table_new(db, "user_settings"));
//   bool debug = co_await usersettings_get_jobs_debug_mode_enabled(table);
//   auto limits = co_await usersettings_get_js_settings(table);   // Result<RuntimeConfig>
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "service/kv_store/kv_table.h"
#include "utils/error.h"
#include "utils/wire/wire.h"
#include "zodovud/js/runtime.h"

namespace tw::features::usersettings {

inline constexpr std::string_view kJsSettingsKey = "js_settings";
inline constexpr std::string_view kHardwareAccelerationKey = "hardware_acceleration";
inline constexpr std::string_view kJobsDebugModeKey = "jobs_debug_mode_enabled";
inline constexpr std::string_view kRetryLargerOutputsKey = "retry_larger_outputs_enabled";
inline constexpr char kJsSettingsReadKey[] = "store-get-js-settings-deserialization";
inline constexpr char kJsSettingsWriteKey[] = "store-set-js-settings-serialization";

// The stored value of `key` as T; `fallback` when no row holds it, the row does not read as T or
// the store fails. The failure is dropped without a log line or a report.
template <class T>
boost::asio::awaitable<T> usersettings_read_or_default(service::kv_store::KvTable table,
                                                       std::string key, T fallback) {
  auto stored = co_await service::kv_store::kv_store_get<T>(std::move(table), std::move(key));
  if (!stored || !stored->has_value()) co_return fallback;
  co_return std::move(**stored);
}

// Several flags, each as `usersettings_read_or_default` reads it, in one statement: a script's
// context takes three of them for every job and every scheduling run's candidates.
boost::asio::awaitable<std::vector<bool>> usersettings_read_flags_or_default(
    service::kv_store::KvTable table, std::vector<std::pair<std::string, bool>> flags);

boost::asio::awaitable<Result<zodovud::js::RuntimeConfig>> usersettings_get_js_settings(
    service::kv_store::KvTable table);
// Stores the compact record once the minimums hold, replacing any earlier one, damaged or not.
boost::asio::awaitable<Result<void>> usersettings_set_js_settings(
    service::kv_store::KvTable table, zodovud::js::RuntimeConfig config);
boost::asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled(
    service::kv_store::KvTable table);
boost::asio::awaitable<bool> usersettings_get_jobs_debug_mode_enabled(
    service::kv_store::KvTable table);
boost::asio::awaitable<bool> usersettings_get_retry_larger_outputs_enabled(
    service::kv_store::KvTable table);

}  // namespace tw::features::usersettings
