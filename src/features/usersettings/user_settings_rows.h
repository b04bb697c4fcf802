// The user-settings rows that the feature reads with a rule of their own: the media-type lists,
// the completion-notification mode with its legacy flag, the shortcut texts and the closed
// banners.
//
// A media-type list that is absent or does not read (not an array, an unknown or upper-case
// name) counts as all four types; a stored empty list is empty; a name may repeat. The mode row
// "notifications_on_complete_mode" ("never", "always", "afterFiveSeconds") decides when it reads;
// otherwise the legacy boolean "notifications_on_complete_enabled" does (true "always", else
// "never"); read failures are dropped. Setting the mode writes it and deletes the legacy row.
// A shortcut row holding null, nothing readable or no row is no shortcut. Closing or opening a
// banner trims its id (an empty id is refused before any row is touched) and rewrites the set
// "closed_banner_ids" under the rows' own lock, so two banner changes never lose one another;
// closing or reopening "notifications-suggestion" also writes "notifications_suggestion_dismissed",
// and the listing holds that id while the boolean is true.
//
//   UserSettingsRows rows(TW_TRY(kv_store_table_new(db, "user_settings")));
//   auto types = co_await usersettings_get_media_types(rows,
//   kClipboardAutoCompressionMediaTypesKey); co_await usersettings_set_banner_closed(rows, "
//   results-banner ", true);
#pragma once

#include "features/common/media_type.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/async_once_cell.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tw::features::usersettings {

inline constexpr std::string_view kClipboardAutoCompressionMediaTypesKey =
    "clipboard_auto_compression_media_types";
inline constexpr std::string_view kDropDirectoriesMediaTypesKey = "drop_directories_media_types";
inline constexpr std::string_view kNotificationsOnCompleteModeKey =
    "notifications_on_complete_mode";
inline constexpr std::string_view kNotificationsOnCompleteEnabledKey =
    "notifications_on_complete_enabled";
inline constexpr std::string_view kShowPopoverShortcutKey = "show_popover_shortcut";
inline constexpr std::string_view kShowMainWindowShortcutKey = "show_main_window_shortcut";
inline constexpr std::string_view kToggleMainWindowAlwaysOnTopShortcutKey =
    "toggle_main_window_always_on_top_shortcut";
inline constexpr std::string_view kClosedBannerIdsKey = "closed_banner_ids";
inline constexpr std::string_view kNotificationsSuggestionDismissedKey =
    "notifications_suggestion_dismissed";
inline constexpr std::string_view kNotificationsSuggestionBanner = "notifications-suggestion";

enum class MediaNotificationsMode : std::uint8_t { never, always, afterFiveSeconds };
constexpr auto wire_description(wire::For<MediaNotificationsMode>) {
  return wire::names<MediaNotificationsMode>("MediaNotificationsMode", "never", "always",
                                             "afterFiveSeconds");
}

class UserSettingsRows {
 public:
  explicit UserSettingsRows(service::kv_store::KvTable table);
  const service::kv_store::KvTable& table() const { return table_; }
  service::sql::AsyncMutex& banner_lock() const { return *lock_; }

 private:
  service::kv_store::KvTable table_;
  std::shared_ptr<service::sql::AsyncMutex> lock_;
};

// Never fails: absent or unreadable is all four types in order.
boost::asio::awaitable<std::vector<common::MediaType>> usersettings_get_media_types(
    UserSettingsRows rows, std::string_view key);
boost::asio::awaitable<Result<void>> usersettings_set_media_types(
    UserSettingsRows rows, std::string_view key, std::vector<common::MediaType> types);

// Never fails.
boost::asio::awaitable<MediaNotificationsMode> usersettings_get_notifications_on_complete_mode(
    UserSettingsRows rows);
// Writes the mode, then deletes the legacy row.
boost::asio::awaitable<Result<void>> usersettings_set_notifications_on_complete_mode(
    UserSettingsRows rows, MediaNotificationsMode mode);

// Never fails: null, absent and unreadable rows are no shortcut.
boost::asio::awaitable<std::optional<std::string>> usersettings_get_shortcut(UserSettingsRows rows,
                                                                             std::string_view key);
// Writes the text, or null for none.
boost::asio::awaitable<Result<void>> usersettings_set_shortcut(UserSettingsRows rows,
                                                               std::string_view key,
                                                               std::optional<std::string> shortcut);

// False when absent or unreadable.
boost::asio::awaitable<bool> usersettings_get_notifications_suggestion_dismissed(
    UserSettingsRows rows);
boost::asio::awaitable<Result<void>> usersettings_set_notifications_suggestion_dismissed(
    UserSettingsRows rows, bool dismissed);

// The listing: a set that does not read counts as empty.
boost::asio::awaitable<std::set<std::string>> usersettings_get_closed_banner_ids(
    UserSettingsRows rows);
// "user-settings-set-banner-closed-empty-id", "user-settings-get-closed-banner-ids",
// "user-settings-set-closed-banner-ids",
// "user-settings-sync-notifications-suggestion-banner-closed".
boost::asio::awaitable<Result<void>> usersettings_set_banner_closed(UserSettingsRows rows,
                                                                    std::string banner_id,
                                                                    bool closed);

}  // namespace tw::features::usersettings
