// The clipboard auto-compression handler: the clipboard monitor's runtime part, the media-file
// handler it hands copied files to, the user settings that switch it, the clipboard writers' lock
// (shared with every other writer), the last processing state it saw and the control that starts
// and stops the monitor. Copies share all parts.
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
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/clipboard/handler.h"
#include "features/mediaclipboard/monitor_control.h"
#include "features/mf/handler.h"
#include "features/usersettings/storage.h"
#include "platform/shell/app.h"

namespace tw::features::mediaclipboard {

inline constexpr char kTaskKey[] = "media-clipboard-task-failed";

struct MonitorRuntime {
  std::weak_ptr<platform::shell::App> app;
  struct Slot {
    std::mutex mutex;
    std::optional<std::string> listener;
  };
  struct Record {
    std::mutex mutex;
    std::optional<std::string> last_seen;
  };
  std::shared_ptr<Slot> runtime = std::make_shared<Slot>();
  std::shared_ptr<Record> record = std::make_shared<Record>();
};

struct LastObservedState {
  std::mutex mutex;
  std::uint8_t value = 0;
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  MonitorRuntime monitor;
  std::shared_ptr<const mf::Handler> media_files;
  usersettings::storage::Storage settings;
  std::shared_ptr<const clipboard::Handler> clipboard;
  std::shared_ptr<LastObservedState> last_observed = std::make_shared<LastObservedState>();
  std::shared_ptr<MonitorControl> monitor_control = std::make_shared<StandInMonitor>();
};

boost::asio::awaitable<void> media_clipboard_task(Handler handler,
                                                  std::weak_ptr<platform::shell::App> app,
                                                  std::weak_ptr<platform::shell::App> events);

}  // namespace tw::features::mediaclipboard
