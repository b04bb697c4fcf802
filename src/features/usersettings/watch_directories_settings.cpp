/*
 * Carries out the watched-folder commands: reads go to the storage helpers, writes straight to the
 * key-value store. The setters of the list and of the switch share one path: compare with the
 * stored value, return early when equal, write, then announce. The write must come before the
 * announcement, because the announcement reads both settings back from the store. An error at any
 * step ends the coroutine, so a failed write is not followed by an announcement.
 */
#include "features/usersettings/watch_directories_settings.h"

#include <algorithm>

#include "platform/shell/app.h"
#include "utils/utf8.h"
#include "zodovud/path/path_check.h"

namespace tw::features::usersettings {
namespace asio = boost::asio;
namespace kv = tw::service::kv_store;

namespace {

// Repeats are dropped before any file-system query, so a long list with repeats costs one check
// per distinct entry.
asio::awaitable<Result<std::vector<std::string>>> validate_watch_directories(
    std::vector<std::string> directories) {
  // Holds the trimmed entries in the order sent: {" /a ", "/a", "", "/b"} becomes {"/a", "/b"}
  // when both folders exist.
  std::vector<std::string> accepted;
  for (const auto& entry : directories) {
    std::string path(trim_unicode_white_space(entry));
    // The comparison is on the exact text, so "/a" and "/a/" both stay. Empty entries are skipped
    // here, before the check could refuse them.
    if (path.empty() || std::ranges::find(accepted, path) != accepted.end()) continue;
    TW_CO_RETURN_IF_ERROR(
        co_await zodovud::path::ensure_path_exists(platform::shell::async_runtime(), path,
                                                   zodovud::path::PathKind::directory, false),
        kValidateWatchDirectoriesKey);
    accepted.push_back(std::move(path));
  }
  co_return accepted;
}

}  // namespace

// Takes no values from the caller, so either setter can use it and the event still carries both
// settings.
asio::awaitable<Result<void>> usersettings_emit_watch_directories_changed(ServicePtr service) {
  WatchDirectoriesChangedEvent event;
  event.enabled = co_await storage::usersettings_get_enable_watch_directories(service->store());
  event.directories = co_await storage::usersettings_get_watch_directories(service->store());
  auto payload = nlohmann::json::parse(wire::write_json(event));
  TW_CO_RETURN_IF_ERROR(service->emit(kWatchDirectoriesChangedEvent, std::move(payload)),
                        kWatchDirectoriesEmitKey);
  co_return Result<void>();
}

asio::awaitable<Result<std::vector<std::string>>> feature_usersettings_get_watch_directories(
    ServicePtr service) {
  co_return co_await storage::usersettings_get_watch_directories(service->store());
}

asio::awaitable<Result<std::vector<std::string>>> feature_usersettings_set_watch_directories(
    std::vector<std::string> directories, ServicePtr service) {
  // Checking comes before comparing, so " /a " counts as equal to a stored "/a", and an unchanged
  // list is still refused when one of its folders has gone.
  TW_CO_ASSIGN_OR_RETURN(auto checked, co_await validate_watch_directories(std::move(directories)));
  const auto stored = co_await storage::usersettings_get_watch_directories(service->store());
  if (checked == stored) co_return checked;
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(service->store().table(),
                                                  std::string(kWatchDirectoriesKey), checked),
                        kStoreSetWatchDirectoriesKey);
  // The failure already carries its key, so it is passed on without another.
  TW_CO_RETURN_IF_ERROR(co_await usersettings_emit_watch_directories_changed(service));
  co_return checked;
}

asio::awaitable<Result<bool>> feature_usersettings_get_enable_watch_directories(
    ServicePtr service) {
  co_return co_await storage::usersettings_get_enable_watch_directories(service->store());
}

asio::awaitable<Result<bool>> feature_usersettings_set_enable_watch_directories(
    bool enabled, ServicePtr service) {
  const bool stored = co_await storage::usersettings_get_enable_watch_directories(service->store());
  if (stored == enabled) co_return enabled;
  // No key is added here, so the store's own "kv-store-set" is the outermost text of a failure.
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(
      service->store().table(), std::string(kEnableWatchDirectoriesKey), enabled));
  TW_CO_RETURN_IF_ERROR(co_await usersettings_emit_watch_directories_changed(service));
  co_return enabled;
}

asio::awaitable<Result<bool>> feature_usersettings_get_watch_directories_show_popover_enabled(
    ServicePtr service) {
  co_return co_await storage::usersettings_get_watch_directories_show_popover_enabled(
      service->store());
}

asio::awaitable<Result<bool>> feature_usersettings_set_watch_directories_show_popover_enabled(
    bool enabled, ServicePtr service) {
  // Written without a comparison, so a row that does not hold a boolean is replaced whichever
  // value is sent.
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(service->store().table(),
                                std::string(kWatchDirectoriesShowPopoverKey), enabled),
      kStoreSetWatchDirectoriesShowPopoverKey);
  co_return enabled;
}

}  // namespace tw::features::usersettings
