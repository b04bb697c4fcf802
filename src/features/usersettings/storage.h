// The user-settings store: the table "user_settings" of the key-value database, one row per
// setting holding the JSON text of its value, with the typed reads and writes that the features
// call. Nothing is cached: every read is one query and every write one upsert, so a value written
// by a command is seen by the next read of any feature.
//
// Reads never fail: an absent row, a row that does not read as the setting's type and a failing
// store all give the setting's default, silently. The concurrency read is the one exception that
// reports: a row it cannot read is reported as "user-settings-get-concurrent-jobs-error", then,
// like an absent row, it gives the stored manifest's default for the media type, or 1 with a
// "user-settings-get-default-concurrent-jobs-error" report when no manifest can be read. Writes
// return the store's failure unchanged ("kv-store-set" over the database's error).
//
// A `Storage` is a handle: copies share the table, the banner lock of the rows and the manifest
// store. It is also the `UserSettingsReader` the ffmpeg service and the thumbnails read
// hardware acceleration through.
//
//   auto store = TW_TRY(user_settings_store_new(db, cfg.store.user_settings_table_name, manifest));
//   TW_CO_RETURN_IF_ERROR(co_await user_settings_store_init_table(store));
//   std::uint64_t jobs = co_await usersettings_get_concurrent_jobs(store, MediaType::gif);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/common/media_type.h"
#include "features/remote_config_manifest/storage.h"
#include "features/usersettings/drop_directories_depth.h"
#include "features/usersettings/main_window_file_drop_behaviour.h"
#include "features/usersettings/user_settings_reader.h"
#include "features/usersettings/user_settings_readers.h"
#include "features/usersettings/user_settings_rows.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

namespace tw::features::usersettings {

// Fixed keys of the table (the engine's flags are in user_settings_readers.h, the media-type
// lists in user_settings_rows.h).
inline constexpr std::string_view kAnalyticsEnabledKey = "analytics_enabled";
inline constexpr std::string_view kEnableDropDirectoriesKey = "enable_drop_directories";
inline constexpr std::string_view kOutputFilesToClipboardOnCompleteKey =
    "output_files_to_clipboard_on_complete_enabled";
inline constexpr std::string_view kMainWindowAlwaysOnTopEnabledKey =
    "main_window_always_on_top_enabled";
inline constexpr std::string_view kClipboardAutoCompressionEnabledKey =
    "clipboard_auto_compression_enabled";
inline constexpr std::string_view kClipboardAutoCompressionOutputFilesToClipboardKey =
    "clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled";
inline constexpr std::string_view kDeeplinkCompressionShowPopoverKey =
    "deeplink_compression_show_popover_enabled";
inline constexpr std::string_view kEnableWatchDirectoriesKey = "enable_watch_directories";
inline constexpr std::string_view kWatchDirectoriesShowPopoverKey =
    "watch_directories_show_popover_enabled";
inline constexpr std::string_view kWatchDirectoriesKey = "watch_directories";
inline constexpr std::string_view kEnablePopoverAutoShowKey = "enable_popover_auto_show";
inline constexpr std::string_view kClipboardAutoCompressionShowPopoverKey =
    "clipboard_auto_compression_show_popover_enabled";
inline constexpr std::string_view kDropDirectoriesDepthKey = "drop_directories_depth";
inline constexpr std::string_view kMainWindowFileDropBehaviourKey =
    "main_window_file_drop_behaviour";
inline constexpr std::string_view kOutputFileCounterKey = "output_file_counter";
inline constexpr std::string_view kPreventAppSleepEnabledKey = "prevent_app_sleep_enabled";
inline constexpr std::string_view kShowMainWindowOnStartupKey =
    "show_main_window_on_startup_enabled";
inline constexpr std::string_view kEnablePopoverAutoHideKey = "enable_popover_auto_hide";
inline constexpr std::string_view kPopoverAutoHideTimeoutMsKey = "popover_auto_hide_timeout_ms";
inline constexpr std::string_view kRequireOptionToShowDropzoneKey =
    "require_option_to_show_dropzone";
inline constexpr std::string_view kSelectedLocaleKey = "selected_locale";
inline constexpr std::string_view kSelectedLocaleManuallySetKey = "selected_locale_manually_set";

// The per-media-type keys: a prefix, "_" and the qualified name ("MediaType::Gif"). The
// concurrency prefix ends in "_" already, so its keys hold two underscores; stored rows depend on
// both forms exactly.
//
//   preferred_extension_key(MediaType::gif);   // "preferred_extension_MediaType::Gif"
//   concurrent_jobs_key(MediaType::gif);       // "media_type_concurrent_jobs__MediaType::Gif"
std::string preferred_extension_key(common::MediaType type);
std::string concurrent_jobs_key(common::MediaType type);

inline constexpr char kStoreInitUserSettingsKey[] = "store-init-user-settings";
inline constexpr char kStoreInitTableKey[] = "user-settings-store-init-table";
inline constexpr char kConcurrentJobsErrorKey[] = "user-settings-get-concurrent-jobs-error";
inline constexpr char kDefaultConcurrentJobsErrorKey[] =
    "user-settings-get-default-concurrent-jobs-error";

namespace storage {

class Storage final : public UserSettingsReader {
 public:
  Storage(UserSettingsRows rows, remote_config_manifest::storage::Storage manifest);

