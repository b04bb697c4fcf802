#include "features/usersettings/storage.h"

#include <algorithm>

#include "features/analytics/report.h"
#include "features/remote_config_manifest/manifest_store.h"

namespace tw::features::usersettings {

using common::MediaType;

std::string preferred_extension_key(MediaType type) {
  return "preferred_extension_" + std::string(common::media_type_text(type));
}

std::string concurrent_jobs_key(MediaType type) {
  return "media_type_concurrent_jobs__" + std::string(common::media_type_text(type));
}

namespace storage {
namespace asio = boost::asio;
namespace kv = tw::service::kv_store;

namespace {

asio::awaitable<bool> flag(const Storage& store, std::string_view key, bool fallback) {
  return usersettings_read_or_default(store.table(), std::string(key), fallback);
}

}  // namespace

Storage::Storage(UserSettingsRows rows, remote_config_manifest::storage::Storage manifest)
    : rows_(std::move(rows)), manifest_(std::move(manifest)) {}

asio::awaitable<bool> Storage::usersettings_get_hardware_acceleration_enabled() {
  return usersettings::usersettings_get_hardware_acceleration_enabled(rows_.table());
}

Result<Storage> user_settings_store_new(const kv::KvDatabase& database, std::string table_name,
                                        remote_config_manifest::storage::Storage manifest) {
  auto table =
      context(kv::kv_store_table_new(database, std::move(table_name)), kStoreInitUserSettingsKey);
  if (!table) return fail(std::move(table).error());
  return Storage(UserSettingsRows(std::move(*table)), std::move(manifest));
}

asio::awaitable<Result<void>> user_settings_store_init_table(Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_create_table(store.table()), kStoreInitTableKey);
  co_return Result<void>();
}

asio::awaitable<bool> usersettings_get_prevent_app_sleep_enabled(Storage store) {
  return flag(store, kPreventAppSleepEnabledKey, false);
}

asio::awaitable<bool> usersettings_get_analytics_enabled(Storage store) {
  return flag(store, kAnalyticsEnabledKey, true);
}

asio::awaitable<bool> usersettings_get_retry_larger_outputs_enabled(Storage store) {
  return usersettings::usersettings_get_retry_larger_outputs_enabled(store.table());
}

asio::awaitable<bool> usersettings_get_enable_drop_directories(Storage store) {
  return flag(store, kEnableDropDirectoriesKey, true);
}

asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled(Storage store) {
  return usersettings::usersettings_get_hardware_acceleration_enabled(store.table());
}

asio::awaitable<bool> usersettings_get_jobs_debug_mode_enabled(Storage store) {
  return usersettings::usersettings_get_jobs_debug_mode_enabled(store.table());
}

asio::awaitable<bool> usersettings_get_output_files_to_clipboard_on_complete_enabled(
    Storage store) {
  return flag(store, kOutputFilesToClipboardOnCompleteKey, false);
}

asio::awaitable<bool> usersettings_get_clipboard_auto_compression_enabled(Storage store) {
  return flag(store, kClipboardAutoCompressionEnabledKey, false);
}

asio::awaitable<bool> usersettings_get_main_window_always_on_top_enabled(Storage store) {
  return flag(store, kMainWindowAlwaysOnTopEnabledKey, false);
}

asio::awaitable<bool> usersettings_get_clipboard_auto_compression_output_files_to_clipboard_enabled(
    Storage store) {
  return flag(store, kClipboardAutoCompressionOutputFilesToClipboardKey, false);
}

asio::awaitable<bool> usersettings_get_deeplink_compression_show_popover_enabled(Storage store) {
  return flag(store, kDeeplinkCompressionShowPopoverKey, false);
}

asio::awaitable<bool> usersettings_get_enable_watch_directories(Storage store) {
  return flag(store, kEnableWatchDirectoriesKey, false);
}

asio::awaitable<bool> usersettings_get_watch_directories_show_popover_enabled(Storage store) {
  return flag(store, kWatchDirectoriesShowPopoverKey, false);
}

asio::awaitable<std::vector<std::string>> usersettings_get_watch_directories(Storage store) {
  return usersettings_read_or_default(store.table(), std::string(kWatchDirectoriesKey),
                                      std::vector<std::string>());
}

asio::awaitable<bool> usersettings_get_enable_popover_auto_show(Storage store) {
  return flag(store, kEnablePopoverAutoShowKey, true);
}

asio::awaitable<Result<void>> usersettings_set_enable_popover_auto_show(Storage store,
                                                                        bool enabled) {
  return kv::kv_store_set(store.table(), std::string(kEnablePopoverAutoShowKey), enabled);
}

asio::awaitable<bool> usersettings_get_clipboard_auto_compression_show_popover_enabled(
    Storage store) {
  return flag(store, kClipboardAutoCompressionShowPopoverKey, false);
}

asio::awaitable<Result<void>> usersettings_set_clipboard_auto_compression_show_popover_enabled(
    Storage store, bool enabled) {
  return kv::kv_store_set(store.table(), std::string(kClipboardAutoCompressionShowPopoverKey),
                          enabled);
}

asio::awaitable<Result<void>> usersettings_set_clipboard_auto_compression_enabled(Storage store,
                                                                                  bool enabled) {
  return kv::kv_store_set(store.table(), std::string(kClipboardAutoCompressionEnabledKey), enabled);
}

asio::awaitable<Result<void>> usersettings_set_deeplink_compression_show_popover_enabled(
    Storage store, bool enabled) {
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store.table(), std::string(kDeeplinkCompressionShowPopoverKey),
                                enabled),
      "store-set-deeplink-compression-show-popover-enabled");
  co_return Result<void>();
}

