/*
 * Reads and writes stored user settings on behalf of commands, as coroutines that take the store
 * by shared pointer and keep no state here. Getters pass on what the storage layer answers.
 * Setters write first and answer with the value they were given only once the write has succeeded;
 * they do not read the row back. Plain values go through store_and_echo, while settings that need
 * their own error key or write function do the same steps by hand. The JS settings also pass their
 * results through analytics::reported.
 */
#include "features/usersettings/stored_settings_commands.h"

#include "features/analytics/report.h"

namespace tw::features::usersettings {
namespace asio = boost::asio;
namespace kv = tw::service::kv_store;
using common::MediaType;
using zodovud::js::RuntimeConfig;

namespace {

// One upsert of the value under `key`, answering the value itself.
template <class T>
asio::awaitable<Result<T>> store_and_echo(const StorePtr& store, std::string_view key, T value) {
  // A failed write returns from here, so the echo below is reached only on success. The store and
  // key are held by reference across the suspension, so callers must await this call while their
  // own copies are alive, as the setters below do.
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(store->table(), std::string(key), value));
  co_return value;
}

}  // namespace

asio::awaitable<Result<bool>> feature_usersettings_get_show_main_window_on_startup_enabled(
    StorePtr store) {
  co_return co_await storage::usersettings_get_show_main_window_on_startup_enabled(*store);
}

asio::awaitable<Result<bool>> feature_usersettings_set_show_main_window_on_startup_enabled(
    bool enabled, StorePtr store) {
  co_return co_await store_and_echo(store, kShowMainWindowOnStartupKey, enabled);
}

asio::awaitable<Result<MainWindowFileDropBehaviour>>
feature_usersettings_get_main_window_file_drop_behaviour(StorePtr store) {
  // An absent or undecodable row is not an error: the storage read answers "add" in its place.
  co_return co_await storage::usersettings_get_main_window_file_drop_behaviour(*store);
}

asio::awaitable<Result<MainWindowFileDropBehaviour>>
feature_usersettings_set_main_window_file_drop_behaviour(MainWindowFileDropBehaviour behaviour,
                                                         StorePtr store) {
  co_return co_await store_and_echo(store, kMainWindowFileDropBehaviourKey, behaviour);
}

asio::awaitable<Result<bool>> feature_usersettings_get_enable_popover_auto_hide(StorePtr store) {
  co_return co_await storage::usersettings_get_enable_popover_auto_hide(*store);
}

asio::awaitable<Result<bool>> feature_usersettings_set_enable_popover_auto_hide(bool enabled,
                                                                                StorePtr store) {
  co_return co_await store_and_echo(store, kEnablePopoverAutoHideKey, enabled);
}

asio::awaitable<Result<std::uint64_t>> feature_usersettings_get_popover_auto_hide_timeout_ms(
    StorePtr store) {
  co_return co_await storage::usersettings_get_popover_auto_hide_timeout_ms(*store);
}

asio::awaitable<Result<std::uint64_t>> feature_usersettings_set_popover_auto_hide_timeout_ms(
    std::uint64_t timeout_ms, StorePtr store) {
  co_return co_await store_and_echo(store, kPopoverAutoHideTimeoutMsKey, timeout_ms);
}

asio::awaitable<Result<bool>> feature_usersettings_get_require_option_to_show_dropzone(
    StorePtr store) {
  co_return co_await storage::usersettings_get_require_option_to_show_dropzone(*store);
}

asio::awaitable<Result<bool>> feature_usersettings_set_require_option_to_show_dropzone(
    bool enabled, StorePtr store) {
  co_return co_await store_and_echo(store, kRequireOptionToShowDropzoneKey, enabled);
}

asio::awaitable<Result<bool>> feature_usersettings_get_enable_drop_directories(StorePtr store) {
  // Answers true when no usable row is stored, unlike most switches, so turning this off depends
  // on a stored false.
  co_return co_await storage::usersettings_get_enable_drop_directories(*store);
}

