// The watched-folder settings: the list of folders, the switch that turns watching on and the
// pop-over switch of the folders' hand-over, with their six commands.
//
// A list is checked before it is stored: each entry trimmed of white space, empty entries and
// byte-equal repeats dropped (the first keeps its place), then each left must be an existing
// folder named by an absolute path; nothing is created. The first bad entry refuses the whole
// list under "usersettings-validate-watch-directories". A list equal to the stored one, or a
// switch equal to the stored value, is neither written nor announced.
//
// Each real change of the list or of the switch announces "usersettings-watch-directories-changed"
// with both values as the store holds them then, to the web views and to the program's own
// listeners (the watch-folder runtime rebuilds its watcher on it). A failed announcement answers
// "usersettings-changed-emit watch-directories"; the new value stays stored.
//
//   co_await feature_usersettings_set_watch_directories({" /media/in "}, service);  //
//   {"/media/in"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/usersettings/commands.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::usersettings {

inline constexpr std::string_view kWatchDirectoriesChangedEvent =
    "usersettings-watch-directories-changed";
inline constexpr char kValidateWatchDirectoriesKey[] = "usersettings-validate-watch-directories";
inline constexpr char kStoreSetWatchDirectoriesKey[] = "store-set-watch-directories";
inline constexpr char kStoreSetWatchDirectoriesShowPopoverKey[] =
    "store-set-watch-directories-show-popover-enabled";
inline constexpr char kWatchDirectoriesEmitKey[] = "usersettings-changed-emit watch-directories";

struct WatchDirectoriesChangedEvent {
  bool enabled = false;
  std::vector<std::string> directories;
  bool operator==(const WatchDirectoriesChangedEvent&) const = default;
};
constexpr auto wire_description(wire::For<WatchDirectoriesChangedEvent>) {
  using namespace wire;
  using E = WatchDirectoriesChangedEvent;
  return record("WatchDirectoriesChangedEvent", field("enabled", &E::enabled),
                field("directories", &E::directories));
}

// Reads both settings now and announces them; the shell's failure under
// "usersettings-changed-emit watch-directories".
boost::asio::awaitable<Result<void>> usersettings_emit_watch_directories_changed(
    ServicePtr service);

boost::asio::awaitable<Result<std::vector<std::string>>> feature_usersettings_get_watch_directories(
    ServicePtr service);
// Answers the checked list, whether or not it was written.
boost::asio::awaitable<Result<std::vector<std::string>>> feature_usersettings_set_watch_directories(
    std::vector<std::string> directories, ServicePtr service);
boost::asio::awaitable<Result<bool>> feature_usersettings_get_enable_watch_directories(
    ServicePtr service);
boost::asio::awaitable<Result<bool>> feature_usersettings_set_enable_watch_directories(
    bool enabled, ServicePtr service);
boost::asio::awaitable<Result<bool>>
feature_usersettings_get_watch_directories_show_popover_enabled(ServicePtr service);
// Always writes; announces nothing.
boost::asio::awaitable<Result<bool>>
feature_usersettings_set_watch_directories_show_popover_enabled(bool enabled, ServicePtr service);

}  // namespace tw::features::usersettings
