// Bringing the installed tools in line with a refreshed manifest, without a restart, and the rule
// that keeps a reconcile apart from a bootstrap run and from another reconcile.
//
// The manifest-change watcher hears the configuration-change notices; `DependenciesChanged` (the
// refresh found a different tool list for this platform) asks for a reconcile, every other kind
// is ignored, and the watcher ends quietly once its channel closes. A request made while a run or
// a reconcile is going only marks one as requested, so any number of them collapse into one
// reconcile, which starts when the run (`bootstrap_finish_run`) or the reconcile in progress
// ends. The reconcile runs the three tool steps silently (only their error statuses reach the
// front end), stores whether the tools are valid and reports a failed step as
// "deps-reconcile-after-manifest-refresh-failed substage={step}"; it emits no status and sends
// no bootstrap event of its own.
//
//   bootstrap_start_manifest_change_watcher(bootstrapper, mediator);   // once, at set-up
//   bootstrap_request_reconcile(bootstrapper);                          // starts or marks one
#pragma once

#include "features/bootstrap/bootstrapper.h"
#include "utils/channel.h"
#include "zodovud/config_change/config_change.h"

#include <boost/asio/awaitable.hpp>

namespace tw::features::bootstrap {

inline constexpr char kReconcileTaskKey[] = "bootstrap-reconcile-task-failed";
inline constexpr char kWatcherTaskKey[] = "bootstrap-manifest-change-watcher-task-failed";

// Starts a reconcile now when the bootstrapper is idle, else marks one as requested.
void bootstrap_request_reconcile(const Bootstrapper& bootstrapper);
// Starts the reconcile that was requested, if any.
void bootstrap_start_requested_reconcile(const Bootstrapper& bootstrapper);
// The end of every run: clears `is_running` and the start instant, then starts a requested
// reconcile.
void bootstrap_finish_run(const Bootstrapper& bootstrapper);

// The reconcile task; only `bootstrap_request_reconcile` starts it, with `is_reconciling` set.
boost::asio::awaitable<void> bootstrap_reconcile(Bootstrapper bootstrapper);

// The watcher task over the receiving end of a `Mediator` subscription. It holds the
// bootstrapper weakly: the manifest store the bootstrapper reaches holds the `Mediator`, and with
// it this task's sender. It ends when the channel closes or the bootstrapper is gone.
boost::asio::awaitable<void> bootstrap_manifest_change_watcher(
    Bootstrapper::Weak bootstrapper, Receiver<zodovud::config_change::ConfigChange> notices);

// Subscribes a channel with room for one notice to `mediator` and starts the watcher on it,
// detached, on the bootstrapper's executor.
void bootstrap_start_manifest_change_watcher(const Bootstrapper& bootstrapper,
                                             const zodovud::config_change::Mediator& mediator);

}  // namespace tw::features::bootstrap