asio::awaitable<bool> usersettings_get_show_main_window_on_startup_enabled(Storage store) {
  return flag(store, kShowMainWindowOnStartupKey, true);
}

asio::awaitable<bool> usersettings_get_enable_popover_auto_hide(Storage store) {
  return flag(store, kEnablePopoverAutoHideKey, true);
}

asio::awaitable<std::uint64_t> usersettings_get_popover_auto_hide_timeout_ms(Storage store) {
  return usersettings_read_or_default(store.table(), std::string(kPopoverAutoHideTimeoutMsKey),
                                      std::uint64_t{5000});
}

asio::awaitable<bool> usersettings_get_require_option_to_show_dropzone(Storage store) {
  return flag(store, kRequireOptionToShowDropzoneKey, false);
}

asio::awaitable<bool> usersettings_get_notifications_suggestion_dismissed(Storage store) {
  return usersettings::usersettings_get_notifications_suggestion_dismissed(store.rows());
}

asio::awaitable<Result<void>> usersettings_set_notifications_suggestion_dismissed(Storage store,
                                                                                  bool dismissed) {
  return usersettings::usersettings_set_notifications_suggestion_dismissed(store.rows(), dismissed);
}

asio::awaitable<Result<void>> usersettings_set_selected_locale(Storage store, std::string locale) {
  return kv::kv_store_set(store.table(), std::string(kSelectedLocaleKey), locale);
}

asio::awaitable<Result<std::optional<std::string>>> usersettings_get_selected_locale(
    Storage store) {
  return kv::kv_store_get<std::string>(store.table(), std::string(kSelectedLocaleKey));
}

asio::awaitable<Result<std::optional<bool>>> usersettings_get_selected_locale_manually_set(
    Storage store) {
  return kv::kv_store_get<bool>(store.table(), std::string(kSelectedLocaleManuallySetKey));
}

asio::awaitable<Result<void>> usersettings_set_selected_locale_manually_set(Storage store,
                                                                            bool manual) {
  return kv::kv_store_set(store.table(), std::string(kSelectedLocaleManuallySetKey), manual);
}

asio::awaitable<std::vector<MediaType>> usersettings_get_clipboard_auto_compression_media_types(
    Storage store) {
  return usersettings_get_media_types(store.rows(), kClipboardAutoCompressionMediaTypesKey);
}

asio::awaitable<std::vector<MediaType>> usersettings_get_drop_directories_media_types(
    Storage store) {
  return usersettings_get_media_types(store.rows(), kDropDirectoriesMediaTypesKey);
}

asio::awaitable<Result<std::vector<MediaType>>>
usersettings_set_clipboard_auto_compression_media_types(Storage store,
                                                        std::vector<MediaType> types) {
  std::vector<MediaType> normalised;
  for (const MediaType type : common::kAllMediaTypes) {
    if (std::ranges::find(types, type) != types.end()) normalised.push_back(type);
  }
  auto stored = normalised;
  TW_CO_RETURN_IF_ERROR(
      co_await usersettings_set_media_types(store.rows(), kClipboardAutoCompressionMediaTypesKey,
                                            std::move(stored)),
      "store-set-clipboard-auto-compression-media-types");
  co_return normalised;
}

asio::awaitable<DropDirectoriesDepth> usersettings_get_drop_directories_depth(Storage store) {
  return usersettings_read_or_default(store.table(), std::string(kDropDirectoriesDepthKey),
                                      DropDirectoriesDepth(DropDirectoriesLimited{1}));
}

