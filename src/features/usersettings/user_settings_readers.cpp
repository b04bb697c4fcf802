#include "features/usersettings/user_settings_readers.h"

namespace tw::features::usersettings {
namespace {

using service::kv_store::KvTable;

boost::asio::awaitable<bool> stored_flag(KvTable table, std::string_view key, bool fallback) {
  auto stored = co_await service::kv_store::kv_store_get<bool>(std::move(table), std::string(key));
  if (!stored || !stored->has_value()) co_return fallback;
  co_return **stored;
}

}  // namespace

boost::asio::awaitable<Result<zodovud::js::RuntimeConfig>> usersettings_get_js_settings(
    KvTable table) {
  TW_CO_ASSIGN_OR_RETURN(auto text, co_await service::kv_store::kv_store_get_text(
                                        std::move(table), std::string(kJsSettingsKey)));
  if (!text) co_return zodovud::js::RuntimeConfig{};
  TW_CO_ASSIGN_OR_RETURN(auto config, wire::read_json<zodovud::js::RuntimeConfig>(*text),
                         "store-get-js-settings-deserialization");
  co_return config;
}

boost::asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled(KvTable table) {
  return stored_flag(std::move(table), kHardwareAccelerationKey, false);
}

boost::asio::awaitable<bool> usersettings_get_jobs_debug_mode_enabled(KvTable table) {
  return stored_flag(std::move(table), kJobsDebugModeKey, false);
}

boost::asio::awaitable<bool> usersettings_get_retry_larger_outputs_enabled(KvTable table) {
  return stored_flag(std::move(table), kRetryLargerOutputsKey, true);
}

}  // namespace tw::features::usersettings
