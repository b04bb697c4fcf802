#include "features/usersettings/user_settings_readers.h"

#include "zodovud/config/config.h"

namespace tw::features::usersettings {

using service::kv_store::KvTable;

namespace {

// The built-in document is compiled in, so its limits are the same at every read; reading it
// took a third of a millisecond, in front of every script instance a job or a check makes.
const Result<zodovud::js::RuntimeConfig>& built_in_js_settings() {
  static const Result<zodovud::js::RuntimeConfig> limits =
      []() -> Result<zodovud::js::RuntimeConfig> {
    auto config = TW_TRY(zodovud::config::read_app_config());
    const auto& defaults = config.js.settings;
    return zodovud::js::RuntimeConfig{.memory_limit = defaults.default_memory_limit,
                                      .max_stack_size = defaults.default_max_stack_size,
                                      .gc_threshold = defaults.default_gc_threshold};
  }();
  return limits;
}

}  // namespace

boost::asio::awaitable<Result<zodovud::js::RuntimeConfig>> usersettings_get_js_settings(
    KvTable table) {
  TW_CO_ASSIGN_OR_RETURN(auto stored,
                         co_await service::kv_store::kv_store_get<zodovud::js::RuntimeConfig>(
                             std::move(table), std::string(kJsSettingsKey)),
                         kJsSettingsReadKey);
  if (stored) co_return *stored;
  // The built-in configuration is the default at every read, never copied into the table.
  TW_CO_ASSIGN_OR_RETURN(auto defaults, built_in_js_settings(), kJsSettingsReadKey);
  co_return defaults;
}

boost::asio::awaitable<Result<void>> usersettings_set_js_settings(
    KvTable table, zodovud::js::RuntimeConfig config) {
  TW_CO_RETURN_IF_ERROR(zodovud::js::js_settings_check_minimums(config));
  TW_CO_RETURN_IF_ERROR(co_await service::kv_store::kv_store_set(
                            std::move(table), std::string(kJsSettingsKey), config),
                        kJsSettingsWriteKey);
  co_return Result<void>();
}

boost::asio::awaitable<std::vector<bool>> usersettings_read_flags_or_default(
    KvTable table, std::vector<std::pair<std::string, bool>> flags) {
  std::vector<bool> values;
  std::vector<std::string> keys;
  for (const auto& [key, fallback] : flags) {
    values.push_back(fallback);
    keys.push_back(key);
  }
  auto texts = co_await service::kv_store::kv_store_get_texts(std::move(table), keys);
  if (!texts) co_return values;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    auto stored = service::kv_store::kv_store_read_text<bool>((*texts)[i], keys[i]);
    if (stored && stored->has_value()) values[i] = **stored;
  }
  co_return values;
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
