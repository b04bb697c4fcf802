// The settings commands whose values are only stored for their readers: the main window at
// start and what a drop on it does, the pop-over's auto-hide, how dropped folders are walked,
// whether the drop zone waits for Alt, the closed banners and the script runtimes' limits.
// None announces a change; each reader reads the row afresh at its next use.
//
// Every set answers what it stored: the depth in its written form (an "unlimited" depth loses a
// `depth` member given with it), the media-type list as given, duplicates and order kept. A
// failed write answers the store's failure, under "store-set-drop-directories-depth" or
// "store-set-drop-directories-media-types" for those two; the old value stays.
//
// The limits' commands are the only ones that report: a failed read or write is reported as
// "usersettings-get-js-settings-error" or "usersettings-set-js-settings-error" and answers the
// error's own text.
//
//   co_await feature_usersettings_set_drop_directories_depth(DropDirectoriesUnlimited{}, store);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/common/media_type.h"
#include "features/usersettings/commands.h"
#include "features/usersettings/drop_directories_depth.h"
#include "features/usersettings/main_window_file_drop_behaviour.h"
#include "utils/error.h"
#include "zodovud/js/runtime.h"

namespace tw::features::usersettings {

inline constexpr char kStoreSetDropDirectoriesDepthKey[] = "store-set-drop-directories-depth";
inline constexpr char kStoreSetDropDirectoriesMediaTypesKey[] =
    "store-set-drop-directories-media-types";
inline constexpr char kGetJsSettingsErrorKey[] = "usersettings-get-js-settings-error";
inline constexpr char kSetJsSettingsErrorKey[] = "usersettings-set-js-settings-error";

boost::asio::awaitable<Result<bool>> feature_usersettings_get_show_main_window_on_startup_enabled(
    StorePtr store);
boost::asio::awaitable<Result<bool>> feature_usersettings_set_show_main_window_on_startup_enabled(
    bool enabled, StorePtr store);
boost::asio::awaitable<Result<MainWindowFileDropBehaviour>>
feature_usersettings_get_main_window_file_drop_behaviour(StorePtr store);
boost::asio::awaitable<Result<MainWindowFileDropBehaviour>>
feature_usersettings_set_main_window_file_drop_behaviour(MainWindowFileDropBehaviour behaviour,
                                                         StorePtr store);

boost::asio::awaitable<Result<bool>> feature_usersettings_get_enable_popover_auto_hide(
    StorePtr store);
boost::asio::awaitable<Result<bool>> feature_usersettings_set_enable_popover_auto_hide(
    bool enabled, StorePtr store);
boost::asio::awaitable<Result<std::uint64_t>> feature_usersettings_get_popover_auto_hide_timeout_ms(
    StorePtr store);
boost::asio::awaitable<Result<std::uint64_t>> feature_usersettings_set_popover_auto_hide_timeout_ms(
    std::uint64_t timeout_ms, StorePtr store);

boost::asio::awaitable<Result<bool>> feature_usersettings_get_require_option_to_show_dropzone(
    StorePtr store);
boost::asio::awaitable<Result<bool>> feature_usersettings_set_require_option_to_show_dropzone(
    bool enabled, StorePtr store);
boost::asio::awaitable<Result<bool>> feature_usersettings_get_enable_drop_directories(
    StorePtr store);
boost::asio::awaitable<Result<bool>> feature_usersettings_set_enable_drop_directories(
    bool enabled, StorePtr store);
boost::asio::awaitable<Result<DropDirectoriesDepth>>
feature_usersettings_get_drop_directories_depth(StorePtr store);
boost::asio::awaitable<Result<DropDirectoriesDepth>>
feature_usersettings_set_drop_directories_depth(DropDirectoriesDepth depth, StorePtr store);
boost::asio::awaitable<Result<std::vector<common::MediaType>>>
feature_usersettings_get_drop_directories_media_types(StorePtr store);
boost::asio::awaitable<Result<std::vector<common::MediaType>>>
feature_usersettings_set_drop_directories_media_types(std::vector<common::MediaType> media_types,
                                                      StorePtr store);

boost::asio::awaitable<Result<bool>> feature_usersettings_get_notifications_suggestion_dismissed(
    StorePtr store);
// Writes the boolean only; the closed banners stay as they are.
boost::asio::awaitable<Result<bool>> feature_usersettings_set_notifications_suggestion_dismissed(
    bool dismissed, StorePtr store);
// Sorted by bytes; holds "notifications-suggestion" while its boolean is true.
boost::asio::awaitable<Result<std::vector<std::string>>> feature_usersettings_get_closed_banner_ids(
    StorePtr store);
boost::asio::awaitable<Result<bool>> feature_usersettings_set_banner_closed(std::string id,
                                                                            bool closed,
                                                                            StorePtr store);

boost::asio::awaitable<Result<zodovud::js::RuntimeConfig>> feature_usersettings_get_js_settings(
    StorePtr store);
// Answers `params` once stored; a value below its minimum stores nothing.
boost::asio::awaitable<Result<zodovud::js::RuntimeConfig>> feature_usersettings_set_js_settings(
    zodovud::js::RuntimeConfig params, StorePtr store);

}  // namespace tw::features::usersettings
