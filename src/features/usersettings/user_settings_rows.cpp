#include "features/usersettings/user_settings_rows.h"

#include "utils/utf8.h"

#include <array>

namespace tw::features::usersettings {
namespace kv = service::kv_store;
using common::MediaType;

UserSettingsRows::UserSettingsRows(kv::KvTable table)
    : table_(std::move(table)), lock_(std::make_shared<service::sql::AsyncMutex>()) {}

boost::asio::awaitable<std::vector<MediaType>> usersettings_get_media_types(UserSettingsRows rows,
                                                                            std::string_view key) {
  auto stored = co_await kv::kv_store_get<std::vector<MediaType>>(rows.table(), std::string(key));
  if (stored && stored->has_value()) co_return std::move(**stored);
  co_return std::vector<MediaType>(common::kAllMediaTypes.begin(), common::kAllMediaTypes.end());
}

boost::asio::awaitable<Result<void>> usersettings_set_media_types(UserSettingsRows rows,
                                                                  std::string_view key,
                                                                  std::vector<MediaType> types) {
  co_return co_await kv::kv_store_set(rows.table(), std::string(key), types);
}

boost::asio::awaitable<MediaNotificationsMode> usersettings_get_notifications_on_complete_mode(
    UserSettingsRows rows) {
  auto mode = co_await kv::kv_store_get<MediaNotificationsMode>(
      rows.table(), std::string(kNotificationsOnCompleteModeKey));
  if (mode && mode->has_value()) co_return **mode;
  auto legacy = co_await kv::kv_store_get<bool>(rows.table(),
                                                std::string(kNotificationsOnCompleteEnabledKey));
  if (legacy && legacy->has_value() && **legacy) co_return MediaNotificationsMode::always;
  co_return MediaNotificationsMode::never;
}

boost::asio::awaitable<Result<void>> usersettings_set_notifications_on_complete_mode(
    UserSettingsRows rows, MediaNotificationsMode mode) {
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(rows.table(), std::string(kNotificationsOnCompleteModeKey), mode));
  co_return co_await kv::kv_store_delete(rows.table(),
                                         std::string(kNotificationsOnCompleteEnabledKey));
}

boost::asio::awaitable<std::optional<std::string>> usersettings_get_shortcut(UserSettingsRows rows,
                                                                             std::string_view key) {
  auto stored =
      co_await kv::kv_store_get<std::optional<std::string>>(rows.table(), std::string(key));
  if (stored && stored->has_value()) co_return std::move(**stored);
  co_return std::optional<std::string>();
}

boost::asio::awaitable<Result<void>> usersettings_set_shortcut(
    UserSettingsRows rows, std::string_view key, std::optional<std::string> shortcut) {
  co_return co_await kv::kv_store_set(rows.table(), std::string(key), shortcut);
}

namespace {

boost::asio::awaitable<Result<std::set<std::string>>> read_banners(const UserSettingsRows& rows) {
  TW_CO_ASSIGN_OR_RETURN(auto stored, co_await kv::kv_store_get<std::vector<std::string>>(
                                          rows.table(), std::string(kClosedBannerIdsKey)));
  std::set<std::string> ids;
  if (stored) ids.insert(stored->begin(), stored->end());
  co_return ids;
}

}  // namespace

boost::asio::awaitable<bool> usersettings_get_notifications_suggestion_dismissed(
    UserSettingsRows rows) {
  auto stored = co_await kv::kv_store_get<bool>(rows.table(),
                                                std::string(kNotificationsSuggestionDismissedKey));
  co_return stored && stored->has_value() && **stored;
}

boost::asio::awaitable<Result<void>> usersettings_set_notifications_suggestion_dismissed(
    UserSettingsRows rows, bool dismissed) {
  co_return co_await kv::kv_store_set(rows.table(),
                                      std::string(kNotificationsSuggestionDismissedKey), dismissed);
}

boost::asio::awaitable<std::set<std::string>> usersettings_get_closed_banner_ids(
    UserSettingsRows rows) {
  auto read = co_await read_banners(rows);
  std::set<std::string> ids = read ? std::move(*read) : std::set<std::string>();
  if (co_await usersettings_get_notifications_suggestion_dismissed(rows))
    ids.emplace(kNotificationsSuggestionBanner);
  co_return ids;
}

boost::asio::awaitable<Result<void>> usersettings_set_banner_closed(UserSettingsRows rows,
                                                                    std::string banner_id,
                                                                    bool closed) {
  const std::string id(trim_unicode_white_space(banner_id));
  if (id.empty()) co_return fail("user-settings-set-banner-closed-empty-id");
  {
    auto turn = co_await rows.banner_lock().lock();
    TW_CO_ASSIGN_OR_RETURN(auto ids, co_await read_banners(rows),
                           "user-settings-get-closed-banner-ids");
    if (closed) {
      ids.insert(id);
    } else {
      ids.erase(id);
    }
    const std::vector<std::string> list(ids.begin(), ids.end());
    TW_CO_RETURN_IF_ERROR(
        co_await kv::kv_store_set(rows.table(), std::string(kClosedBannerIdsKey), list),
        "user-settings-set-closed-banner-ids");
  }
  if (id == kNotificationsSuggestionBanner) {
    TW_CO_RETURN_IF_ERROR(
        co_await usersettings_set_notifications_suggestion_dismissed(rows, closed),
        "user-settings-sync-notifications-suggestion-banner-closed");
  }
  co_return Result<void>();
}

}  // namespace tw::features::usersettings
