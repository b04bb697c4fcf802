/*
 * Decides what becomes of an exit request and starts the clean-up for a termination signal. The
 * program's own quit code passes; any other request is refused first, then either dropped or
 * handed by a spawned coroutine to the channel that the registered handler's loop reads. A
 * clean-up ends by calling exit with that same quit code, so its own request gets past the refusal
 * here.
 */
#include "features/terminateveto/exit_protocol.h"

#include "features/analytics/media_events.h"
#include "features/dockicon/runtime_state.h"
#include "features/ext/engine/debug_event.h"
#include "lib/hooks.h"
#include "lib/runtime/spawn_reported.h"

namespace tw::features::terminateveto {
namespace shell = platform::shell;

namespace {

// Parameters, not captures: they must live as long as the coroutine frame.
boost::asio::awaitable<void> send_request(Sender<ExitRequest> sender,
                                          std::shared_ptr<const Clock> clock) {
  // Read before the send, so a wait on a full channel does not make the request look later than it
  // was.
  const ExitRequest stamp = now_unix_millis(*clock);
  // A closed channel (the loop is gone) drops the request.
  (void)co_await sender.async_send(stamp);
}

boost::asio::awaitable<void> cleanup_without_veto(std::weak_ptr<shell::App> app) {
  ext::engine::CancelJobReason reason = ext::engine::cancel_job_reason_new(kCleanupReason);
  // Takes a copy of the weak pointer, so `app` can still be locked after the cancel.
  const std::shared_ptr<MediaWork> media_files = registered_media_files(app);
  (void)co_await media_files->cancel_all_files(std::move(reason));
  if (const auto running = app.lock()) running->exit(lib::kAppQuitCode);
}

}  // namespace

void handle_exit_requested(shell::App& app, shell::RunEvent& event) {
  if (event.kind != shell::RunEventKind::kExitRequested) return;
  if (event.code == lib::kAppQuitCode) {
    analytics::analytics_track_event_in_background(app.shared_from_this(), analytics::AppClose{});
    return;
  }
  // Comes before the returns below, so a request that reaches no veto still cannot end the
  // program. A code of 0 is present, not empty, and therefore gets past the tray check.
  event.prevent_exit();
  // The shell's own request after its last window went, while the program lives in the tray.
  if (!event.code && dockicon::taskbar_button_hidden(app)) return;
  const auto veto = app.try_state<Handler>();
  if (!veto) return;
  terminate_veto_request(veto->requests_tx, veto->services.clock);
}

void terminate_veto_request(Sender<ExitRequest> sender, std::shared_ptr<const Clock> clock) {
  runtime::spawn_reported(shell::async_runtime().executor(),
                          send_request(std::move(sender), std::move(clock)), kRequestTaskKey);
}

void terminate_veto_on_terminate_signal(shell::App& app) {
  const auto executor = shell::async_runtime().executor();
  if (const auto veto = app.try_state<Handler>()) {
    runtime::spawn_reported(executor, terminate_veto_cleanup(*veto), kTerminateSignalTaskKey);
    return;
  }
  runtime::spawn_reported(executor, cleanup_without_veto(app.weak_from_this()),
                          kTerminateSignalTaskKey);
}

}  // namespace tw::features::terminateveto
