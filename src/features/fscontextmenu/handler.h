// The context-menu handler: the bounded queue between the command lines that carry the context
// menu's switch (the program's own, read at the end of start-up, and every forwarded second
// launch) and the one task that hands their files to the media-file handler.
//
// A command line is offered without waiting; with 256 events waiting (or the consumer gone) it is
// dropped without a report. The consumer awaits each hand-over before it takes the next event, so
// the files of two launches never interleave. A failed hand-over is reported to analytics and
// shown to the user under its action's key; a malformed request only goes to analytics.
//
//   app.manage(std::make_shared<Handler>(fs_context_menu_handler_new(weak_app)));
//   fs_context_menu_start(*app.state<Handler>());              // starts the consumer, once
//   fs_context_menu_dispatch_launch_args(*app.state<Handler>(), app.args());
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/fscontextmenu/launch_args.h"
#include "features/mf/input_file.h"
#include "features/mf/intake/door.h"
#include "features/mf/media_file_records.h"
#include "features/mf/media_file_source_rules.h"
#include "platform/shell/app.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::features::fscontextmenu {

inline constexpr std::size_t kEventCapacity = 256;
inline constexpr char kEventErrorKey[] = "fscontextmenu-event-error";
inline constexpr char kOpenFilesErrorKey[] = "fscontextmenu-open-files-error";
inline constexpr char kCompressErrorKey[] = "fscontextmenu-compress-handle-files-error";
inline constexpr char kCompressHereErrorKey[] = "fscontextmenu-compress-here-handle-files-error";
inline constexpr char kLoopTaskKey[] = "fscontextmenu-handler-loop-task-failed";

// Holds the queue's receiving end from the handler's construction until the consumer starts.
struct RuntimeState {
  std::mutex mutex;
  std::optional<Receiver<FsContextMenuEvent>> receiver;
};

struct Handler {
  std::weak_ptr<platform::shell::App> app;
  Sender<FsContextMenuEvent> sender;
  std::shared_ptr<RuntimeState> runtime_state;
};

// The queue (256) with its receiver parked in the handler.
Handler fs_context_menu_handler_new(std::weak_ptr<platform::shell::App> app);

// Takes the parked receiver and gives it to `start_loop`; none: the consumer is spawned on the
// async run time over the registered media-file handler. Once the receiver is gone, does nothing.
using LoopStarter = std::function<void(Receiver<FsContextMenuEvent>)>;
void fs_context_menu_start(const Handler& handler, const LoopStarter& start_loop = nullptr);

// False, with nothing sent, when the switch is absent; otherwise one event is offered and the
// answer is true whether or not the queue took it.
bool fs_context_menu_dispatch_launch_args(const Handler& handler,
                                          const std::vector<std::string>& args);

// The consumer, until the queue is closed. `media_files` none: the media-file handler registered
// in `app`, looked up at each hand-over.
boost::asio::awaitable<void> fs_context_menu_event_loop(
    std::weak_ptr<platform::shell::App> app, Receiver<FsContextMenuEvent> events,
    std::shared_ptr<mf::Intake> media_files = nullptr);

// A failed hand-over: the analytics report under `key`, then the front end's error event with
// the error's whole chain as its details.
void fs_context_menu_report_error(const std::weak_ptr<platform::shell::App>& app,
                                  std::string_view key, const Error& error);

}  // namespace tw::features::fscontextmenu
