// The terminate veto: what stands between a refused exit request and the program really ending.
//
// Every refused exit request becomes one stamp (milliseconds since 1970, `now_unix_millis`) on
// the handler's request channel of capacity 1, and the loop decides on each in turn: nothing
// processed, the program quits at once with its own code; work running, the stamp is kept for ten
// seconds and the user is asked in a warning dialog owned by the main window whether to stop the
// work and quit; the fourth stamp within ten seconds cancels every job and quits without asking,
// even while the dialog is open. Ending while work runs always cancels the media files first, so
// no tool process outlives the program and nothing half-written stays beside an input.
//
// The dialog blocks a thread of the blocking pool, never a worker; the loop goes on receiving
// meanwhile. At most one dialog is open (`dialog_open` is taken by an atomic exchange).
//
//   auto [tx, rx] = make_channel<ExitRequest>(kExitRequestCapacity);
//   auto handler = TW_TRY(terminate_veto_handler_new(app, tx, std::move(services)));
//   spawn_reported(executor, terminate_veto_loop(handler, std::move(rx)), kLoopTaskKey);
//   terminate_veto_request(handler.requests_tx, handler.services.clock);   // exit_protocol.h
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/job_records.h"
#include "features/frontend_events/state.h"
#include "platform/shell/app.h"
#include "utils/channel.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace tw::features::terminateveto {

inline constexpr std::size_t kExitRequestCapacity = 1;
// A stamp stays while it is greater than the newest stamp minus this.
inline constexpr std::uint64_t kRecentRequestsWindowMillis = 10000;
// Stamps in the window, the new one included, that force the exit.
inline constexpr std::size_t kForcedExitRequests = 4;
inline constexpr char kCleanupReason[] = "terminate-veto-cleanup";
inline constexpr char kInitErrorKey[] = "terminate-veto-handler-init-error";
inline constexpr char kLoopTaskKey[] = "terminate-veto-loop-task-failed";
inline constexpr char kDialogTaskKey[] = "terminate-veto-dialog-task-failed";
inline constexpr char kNewRequestHandleErrorKey[] = "terminate-veto-new-request-handle-error";
inline constexpr char kDialogMessageKey[] = "terminate_veto_dialog_message";
inline constexpr char kDialogConfirmKey[] = "terminate_veto_dialog_confirm_button";
inline constexpr char kDialogCancelKey[] = "terminate_veto_dialog_cancel_button";

// One refused exit request: the time its request task started, in milliseconds since 1970.
using ExitRequest = std::uint64_t;

// What the veto asks of the media files and how it ends them.
class MediaWork {
 public:
  virtual ~MediaWork() = default;
  // A job Pending or Running.
  virtual bool any_job_busy() = 0;
  // Cancels every job of every tracked file with `reason`.
  virtual boost::asio::awaitable<Result<void>> cancel_all_files(
      ext::engine::CancelJobReason reason) = 0;
};

// Over the media-file handler registered in `app`, looked up at each call: without one nothing
// is busy and there is nothing to cancel. The cancel removes every file (forced) and leaves the
// pop-over unnotified: the program is about to end. It returns once the cancelled jobs' tasks
// have ended, their run folders and temporary outputs removed, or after two seconds.
std::shared_ptr<MediaWork> registered_media_files(std::weak_ptr<platform::shell::App> app);

struct HandlerServices {
  // None: the system's.
  std::shared_ptr<const Clock> clock;
  // None: `registered_media_files`.
  std::shared_ptr<MediaWork> media_files;
  // Brings the main window forward and asks for the user's attention before the dialog opens.
  std::shared_ptr<frontend_events::FrontendEvents> frontend_events;
  // The label of the main window, the dialog's owner while it exists.
  std::string main_window_label;
};

struct RequestTimestamps {
  std::mutex mutex;
  std::deque<std::uint64_t> stamps;
};

// Copies share the flag and the stamps.
class Handler {
 public:
  // A service left out is taken from the system (the clock) or the application (the media
  // files); without front-end events no attention is asked for.
  Handler(std::weak_ptr<platform::shell::App> app, Sender<ExitRequest> requests_tx,
          HandlerServices services);

  // Weak: the handler lives in the application's own state.
  std::weak_ptr<platform::shell::App> app;
  Sender<ExitRequest> requests_tx;
  // True from the moment a dialog is decided on until it has been answered.
  std::shared_ptr<std::atomic<bool>> dialog_open = std::make_shared<std::atomic<bool>>(false);
  // The stamps of the requests that came while work was running, oldest first.
  std::shared_ptr<RequestTimestamps> requests_timestamps = std::make_shared<RequestTimestamps>();
  HandlerServices services;
};

// Fails without the front-end events, which the program always has.
Result<Handler> terminate_veto_handler_new(std::weak_ptr<platform::shell::App> app,
                                           Sender<ExitRequest> requests_tx,
                                           HandlerServices services);

// Decides on each request in turn until the channel closes; a failed decision is reported under
// "terminate-veto-new-request-handle-error".
boost::asio::awaitable<void> terminate_veto_loop(Handler handler, Receiver<ExitRequest> requests);

// One request: quits when nothing is busy; otherwise records the stamp, forces the clean-up at
// the fourth within ten seconds, and else opens the dialog unless one is open already (the dialog
// is not waited for, the forced clean-up is).
boost::asio::awaitable<Result<void>> handle_new_request(Handler handler, ExitRequest stamp);

// Asks the user; a confirmation (or the system's plain OK) runs the clean-up, any other answer
// or a dialog that cannot be shown leaves the program running.
boost::asio::awaitable<void> terminate_veto_dialog(Handler handler);

// Cancels all media files ("terminate-veto-cleanup"; a failure is dropped), then quits with the
// program's own code.
boost::asio::awaitable<void> terminate_veto_cleanup(Handler handler);

}  // namespace tw::features::terminateveto