asio::awaitable<Result<bool>> feature_usersettings_set_enable_drop_directories(bool enabled,
                                                                               StorePtr store) {
  co_return co_await store_and_echo(store, kEnableDropDirectoriesKey, enabled);
}

asio::awaitable<Result<DropDirectoriesDepth>> feature_usersettings_get_drop_directories_depth(
    StorePtr store) {
  // Falls back to a limited depth of 1. A stored {"type":"limited"} without its depth also ends
  // there.
  co_return co_await storage::usersettings_get_drop_directories_depth(*store);
}

asio::awaitable<Result<DropDirectoriesDepth>> feature_usersettings_set_drop_directories_depth(
    DropDirectoriesDepth depth, StorePtr store) {
  // Written out instead of using store_and_echo, which has no parameter for the extra error key
  // given here.
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store->table(), std::string(kDropDirectoriesDepthKey), depth),
      kStoreSetDropDirectoriesDepthKey);
  co_return depth;
}

asio::awaitable<Result<std::vector<MediaType>>>
feature_usersettings_get_drop_directories_media_types(StorePtr store) {
  co_return co_await storage::usersettings_get_drop_directories_media_types(*store);
}

asio::awaitable<Result<std::vector<MediaType>>>
feature_usersettings_set_drop_directories_media_types(std::vector<MediaType> media_types,
                                                      StorePtr store) {
  // Goes through the row interface and the shared media-type writer rather than a direct table
  // write, again with its own error key. The list is still needed for the answer, so it is not
  // moved in.
  TW_CO_RETURN_IF_ERROR(co_await usersettings_set_media_types(
                            store->rows(), kDropDirectoriesMediaTypesKey, media_types),
                        kStoreSetDropDirectoriesMediaTypesKey);
  co_return media_types;
}

asio::awaitable<Result<bool>> feature_usersettings_get_notifications_suggestion_dismissed(
    StorePtr store) {
  co_return co_await storage::usersettings_get_notifications_suggestion_dismissed(*store);
}

asio::awaitable<Result<bool>> feature_usersettings_set_notifications_suggestion_dismissed(
    bool dismissed, StorePtr store) {
  // The storage function does the write and its result is only checked for failure, so the flag is
  // echoed from the argument.
  TW_CO_RETURN_IF_ERROR(
      co_await storage::usersettings_set_notifications_suggestion_dismissed(*store, dismissed));
  co_return dismissed;
}

asio::awaitable<Result<std::vector<std::string>>> feature_usersettings_get_closed_banner_ids(
    StorePtr store) {
  const auto ids = co_await usersettings_get_closed_banner_ids(store->rows());
  // Copies the ids into a vector, the type the command answers with, in the order the source
  // container iterates.
  co_return std::vector<std::string>(ids.begin(), ids.end());
}

asio::awaitable<Result<bool>> feature_usersettings_set_banner_closed(std::string id, bool closed,
                                                                     StorePtr store) {
  // The same call handles closing and reopening, chosen by the flag. The id is moved away here and
  // must not be used afterwards; only the flag is answered.
  TW_CO_RETURN_IF_ERROR(
      co_await usersettings_set_banner_closed(store->rows(), std::move(id), closed));
  co_return closed;
}

asio::awaitable<Result<RuntimeConfig>> feature_usersettings_get_js_settings(StorePtr store) {
  // The result is returned whole, so a failed read reaches the caller as an error and is not
  // replaced by a default here.
  co_return analytics::reported(co_await usersettings_get_js_settings(store->table()),
                                kGetJsSettingsErrorKey);
}

asio::awaitable<Result<RuntimeConfig>> feature_usersettings_set_js_settings(RuntimeConfig params,
                                                                            StorePtr store) {
  // The settings are passed without a move because they are the answer on success.
  auto stored = analytics::reported(co_await usersettings_set_js_settings(store->table(), params),
                                    kSetJsSettingsErrorKey);
  // The wrapped result still carries the failure, so it has to be checked here. Its error is moved
  // into this command's own result, and without this step a failed write would be answered as if
  // it had been stored.
  if (!stored) co_return fail(std::move(stored).error());
  co_return params;
}

}  // namespace tw::features::usersettings
