// The staged start-up: `bootstrapper_initialise`, the one entry into it, and the bootstrap run it
// starts with its two finishers.
//
// `bootstrapper_initialise` creates the bootstrap table, replays the last status (forced) to a
// front end that has just subscribed, reads the stored validation result and, when neither a run
// nor a reconcile is going, starts the run detached; only the caller that sets `is_running`
// starts one. It answers the stored result either way. A store failure is reported as the stage
// "storage_init" and returned; then nothing is emitted and no run starts.
//
// The run sends VALIDATION_CRITICAL, initialises the critical features between the checkpoints
// "delegate-critical-parallel-init-before" and "-done", and stops with VALIDATION_CRITICAL_ERROR
// when one failed. Then it validates the tools, downloads what needs it and validates again. A
// run started from a stored success sends SUCCESS right after the critical stage and runs the
// tool stages without progress statuses and without `BootstrapSuccess`. Every ending goes through
// a finisher, which stores the result, sends SUCCESS (forced) or `BootstrapError` and clears the
// run's flags; a stage that throws still clears them, so the front end's retry can always start a
// new run.
//
//   auto stored = co_await bootstrapper_initialise(bootstrapper);   // the run goes on detached
#pragma once

#include "features/bootstrap/bootstrapper.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace tw::features::bootstrap {

inline constexpr char kRunTaskKey[] = "bootstrap-run-task-failed";

boost::asio::awaitable<Result<bool>> bootstrapper_initialise(Bootstrapper bootstrapper);

// The run task; `is_running` is set by its starter.
boost::asio::awaitable<void> bootstrap_run(Bootstrapper bootstrapper,
                                           bool cached_validation_success);

boost::asio::awaitable<void> bootstrap_finish_success(Bootstrapper bootstrapper,
                                                      bool emit_statuses);
// `stage`: "critical", "deps_download" or "deps_validate_after_download".
boost::asio::awaitable<void> bootstrap_finish_failure(Bootstrapper bootstrapper, std::string stage);

}  // namespace tw::features::bootstrap
