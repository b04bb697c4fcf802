#include "features/usersettings/user_settings_readers.h"

namespace tw::features::usersettings {

using service::kv_store::KvTable;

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
  return usersettings_read_or_default(std::move(table), std::string(kHardwareAccelerationKey),
                                      false);
}

boost::asio::awaitable<bool> usersettings_get_jobs_debug_mode_enabled(KvTable table) {
  return usersettings_read_or_default(std::move(table), std::string(kJobsDebugModeKey), false);
}

boost::asio::awaitable<bool> usersettings_get_retry_larger_outputs_enabled(KvTable table) {
  return usersettings_read_or_default(std::move(table), std::string(kRetryLargerOutputsKey), true);
}

}  // namespace tw::features::usersettings
