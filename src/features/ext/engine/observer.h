// Watching one stage's process: every output line is recorded, stored in the engine's stage-output
// table and, until the stage has an error, judged by the extension's `onNewLine`, whose verdict
// moves the job's progress; the exit is recorded and judged by `onExit`. The first error (a
// line's verdict, a failed hook call, a kill from outside, an exit verdict) becomes the stage
// error, and a line's error also asks the process to end. Lines that come after it are still
// recorded and collected, but no longer judged.
//
// A failed hook call becomes the verdict `error` whose text is the failure's report under
// "ext-engine-stderr {extension}" (line hooks) or "ext-engine-exit {extension}" (exit hook).
// Progress is kept within 0..100, and a percentage that is not a number means indeterminate.
//
//   StageWatch watch{engine, job, input, "video", instance, stage, job_stage, info, files};
//   StageWatchResult watched = co_await stage_process_watch(watch, started);
//   if (watched.stage_error) { ... classify_job_error_kind(*watched.stage_error, ...) ... }
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_records.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/jsbridge/context.h"
#include "features/ext/jsbridge/models.h"
#include "service/osexec/runner.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::engine {

inline constexpr std::string_view kKilledByUser = "killed_by_user";
inline constexpr std::string_view kProcessExitStatusUnknown = "process-exit-status-unknown";

// Records one event of the job (input path, job id, extension name), awaiting the write and
// ignoring its outcome.
boost::asio::awaitable<void> engine_record_job_event(const Engine& engine, const JobParams& job,
                                                     const std::string& extension_name,
                                                     InnerEvent event);

// The extension's verdict on one line. A failed call is the verdict `error` carrying the
// failure's report under "ext-engine-stderr {the instance's extension name}".
boost::asio::awaitable<OnNewLineResult> stage_line_handler(
    jsbridge::ProcessOutput line, const jsbridge::InputParams& input,
    const jsbridge::StageFiles& files, const zodovud::js::ExtensionInstance& instance,
    const jsbridge::Stage& stage);

// Applies a line's verdict to the job's state: `progress` and `progressIndeterminate` set the
// job `Running` in its stage (the percentage kept within 0..100; not a number: indeterminate),
// `skip` changes nothing, `error` hands back its text.
boost::asio::awaitable<std::optional<std::string>> stage_line_result_apply(OnNewLineResult result,
                                                                           const Engine& engine,
                                                                           const JobParams& job,
                                                                           const JobStage& stage);

// Asks the process to end; the outcome is not looked at.
boost::asio::awaitable<void> stage_process_kill(service::osexec::KillRequestSender kill);

// The kind of a failed stage: the stage error, then each stdout line and each stderr line, all
// compared without regard to letter case, tried against the frame-rate, output-format and
// tool-argument patterns in that order; none when nothing matches.
std::optional<JobErrorKind> classify_job_error_kind(std::string_view stage_error,
                                                    const std::vector<std::string>& stdout_lines,
                                                    const std::vector<std::string>& stderr_lines);

// Everything the watch of one stage reads; all of it outlives the watch.
struct StageWatch {
  const Engine& engine;
  const JobParams& job;
  const jsbridge::InputParams& input;
  const std::string& extension_name;
  const zodovud::js::ExtensionInstance& instance;
  const jsbridge::Stage& stage;
  const JobStage& job_stage;
  const ExecutionInfo& execution_info;
  const jsbridge::StageFiles& files;
};

struct StageWatchResult {
  std::vector<std::string> stdout_lines;  // every line, in arrival order
  std::vector<std::string> stderr_lines;
  std::optional<std::string> stage_error;  // none: the stage succeeded
};

// Handles the process's items one at a time, each completely before the next, until the
// exit has been handled. A channel that ends without an exit while the stage has no error fails
// the stage with "process-exit-status-unknown": nothing says the tool succeeded.
boost::asio::awaitable<StageWatchResult> stage_process_watch(
    const StageWatch& watch, service::osexec::StartedCommand& process);

}  // namespace tw::features::ext::engine
