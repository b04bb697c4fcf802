/*
 * Reads the engine's user settings from the key-value table by delegating to the user-settings and
 * postprocessing readers. A script's context gets its three flags either from the separate getters
 * or, for the stored table, from one batched read.
 */
#include "features/ext/engine/engine_settings.h"

#include "features/ext/engine/postprocess.h"
#include "features/usersettings/user_settings_readers.h"

namespace tw::features::ext::engine {

namespace us = usersettings;

// Awaits the virtual getters in turn, so a subclass that overrides only those still gets a
// matching context; a setting changed between two awaits can yield a mix of old and new values.
boost::asio::awaitable<jsbridge::UserSettings> EngineSettings::context_user_settings() {
  jsbridge::UserSettings settings;
  settings.hardware_acceleration_enabled = co_await hardware_acceleration_enabled();
  settings.debug_mode_enabled = co_await jobs_debug_mode_enabled();
  settings.retry_larger_outputs_enabled = co_await retry_larger_outputs_enabled();
  co_return settings;
}

boost::asio::awaitable<jsbridge::UserSettings> KvEngineSettings::context_user_settings() {
  // Position ties each key to values[0] to values[2] below, so reorder both together. The bool is
  // the fallback: with no rows stored, the result is false, false, true.
  std::vector<std::pair<std::string, bool>> flags{
      {std::string(us::kHardwareAccelerationKey), false},
      {std::string(us::kJobsDebugModeKey), false},
      {std::string(us::kRetryLargerOutputsKey), true}};
  const auto values = co_await us::usersettings_read_flags_or_default(table_, std::move(flags));
  jsbridge::UserSettings settings;
  settings.hardware_acceleration_enabled = values[0];
  settings.debug_mode_enabled = values[1];
  settings.retry_larger_outputs_enabled = values[2];
  co_return settings;
}

boost::asio::awaitable<Result<zodovud::js::RuntimeConfig>> KvEngineSettings::js_settings() {
  co_return co_await us::usersettings_get_js_settings(table_);
}

boost::asio::awaitable<bool> KvEngineSettings::hardware_acceleration_enabled() {
  co_return co_await us::usersettings_get_hardware_acceleration_enabled(table_);
}

boost::asio::awaitable<bool> KvEngineSettings::jobs_debug_mode_enabled() {
  co_return co_await us::usersettings_get_jobs_debug_mode_enabled(table_);
}

boost::asio::awaitable<bool> KvEngineSettings::retry_larger_outputs_enabled() {
  co_return co_await us::usersettings_get_retry_larger_outputs_enabled(table_);
}

// Not part of the script context, so the batched read above leaves it out.
boost::asio::awaitable<bool> KvEngineSettings::copy_fs_metadata_enabled() {
  co_return co_await postprocess_read_copy_fs_metadata(table_);
}

}  // namespace tw::features::ext::engine