  const tw::service::kv_store::KvTable& table() const { return rows_.table(); }
  const UserSettingsRows& rows() const { return rows_; }
  const remote_config_manifest::storage::Storage& manifest() const { return manifest_; }

  boost::asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled() override;

 private:
  UserSettingsRows rows_;
  remote_config_manifest::storage::Storage manifest_;
};

// Checks the table name and keeps a copy of the manifest store; a name the key-value store
// refuses fails with "store-init-user-settings" over its error. Touches nothing on disk.
Result<Storage> user_settings_store_new(const tw::service::kv_store::KvDatabase& database,
                                        std::string table_name,
                                        remote_config_manifest::storage::Storage manifest);

// Creates the table when it does not exist; "user-settings-store-init-table" over the store's
// failure.
boost::asio::awaitable<Result<void>> user_settings_store_init_table(Storage store);

// Flags: true by default for analytics, the retry of larger outputs and the folders among
// dropped files; false for the rest.
boost::asio::awaitable<bool> usersettings_get_analytics_enabled(Storage store);
boost::asio::awaitable<bool> usersettings_get_retry_larger_outputs_enabled(Storage store);
boost::asio::awaitable<bool> usersettings_get_enable_drop_directories(Storage store);
boost::asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled(Storage store);
boost::asio::awaitable<bool> usersettings_get_jobs_debug_mode_enabled(Storage store);
boost::asio::awaitable<bool> usersettings_get_output_files_to_clipboard_on_complete_enabled(
    Storage store);
boost::asio::awaitable<bool> usersettings_get_clipboard_auto_compression_enabled(Storage store);
boost::asio::awaitable<bool> usersettings_get_main_window_always_on_top_enabled(Storage store);
boost::asio::awaitable<bool>
usersettings_get_clipboard_auto_compression_output_files_to_clipboard_enabled(Storage store);
boost::asio::awaitable<bool> usersettings_get_deeplink_compression_show_popover_enabled(
    Storage store);
boost::asio::awaitable<bool> usersettings_get_enable_watch_directories(Storage store);
boost::asio::awaitable<bool> usersettings_get_watch_directories_show_popover_enabled(Storage store);
// The watched folders in the user's order; empty when absent or unreadable.
boost::asio::awaitable<std::vector<std::string>> usersettings_get_watch_directories(Storage store);
// True by default: the pop-over shows and hides itself.
boost::asio::awaitable<bool> usersettings_get_enable_popover_auto_show(Storage store);
boost::asio::awaitable<Result<void>> usersettings_set_enable_popover_auto_show(Storage store,
                                                                               bool enabled);
boost::asio::awaitable<bool> usersettings_get_clipboard_auto_compression_show_popover_enabled(
    Storage store);
boost::asio::awaitable<Result<void>>
usersettings_set_clipboard_auto_compression_show_popover_enabled(Storage store, bool enabled);
boost::asio::awaitable<Result<void>> usersettings_set_clipboard_auto_compression_enabled(
    Storage store, bool enabled);
// "store-set-deeplink-compression-show-popover-enabled" over the store's failure.
boost::asio::awaitable<Result<void>> usersettings_set_deeplink_compression_show_popover_enabled(
    Storage store, bool enabled);
// The keep-awake switch.
boost::asio::awaitable<bool> usersettings_get_prevent_app_sleep_enabled(Storage store);

// True by default: the main window shows at start, the pop-over hides itself.
boost::asio::awaitable<bool> usersettings_get_show_main_window_on_startup_enabled(Storage store);
boost::asio::awaitable<bool> usersettings_get_enable_popover_auto_hide(Storage store);
// 5000 by default; any stored count, 0 included, as it is.
boost::asio::awaitable<std::uint64_t> usersettings_get_popover_auto_hide_timeout_ms(Storage store);
// False by default: a drag from another program shows the drop zone without Alt.
boost::asio::awaitable<bool> usersettings_get_require_option_to_show_dropzone(Storage store);
// False by default. Written by itself or together with the banner of the same name.
boost::asio::awaitable<bool> usersettings_get_notifications_suggestion_dismissed(Storage store);
boost::asio::awaitable<Result<void>> usersettings_set_notifications_suggestion_dismissed(
    Storage store, bool dismissed);

// The interface language and whether the user chose it; stored unchecked, read by the
// localisation feature itself. The store's failure is returned.
boost::asio::awaitable<Result<void>> usersettings_set_selected_locale(Storage store,
                                                                      std::string locale);
// The stored locale text, none without a row; the store's failure (a row that is no JSON string
// included) is returned for the caller to weigh.
boost::asio::awaitable<Result<std::optional<std::string>>> usersettings_get_selected_locale(
    Storage store);
// Whether the user chose the stored locale; none without a row, the store's failure returned.
boost::asio::awaitable<Result<std::optional<bool>>> usersettings_get_selected_locale_manually_set(
    Storage store);
boost::asio::awaitable<Result<void>> usersettings_set_selected_locale_manually_set(Storage store,
                                                                                   bool manual);

// All four media types, in order, by default.
boost::asio::awaitable<std::vector<common::MediaType>>
usersettings_get_clipboard_auto_compression_media_types(Storage store);
boost::asio::awaitable<std::vector<common::MediaType>>
usersettings_get_drop_directories_media_types(Storage store);
// Stores the given types once each, in the order of `common::kAllMediaTypes`, and answers that
// list; "store-set-clipboard-auto-compression-media-types" over the store's failure.
boost::asio::awaitable<Result<std::vector<common::MediaType>>>
usersettings_set_clipboard_auto_compression_media_types(Storage store,
                                                        std::vector<common::MediaType> types);

// `Limited` with depth 1 by default.
boost::asio::awaitable<DropDirectoriesDepth> usersettings_get_drop_directories_depth(Storage store);
// "add" by default.
boost::asio::awaitable<MainWindowFileDropBehaviour>
usersettings_get_main_window_file_drop_behaviour(Storage store);

// 1 by default; the writer stores the count it is given.
boost::asio::awaitable<std::uint64_t> usersettings_get_output_file_counter(Storage store);
boost::asio::awaitable<Result<void>> usersettings_set_output_file_counter(Storage store,
                                                                          std::uint64_t count);

// None by default; the name is stored unchanged, whether or not that extension exists.
boost::asio::awaitable<std::optional<std::string>> usersettings_get_preferred_extension(
    Storage store, common::MediaType type);
boost::asio::awaitable<Result<void>> usersettings_set_preferred_extension(Storage store,
                                                                          common::MediaType type,
                                                                          std::string name);
// Deletes the preference of the media type only when it names `name`; a failed read counts as no
// preference. The delete's failure is returned.
boost::asio::awaitable<Result<void>> usersettings_remove_preferred_extension_if_equals(
    Storage store, common::MediaType type, std::string name);

// The stored count as it is (0 included); see the header comment for the defaults and reports.
boost::asio::awaitable<std::uint64_t> usersettings_get_concurrent_jobs(Storage store,
                                                                       common::MediaType type);
// The four counts, by media type, as four `usersettings_get_concurrent_jobs` give them with the
// same reports in the same order, read in one statement and with at most one manifest read: the
// scheduling run reads them after every job's end.
boost::asio::awaitable<std::map<common::MediaType, std::uint64_t>>
usersettings_get_all_concurrent_jobs(Storage store);
// The stored manifest's default concurrency for the media type; 1, reported, when no manifest
// can be read.
boost::asio::awaitable<std::uint64_t> usersettings_get_default_concurrent_jobs(
    Storage store, common::MediaType type);

}  // namespace storage
}  // namespace tw::features::usersettings
