// The processing trigger, the one place where media-file jobs start.
//
// `media_files_trigger_execution` is the scheduling run: it gives every candidate file a Queued
// job, counts the busy jobs per media type, then walks the candidates in ascending byte order of
// their ids: busy jobs are left alone, finished ones are restarted only by a forced run, every
// remaining input is checked (also when its media type has no free place), and as many files as
// each media type's concurrency allows are accepted with their presets and file parameters. The
// accepted files then go Pending, the extensions are prepared once for the run, each file gets
// the preferred extension when it supports the file, else the first that does (extensions in
// ascending byte order of their names), and one detached job task is spawned per file. As a run
// ends, the inputs of the files it left queued are checked again on threads of low priority; the
// next run takes the passes that arrived and checks every other file itself, and always the
// files that take a place.
//
// `media_files_handler_trigger` is a start asked for from outside (the compress button, a batch
// that is to be processed): it records why every file runs, marks the trigger time, sends the
// start's analytics, forgets earlier cancellations and runs a forced scheduling run, reporting
// its failure (and, when asked, showing it to the user) unless an extension variable is missing.
//
// Every caller holds the handler's `processing_lock`; neither operation takes it. The start
// itself holds the shared side of the handler's storage-cache clean guard from the first Pending
// state to the last spawn.
//
//   auto turn = co_await handler.processing_lock->lock();
//   auto r = co_await media_files_handler_trigger(handler, WebBottomBarCompressButton{}, false);
//   auto next = co_await media_files_trigger_execution(handler, false);   // after a job ended
#pragma once

#include <boost/asio/awaitable.hpp>

#include "features/mf/handler.h"
#include "utils/error.h"

namespace tw::features::mf {

inline constexpr char kTriggerErrorKey[] = "mf-handler-trigger-error";
inline constexpr char kTriggerForwardErrorKey[] = "mf-handler-trigger-forward-error";
inline constexpr char kTriggerToastKey[] = "triggerMediaFilesProcessing";
inline constexpr char kForceRestartReason[] =
    "trigger_execution_completed_or_error_force_restart_all";
inline constexpr char kEnqueueJobsErrorReason[] = "enqueue-jobs-error";
inline constexpr char kNoExtensionsForMediaTypeKey[] = "no-extensions-for-media-type";
inline constexpr char kExtensionMissingKey[] = "cli-extensions-store-extension-missing";
// The output-directory probe's file name: this prefix and 12 letters or digits.
inline constexpr char kWriteTestPrefix[] = ".tarnwhistle-write-test-";

boost::asio::awaitable<Result<void>> media_files_handler_trigger(const Handler& handler,
                                                                 MediaFilesTriggerSource source,
                                                                 bool forward_failure);

boost::asio::awaitable<Result<void>> media_files_trigger_execution(const Handler& handler,
                                                                   bool force_restart_all);

// Whether the checks the last run left for the next one are all made; tests wait for it between
// runs.
bool media_files_trigger_checks_ahead_done(const Handler& handler);

}  // namespace tw::features::mf
