// The watch-folder handler: the folders being watched and the events their watchers send, which
// `watch_directories_loop` takes one by one and hands to the media-file handler. Copies share the
// channel's sending end, the runtime slot and the maps.
//
// The watchers themselves come with the watch folders' start; until then no event is sent and
// the loop only waits, ending once every sending end is gone.
//
//   auto [tx, rx] = make_unbounded_channel<WatchEvent>();
//   Handler handler{app, media_files, tx, watch_storage, settings};
//   spawn_reported(executor, watch_directories_loop(handler, std::move(rx)), kLoopTaskKey);
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/mf/handler.h"
#include "features/usersettings/storage.h"
#include "features/watchdirectories/storage.h"
#include "platform/shell/app.h"
#include "utils/channel.h"

namespace tw::features::watchdirectories {

inline constexpr char kLoopTaskKey[] = "watch-directories-loop-task-failed";

// A change a folder's watcher saw.
struct WatchEvent {
  std::string directory;
  std::vector<std::string> paths;
};

struct RuntimeSlot {
  std::mutex mutex;
  std::optional<std::string> running;
};

struct WatchMaps {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> pending_by_directory;
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  std::shared_ptr<const mf::Handler> media_files;
  Sender<WatchEvent> events;
  storage::Storage storage;
  usersettings::storage::Storage settings;
  std::shared_ptr<RuntimeSlot> runtime = std::make_shared<RuntimeSlot>();
  std::shared_ptr<WatchMaps> maps = std::make_shared<WatchMaps>();
};

// Takes events until every sending end is gone.
boost::asio::awaitable<void> watch_directories_loop(Handler handler, Receiver<WatchEvent> events);

}  // namespace tw::features::watchdirectories
