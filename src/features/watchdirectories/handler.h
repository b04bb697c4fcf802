// The watch-folder runtime: one file-system watcher kept in line with the settings
// "enable_watch_directories" and "watch_directories". The bootstrap starts it once
// (`watch_directories_init`); from then on every "usersettings-watch-directories-changed" builds
// a new watcher over every listed folder and a new baseline of what they hold, and swaps both in
// whole (`watch_directories_start_watcher`). Reloads run one after another in the order they
// asked; one that fails before the swap leaves the previous watcher and baseline running.
// Files present at a (re)load are only remembered, never handed over.
//
// The watcher's events go, unchanged, over an unbounded channel to the event task
// (intake.h), which turns creations and renames into pending paths for the settle task.
//
// A `Handler` is a handle: copies share the channel's sending end, the reload lock, the runtime
// state and the seams. The seams are the program's own by default: inotify watchers, the steady
// clock, the settle pass of settle.h with a 150 ms timer, and the media-file handler's intake.
//
//   auto [tx, rx] = make_unbounded_channel<fswatch::WatchEvent>();
//   auto handler = watch_directories_handler_new(app, settings, tx, media_files, store);
//   app.spawn(watch_directories_handle_events(handler, std::move(rx)));
//   TW_TRY(watch_directories_init(handler));   // the bootstrap's node
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/job_table.h"
#include "features/mf/handler.h"
#include "features/mf/intake/door.h"
#include "features/usersettings/storage.h"
#include "features/watchdirectories/runtime.h"
#include "features/watchdirectories/storage.h"
#include "platform/fswatch/watcher.h"
#include "platform/shell/app.h"
#include "service/sql/async_once_cell.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::features::watchdirectories {

inline constexpr char kSettingsChangeErrorKey[] = "watch-directories-settings-change-error";
inline constexpr char kSettingsChangeMessage[] =
    "Failed to update watched directories after a settings change.";
inline constexpr char kInitReloadKey[] = "watchdirectories-handler-init-reload";
inline constexpr char kCreateWatcherKey[] = "watch-directories-create-watcher";
inline constexpr char kWatchErrorKey[] = "watch-directories-watch-error";
inline constexpr char kBaselineScanErrorKey[] = "watch-directories-baseline-scan-error";
inline constexpr char kNotifyErrorKey[] = "watch-directories-notify-error";
inline constexpr char kSettlePendingPathsErrorKey[] =
    "watch-directories-settle-pending-paths-error";
inline constexpr char kNewFileMessage[] = "Failed to process a new file from a watched directory.";
inline constexpr char kFolderGoneKey[] = "watch-directories-folder-gone";
inline constexpr char kResumeKey[] = "watch-directories-resume-handed-over";
inline constexpr std::chrono::milliseconds kSettleInterval{150};

struct Handler;

// When `removed_file_identities` stamps a vanished file.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonotonicInstant now() = 0;
};

// What the settle task runs on each pass, and how it waits between passes: at most `interval`,
// less when a writer's close pokes it.
class SettlePass {
 public:
  virtual ~SettlePass() = default;
  virtual boost::asio::awaitable<Result<void>> settle_pending_paths(Handler handler) = 0;
  virtual boost::asio::awaitable<void> wait(const Handler& handler,
                                            std::chrono::milliseconds interval) = 0;
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  usersettings::storage::Storage user_settings;
  Sender<platform::fswatch::WatchEvent> event_sender;
  // First come, first served: reloads run in the order they asked.
  std::shared_ptr<service::sql::AsyncMutex> reload_lock;
  std::shared_ptr<LockedRuntimeState> runtime_state;
  std::shared_ptr<const mf::Handler> media_files;
  // Where settled files go: the media-file handler's intake.
  std::shared_ptr<mf::Intake> hand_over;
  storage::Storage watch_store;
  std::shared_ptr<platform::fswatch::WatcherFactory> watcher_factory;
  std::shared_ptr<MonotonicClock> clock;
  std::shared_ptr<SettlePass> settle_pass;
  // Serialises the writes of the handed-over files' row.
  std::shared_ptr<service::sql::AsyncMutex> persist_lock;
};

// The program's seams: inotify, the steady clock, the settle pass and the intake of
// `media_files` (none: nothing to hand over to).
Handler watch_directories_handler_new(std::weak_ptr<platform::shell::App> app,
                                      usersettings::storage::Storage user_settings,
                                      Sender<platform::fswatch::WatchEvent> event_sender,
                                      std::shared_ptr<const mf::Handler> media_files,
                                      storage::Storage watch_store);

// Has the engine tell the runtime the final outputs its jobs will write (watch_directories_
// handler_new does it for the media-file handler's engine).
void watch_directories_follow_engine_outputs(const Handler& handler,
                                             const ext::engine::Engine& engine);

// Subscribes to the settings' change event and starts the first reload, neither awaited; a
// second call does nothing.
Result<void> watch_directories_init(Handler handler);

// One reload; see the header comment.
boost::asio::awaitable<Result<void>> watch_directories_start_watcher(Handler handler);

// Drops the watcher and empties every map and set of the runtime state.
Result<void> watch_directories_stop(Handler handler);

// The watcher's callback, on the watcher's thread: an event goes on the channel (dropped when
// nobody receives), an error is reported as "watch-directories-notify-error".
void watch_directories_on_watcher_event(Sender<platform::fswatch::WatchEvent>& sender,
                                        Result<platform::fswatch::WatchEvent> event);

// Reports `error` under `key`; with a message, also shows it to the user.
void report_error_with_user_message(const std::weak_ptr<platform::shell::App>& app,
                                    std::string_view key, const Error& error,
                                    std::optional<std::string> message);

}  // namespace tw::features::watchdirectories
