// The exit protocol: the run-event callback through which every way out of the program passes,
// and what the termination signals do.
//
// An exit request with the program's own quit code goes through, after the analytics event
// `AppClose` has been handed over. Every other request is refused; unless it is the shell's own
// (no code, after its last window went) while the taskbar button is hidden, it becomes a
// terminate-veto request, carried by a task of its own that takes its stamp when it starts and
// waits for room on the veto's channel, so the main thread never waits and every request counts.
// Before the veto is registered (or when its construction failed) a refused request is forgotten.
//
// SIGINT is an exit request with 0, like the tray's quit: while work runs it asks, and the fourth
// within ten seconds forces. SIGTERM cannot be answered, so it runs the clean-up at once.
//
//   options.run_event = &handle_exit_requested;
//   options.interrupt_signal = &tw::lib::exit_request_on_interrupt;
//   options.terminate_signal = &terminate_veto_on_terminate_signal;
#pragma once

#include <memory>

#include "features/terminateveto/handler.h"
#include "platform/shell/app.h"
#include "utils/channel.h"
#include "utils/clock.h"

namespace tw::features::terminateveto {

inline constexpr char kRequestTaskKey[] = "terminate-veto-request-task-failed";
inline constexpr char kTerminateSignalTaskKey[] = "terminate-veto-terminate-signal-task-failed";

// The run-event callback; main thread, never blocks.
void handle_exit_requested(platform::shell::App& app, platform::shell::RunEvent& event);

// Spawns the task that stamps one request with `clock` and sends it, waiting while the channel is
// full; a closed channel drops it.
void terminate_veto_request(Sender<ExitRequest> sender, std::shared_ptr<const Clock> clock);

// SIGTERM: the veto's clean-up, or without a registered veto the same over the registered media
// files.
void terminate_veto_on_terminate_signal(platform::shell::App& app);

}  // namespace tw::features::terminateveto
