// EngineSettings: the user settings the engine reads, each read afresh at every call so that a
// change reaches the next reader. `KvEngineSettings` reads them from the user-settings table of
// the key-value store; tests script or count them with a fake of their own.
//
// The flags never fail: a missing or unreadable value counts as its default (false for
// "hardware_acceleration", "jobs_debug_mode_enabled" and "enable_copy_fs_metadata", true for
// "retry_larger_outputs_enabled"). The script-runtime limits "js_settings" fail on a database
// error or a stored value that is not a RuntimeConfig; without a stored value they are the
// defaults.
//
//   KvEngineSettings settings(user_settings_table);
//   bool retry = co_await settings.retry_larger_outputs_enabled();
//   auto limits = co_await settings.js_settings();   // Result<RuntimeConfig>
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "features/ext/jsbridge/models.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::engine {

class EngineSettings {
 public:
  virtual ~EngineSettings() = default;
  virtual boost::asio::awaitable<Result<zodovud::js::RuntimeConfig>> js_settings() = 0;
  virtual boost::asio::awaitable<bool> hardware_acceleration_enabled() = 0;
  virtual boost::asio::awaitable<bool> jobs_debug_mode_enabled() = 0;
  virtual boost::asio::awaitable<bool> retry_larger_outputs_enabled() = 0;
  // The three flags above as a script's context carries them; by default read one after another.
  virtual boost::asio::awaitable<jsbridge::UserSettings> context_user_settings();
  // Whether an output gets its input's file times when the file's own settings do not say.
  virtual boost::asio::awaitable<bool> copy_fs_metadata_enabled() = 0;
};

class KvEngineSettings final : public EngineSettings {
 public:
  explicit KvEngineSettings(service::kv_store::KvTable table) : table_(std::move(table)) {}

  boost::asio::awaitable<Result<zodovud::js::RuntimeConfig>> js_settings() override;
  boost::asio::awaitable<bool> hardware_acceleration_enabled() override;
  boost::asio::awaitable<bool> jobs_debug_mode_enabled() override;
  boost::asio::awaitable<bool> retry_larger_outputs_enabled() override;
  // The three rows in one statement.
  boost::asio::awaitable<jsbridge::UserSettings> context_user_settings() override;
  boost::asio::awaitable<bool> copy_fs_metadata_enabled() override;

 private:
  service::kv_store::KvTable table_;
};

}  // namespace tw::features::ext::engine