asio::awaitable<MainWindowFileDropBehaviour> usersettings_get_main_window_file_drop_behaviour(
    Storage store) {
  return usersettings_read_or_default(store.table(), std::string(kMainWindowFileDropBehaviourKey),
                                      MainWindowFileDropBehaviour::add);
}

asio::awaitable<std::uint64_t> usersettings_get_output_file_counter(Storage store) {
  return usersettings_read_or_default(store.table(), std::string(kOutputFileCounterKey),
                                      std::uint64_t{1});
}

asio::awaitable<Result<void>> usersettings_set_output_file_counter(Storage store,
                                                                   std::uint64_t count) {
  return kv::kv_store_set(store.table(), std::string(kOutputFileCounterKey), count);
}

asio::awaitable<std::optional<std::string>> usersettings_get_preferred_extension(Storage store,
                                                                                 MediaType type) {
  auto stored =
      co_await kv::kv_store_get<std::string>(store.table(), preferred_extension_key(type));
  if (!stored || !stored->has_value()) co_return std::nullopt;
  co_return std::move(**stored);
}

asio::awaitable<Result<void>> usersettings_set_preferred_extension(Storage store, MediaType type,
                                                                   std::string name) {
  return kv::kv_store_set(store.table(), preferred_extension_key(type), name);
}

asio::awaitable<Result<void>> usersettings_remove_preferred_extension_if_equals(Storage store,
                                                                                MediaType type,
                                                                                std::string name) {
  const auto preferred = co_await usersettings_get_preferred_extension(store, type);
  if (preferred != name) co_return Result<void>();
  co_return co_await kv::kv_store_delete(store.table(), preferred_extension_key(type));
}

namespace {

// The manifest's default count for the type; 1, reported, when the manifest could not be read.
std::uint64_t default_concurrent_jobs_of(
    const Result<std::shared_ptr<const remote_config_manifest::RemoteConfigManifest>>& manifest,
    MediaType type) {
  if (!manifest) {
    analytics::report_non_fatal_error(kDefaultConcurrentJobsErrorKey, manifest.error());
    return 1;
  }
  return (*manifest)->media_type_default_concurrent_jobs.of(type);
}

}  // namespace

asio::awaitable<std::uint64_t> usersettings_get_concurrent_jobs(Storage store, MediaType type) {
  auto stored = co_await kv::kv_store_get<std::uint64_t>(store.table(), concurrent_jobs_key(type));
  if (stored && stored->has_value()) co_return **stored;
  if (!stored) analytics::report_non_fatal_error(kConcurrentJobsErrorKey, stored.error());
  co_return co_await usersettings_get_default_concurrent_jobs(std::move(store), type);
}

asio::awaitable<std::map<MediaType, std::uint64_t>> usersettings_get_all_concurrent_jobs(
    Storage store) {
  std::vector<std::string> keys;
  for (const MediaType type : common::kAllMediaTypes)
    keys.push_back(concurrent_jobs_key(type));
  auto texts = co_await kv::kv_store_get_texts(store.table(), keys);
  std::map<MediaType, std::uint64_t> counts;
  if (!texts) {
    // The statement failed: each count on its own, so that each report carries its own key.
    for (const MediaType type : common::kAllMediaTypes)
      counts[type] = co_await usersettings_get_concurrent_jobs(store, type);
    co_return counts;
  }
  // Read once, for the first count that needs its default, and kept for the others.
  std::optional<Result<std::shared_ptr<const remote_config_manifest::RemoteConfigManifest>>>
      manifest;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const MediaType type = common::kAllMediaTypes[i];
    auto stored = kv::kv_store_read_text<std::uint64_t>((*texts)[i], keys[i]);
    if (stored && stored->has_value()) {
      counts[type] = **stored;
      continue;
    }
    if (!stored) analytics::report_non_fatal_error(kConcurrentJobsErrorKey, stored.error());
    if (!manifest)
      manifest =
          co_await remote_config_manifest::remote_config_manifest_get_shared(store.manifest());
    counts[type] = default_concurrent_jobs_of(*manifest, type);
  }
  co_return counts;
}

asio::awaitable<std::uint64_t> usersettings_get_default_concurrent_jobs(Storage store,
                                                                        MediaType type) {
  auto manifest =
      co_await remote_config_manifest::remote_config_manifest_get_shared(store.manifest());
  co_return default_concurrent_jobs_of(manifest, type);
}

}  // namespace storage
}  // namespace tw::features::usersettings
