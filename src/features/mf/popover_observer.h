// The pop-over observer: how changes of the media-file list reach the pop-over window without the
// code that changes the list touching a window or waiting for the main thread. The intake and the
// removal of a file send a `PopoverFilesChange`; a task of its own takes them one by one. While the
// pop-over is shown for a drag it asks the pop-over manager to show it (pop-over files remain) or
// hide it (none does), for the drag; in every other state to resize it for its content, which the
// manager does only for a pop-over shown for processing. Only changes whose source is the pop-over
// window itself reach the manager.
//
// The channel holds one change; a second sender waits until the task has taken the first. The
// observer's lock is held only to copy the sending end.
//
//   PopoverObserver observer = popover_observer_new(app, runtime);   // spawns the task
//   TW_CO_RETURN_IF_ERROR(co_await popover_observer_notify(
//       observer, {PopoverFilesChangeKind::files_added, source::PopoverWindow{}, true}));
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "features/common/media_file_source.h"
#include "features/ext/engine/job_table.h"
#include "features/popover/manager.h"
#include "lib/runtime/runtime.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::mf {

inline constexpr char kPopoverObserverSendErrorKey[] = "mf-popover-observer-send-error";

enum class PopoverFilesChangeKind : std::uint8_t { files_added = 0, files_removed = 1 };

struct PopoverFilesChange {
  PopoverFilesChangeKind kind = PopoverFilesChangeKind::files_added;
  // The added batch's source, or the removed file's.
  common::MediaFileSource source;
  // Whether any pop-over file is tracked after the change (jobs not looked at).
  bool has_popover_files = false;
};

struct PopoverObserver {
  std::shared_ptr<ext::engine::Locked<Sender<PopoverFilesChange>>> sender;
};

struct PopoverObserverChannel {
  PopoverObserver observer;
  Receiver<PopoverFilesChange> receiver;
};

// A new observer (capacity 1) and the receiving end for its task.
PopoverObserverChannel popover_observer_channel();

// Looks up the pop-over windows manager in the application's state (a programming error when it
// is not registered yet), spawns `popover_observer_task` on the run time and answers the observer.
PopoverObserver popover_observer_new(const std::shared_ptr<platform::shell::App>& app,
                                     runtime::Runtime& runtime);

// Sends the change, waiting while the channel holds an unread one. When the task has ended:
// "mf-popover-observer-send-error" caused by "channel closed"; the change is lost.
boost::asio::awaitable<Result<void>> popover_observer_notify(const PopoverObserver& observer,
                                                             PopoverFilesChange change);

// Takes changes until every sender is gone. A change from another source than the pop-over window
// is dropped, and so is one whose visibility read fails.
boost::asio::awaitable<void> popover_observer_task(Receiver<PopoverFilesChange> receiver,
                                                   std::shared_ptr<popover::Manager> manager);

}  // namespace tw::features::mf
