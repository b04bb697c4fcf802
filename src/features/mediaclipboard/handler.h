// The media-clipboard handler: the clipboard monitor's record (`ClipboardAutoCompression`), the
// media-file handler it hands copied files to, the user settings that switch it, the clipboard
// writers' lock (shared with every other writer) and the last processing state it saw. Copies
// share all parts.
//
// `ClipboardAutoCompression` is what every listener task gets a copy of: the processing lock and
// the runtime state are shared by all copies, so a task started after a stop skips the changes a
// cancelled pass still works on instead of queueing behind it. The window-message system, the
// clipboard, the hand-over and the sleeper are what the monitor runs on; tests put in their own.
//
// `media_clipboard_task` is to follow the media handler's combined state and copy finished
// outputs to the clipboard. The state is not yet announced to the program's own listeners: the
// task ends at once, holding what it was given until then.
//
//   spawn_reported(executor, media_clipboard_task(handler, app, app), kTaskKey);
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/clipboard/handler.h"
#include "features/mf/hand_over.h"
#include "features/mf/handler.h"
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
  std::shared_ptr<mf::MediaFilesHandOver> hand_over;
  // The settling delay and the pauses between extraction attempts.
  Sleeper sleep = asio_sleeper();
};

struct LastObservedState {
  std::mutex mutex;
  std::uint8_t value = 0;
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  ClipboardAutoCompression auto_compression;
  std::shared_ptr<const mf::Handler> media_files;
  usersettings::storage::Storage settings;
  std::shared_ptr<const clipboard::Handler> clipboard;
  std::shared_ptr<LastObservedState> last_observed = std::make_shared<LastObservedState>();
};

boost::asio::awaitable<void> media_clipboard_task(Handler handler,
                                                  std::weak_ptr<platform::shell::App> app,
                                                  std::weak_ptr<platform::shell::App> events);

}  // namespace tw::features::mediaclipboard
