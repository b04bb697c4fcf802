// The media-clipboard handler: the clipboard monitor's record (`ClipboardAutoCompression`), the
// media-file handler it hands copied files to, the user settings that switch it, the clipboard
// writers' lock (shared with every other writer) and the last processing state its outputs
// observer saw (its own, not the notifications'). Copies share all parts.
//
// `ClipboardAutoCompression` is what every listener task gets a copy of: the processing lock and
// the runtime state are shared by all copies, so a task started after a stop skips the changes a
// cancelled pass still works on instead of queueing behind it. The window-message system, the
// clipboard, the hand-over and the sleeper are what the monitor runs on; tests put in their own.
//
// The outputs observer follows "media-handler-combined-state-all": when a batch has finished
// (the step from processing to completed, as the notifications classify it) and a switch asks
// for it, the outputs of every completed job are put on the clipboard as one file list, ordered
// component by component. A job counts by its file's source: `ClipboardMonitor` under the
// clipboard-source switch, every other source (and a file no longer tracked) under the general
// one. The paths enter the monitor's `ignore_next_paths` before the clipboard changes, so that a
// running monitor skips them; a failed write empties that set. Its listener runs inside the
// emitter's call, so it only parses, swaps the last observed state (there, in the order the
// events come) and spawns the copy of a finished batch.
//
//   spawn_reported(executor, media_clipboard_observe(handler), kTaskKey);
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/clipboard/handler.h"
#include "features/medianotifications/handler.h"
#include "features/mf/handler.h"
#include "features/mf/intake/door.h"
#include "features/mf/media_file_records.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/abortable.h"
#include "platform/clipboard/clipboard.h"
#include "platform/msgloop/msgloop.h"
#include "platform/shell/app.h"
#include "service/sql/async_once_cell.h"
#include "utils/retry.h"
#include "utils/thread_name.h"
#include "zodovud/path/components.h"

namespace tw::features::mediaclipboard {

inline constexpr char kTaskKey[] = "media-clipboard-task-failed";
inline constexpr char kParseErrorKey[] = "media-clipboard-parse-error";
inline constexpr char kSetFileListKey[] = "media-clipboard-set-file-list";
inline constexpr char kCopyErrorKey[] = "media-clipboard-copy-error";
inline constexpr char kUpdateErrorKey[] = "media-clipboard-update-error";
inline constexpr char kCopyMessagePrefix[] =
    "Failed to copy completed output files to the clipboard. ";

// The running monitor.
struct ClipboardListener {
  runtime::AbortHandle task;
  platform::msgloop::WindowId window = 0;
  JoinHandle thread;
  std::uint32_t thread_id = 0;
};

struct RuntimeState {
  // Present exactly while the monitor runs.
  std::optional<ClipboardListener> listener;
  // Paths the program itself is about to put on the clipboard, skipped once by the listener.
  std::set<std::string, zodovud::path::PathComponentsLess> ignore_next_paths;
};

struct LockedRuntimeState {
  std::mutex mutex;
  RuntimeState state;
};

struct ClipboardAutoCompression {
  std::weak_ptr<platform::shell::App> app;
  // Tried, never waited for: a change that finds it taken is dropped.
  std::shared_ptr<service::sql::AsyncMutex> processing_lock =
      std::make_shared<service::sql::AsyncMutex>();
  std::shared_ptr<LockedRuntimeState> runtime_state = std::make_shared<LockedRuntimeState>();
  // The window-message system the monitor's window lives on; a start without one fails.
  std::shared_ptr<platform::msgloop::MessageSystem> messages;
  std::shared_ptr<platform::clipboard::Clipboard> clipboard =
      platform::clipboard::process_clipboard();
  // Where copied files go; none: a change with files fails its pass.
  std::shared_ptr<mf::Intake> hand_over;
  // The settling delay and the pauses between extraction attempts.
  Sleeper sleep = asio_sleeper();
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  ClipboardAutoCompression auto_compression;
  std::shared_ptr<const mf::Handler> media_files;
  usersettings::storage::Storage settings;
  std::shared_ptr<const clipboard::Handler> clipboard;
  std::shared_ptr<medianotifications::LastObservedSlot> last_observed =
      std::make_shared<medianotifications::LastObservedSlot>();

  // "output_files_to_clipboard_on_complete_enabled": true only for a stored true.
  boost::asio::awaitable<bool> get_enabled() const;
  // "clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled", the same way.
  boost::asio::awaitable<bool> get_clipboard_source_output_files_to_clipboard_on_complete_enabled()
      const;
};

// Subscribes the listener, once for the process.
boost::asio::awaitable<void> media_clipboard_observe(Handler handler);
void media_clipboard_on_combined_state(const Handler& handler, const nlohmann::json& payload);
boost::asio::awaitable<void> media_clipboard_update(Handler handler,
                                                    mf::MediaFilesProcessingStatus status);

}  // namespace tw::features::mediaclipboard
