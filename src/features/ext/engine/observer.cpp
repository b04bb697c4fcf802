/*
 * Follows one stage's process from its first output item to its exit. `stage_process_watch` passes
 * each item to `handle_line` or `handle_exit`; both record the raw event first, then call the
 * extension's hook, record its verdict and act on it. They share one `StageWatchResult`, whose
 * `stage_error` works as a latch: once it is set no hook is called again and its text is not
 * replaced. `classify_job_error_kind` stands apart from this flow and needs only the error text
 * and the collected lines.
 */
#include "features/ext/engine/observer.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "features/ext/jsbridge/hooks.h"
#include "utils/utf8.h"

namespace tw::features::ext::engine {
namespace {

using service::osexec::ExecutorExit;
using service::osexec::ExecutorStderr;
using service::osexec::ExecutorStdout;

// Takes the error by value because adding the context changes it. The text becomes the verdict's
// error, and through it the stage error.
std::string hook_failure_report(Error error, std::string context) {
  error.context(std::move(context));
  return error.debug_text();
}

boost::asio::awaitable<void> record(const StageWatch& watch, InnerEvent event) {
  co_await engine_record_job_event(watch.engine, watch.job, watch.extension_name, std::move(event));
}

// Builds a whole new Running state instead of changing the stored one, so the id and input path
// are filled in again from the job's parameters. A job that has left the table is not entered
// again by this.
boost::asio::awaitable<void> set_running(const Engine& engine, const JobParams& job,
                                         const JobStage& stage, JobProgress progress) {
  Job state = JobRunning{job.id, job.input_file_path, std::move(progress), stage};
  co_await engine_update_job_state(std::move(state), engine, job.id, false);
}

// The exit notice: recorded, then judged unless the stage already failed or was killed.
boost::asio::awaitable<void> handle_exit(const StageWatch& watch, const ExecutorExit& exit,
                                         StageWatchResult& result) {
  InnerEvent exited =
      event::ExtensionStageProcessExit{watch.job_stage, watch.execution_info, exit.output};
  co_await record(watch, std::move(exited));
  // Tested before `killed`, so an exit that follows a line's error keeps that error's text and
  // does not turn into "killed_by_user".
  if (result.stage_error) co_return;
  if (exit.killed) {
    result.stage_error = std::string(kKilledByUser);
    co_return;
  }
  auto verdict = co_await jsbridge::jsbridge_on_exit(exit.output, watch.instance, watch.stage,
                                                     watch.input, watch.files);
  // A failed hook call is turned into an ordinary error verdict, so the recording and the check
  // below treat both cases alike.
  OnExitResult judged =
      verdict ? *verdict
              : OnExitResult(OnExitError{hook_failure_report(
                    std::move(verdict).error(), "ext-engine-exit " + watch.extension_name)});
  // The event gets a copy of `judged`, which is still read after the event has been moved away.
  InnerEvent handled = event::ExtensionStageProcessExitHandlingResult{
      watch.job_stage, watch.execution_info, exit.output, judged};
  co_await record(watch, std::move(handled));
  if (const auto* error = std::get_if<OnExitError>(&judged)) {
    result.stage_error = error->error;
    co_return;
  }
  // An accepted exit puts the stage at 100 percent, but the job stays Running: a stage's end is
  // not the job's end, and Completed is not set here.
  co_await set_running(watch.engine, watch.job, watch.job_stage,
                       JobProgress(JobProgressDeterminate{100}));
}

// The order matters: the line is collected, recorded and stored before the check for an earlier
// error, so lines arriving after a failure are kept too. Only the hook call and what follows from
// it are skipped for them.
boost::asio::awaitable<void> handle_line(const StageWatch& watch,
                                         service::osexec::StartedCommand& process, bool is_stdout,
                                         std::string line, StageWatchResult& result) {
  (is_stdout ? result.stdout_lines : result.stderr_lines).push_back(line);
  InnerEvent seen = is_stdout ? InnerEvent(event::ExtensionStageProcessStdoutLine{
                                    watch.job_stage, watch.execution_info, line})
                              : InnerEvent(event::ExtensionStageProcessStderrLine{
                                    watch.job_stage, watch.execution_info, line});
  co_await record(watch, std::move(seen));
  jsbridge::ProcessOutput output = is_stdout
                                       ? jsbridge::ProcessOutput(jsbridge::ProcessStdout{line})
                                       : jsbridge::ProcessOutput(jsbridge::ProcessStderr{line});
  // Must come before the hook call, which moves `output` away.
  engine_stage_output_append(watch.engine, watch.job.id, watch.stage.id, output);
  if (result.stage_error) co_return;

  OnNewLineResult verdict = co_await stage_line_handler(std::move(output), watch.input, watch.files,
                                                        watch.instance, watch.stage);
  // The verdict is copied into the event here because the call that applies it takes it over by
  // move.
  InnerEvent handled = is_stdout ? InnerEvent(event::ExtensionStageProcessStdoutLineHandlingResult{
                                       watch.job_stage, watch.execution_info, line, verdict})
                                 : InnerEvent(event::ExtensionStageProcessStderrLineHandlingResult{
                                       watch.job_stage, watch.execution_info, line, verdict});
  co_await record(watch, std::move(handled));
  auto error = co_await stage_line_result_apply(std::move(verdict), watch.engine, watch.job,
                                                watch.job_stage);
  if (!error) co_return;
  // Setting the error before the kill is sent means later lines return at the check above, so one
  // watch sends at most one such request. The watch itself goes on reading until the exit arrives
  // or the channel ends.
  result.stage_error = std::move(*error);
  co_await stage_process_kill(process.kill);
}

}  // namespace

boost::asio::awaitable<void> engine_record_job_event(const Engine& engine, const JobParams& job,
                                                     const std::string& extension_name,
                                                     InnerEvent event) {
  // The insert takes a batch of results, so a trace that could not be built travels in it as an
  // error and does not end this call early.
  std::vector<Result<DebugTrace>> batch;
  batch.push_back(debug_trace_new(job.input_file_path, job.id, extension_name, std::move(event)));
  co_await debug_trace_insert(engine.database, batch);
}

boost::asio::awaitable<OnNewLineResult> stage_line_handler(
    jsbridge::ProcessOutput line, const jsbridge::InputParams& input,
    const jsbridge::StageFiles& files, const zodovud::js::ExtensionInstance& instance,
    const jsbridge::Stage& stage) {
  auto verdict =
      co_await jsbridge::jsbridge_on_new_line(std::move(line), instance, stage, input, files);
  if (verdict) co_return std::move(*verdict);
  // One label serves the lines of both streams.
  co_return OnNewLineResult(OnNewLineError{hook_failure_report(
      std::move(verdict).error(), "ext-engine-stderr " + instance.module_name)});
}

boost::asio::awaitable<std::optional<std::string>> stage_line_result_apply(OnNewLineResult result,
                                                                           const Engine& engine,
                                                                           const JobParams& job,
                                                                           const JobStage& stage) {
  // Returned before any state is stored, so an error leaves the job's state as it was; ending the
  // process is up to the caller.
  if (auto* error = std::get_if<OnNewLineError>(&result)) co_return std::move(error->error);
  if (std::holds_alternative<OnNewLineSkip>(result)) co_return std::nullopt;
  // Indeterminate is the starting value and stays for an indeterminate verdict as well as for a
  // percentage that is not finite. So 250 becomes 100 and -3 becomes 0, but infinity is not
  // clamped to 100.
  JobProgress progress = JobProgressIndeterminate{};
  if (const auto* p = std::get_if<OnNewLineProgress>(&result); p && std::isfinite(p->percentage)) {
    // Beyond 0..100 the job's combined progress would leave its range, and a NaN would make the
    // stored state unreadable.
    progress = JobProgressDeterminate{std::clamp(p->percentage, 0.0f, 100.0f)};
  }
  co_await set_running(engine, job, stage, std::move(progress));
  co_return std::nullopt;
}

boost::asio::awaitable<void> stage_process_kill(service::osexec::KillRequestSender kill) {
  co_await service::osexec::process_send_kill(std::move(kill));
}

std::optional<JobErrorKind> classify_job_error_kind(std::string_view stage_error,
                                                    const std::vector<std::string>& stdout_lines,
                                                    const std::vector<std::string>& stderr_lines) {
  // Everything is joined into one text so that the order of the pattern groups outranks the order
  // of the lines: a frame-rate match in the last stderr line wins over an output-format match in
  // the first stdout line.
  std::string text;
  append_ascii_lowered(text, stage_error);
  for (const auto* lines : {&stdout_lines, &stderr_lines}) {
    for (const std::string& line : *lines) {
      // The line break keeps a pattern from matching across two entries: an error "invalid"
      // followed by the line "argument" does not read as "invalid argument".
      text += '\n';
      append_ascii_lowered(text, line);
    }
  }
  return jsbridge::tool_output_error_kind(text);
}

boost::asio::awaitable<StageWatchResult> stage_process_watch(
    const StageWatch& watch, service::osexec::StartedCommand& process) {
  StageWatchResult result;
  bool exited = false;
  std::vector<service::osexec::ExecutorOutput> items;
  // `exited` is tested first, so the channel is not awaited again once the exit has been handled.
  // One round can bring several items, which are still handled one by one.
  while (!exited && co_await process.output.async_receive_all(items)) {
    for (auto& item : items) {
      if (const auto* exit = std::get_if<ExecutorExit>(&item)) {
        exited = true;
        co_await handle_exit(watch, *exit, result);
        break;  // nothing after the exit is read
      }
      // An item that is not the exit is taken to be a line of one of the two streams; a further
      // kind of item would make `std::get` throw below.
      const bool is_stdout = std::holds_alternative<ExecutorStdout>(item);
      std::string line = is_stdout ? std::move(std::get<ExecutorStdout>(item).line)
                                   : std::move(std::get<ExecutorStderr>(item).line);
      co_await handle_line(watch, process, is_stdout, std::move(line), result);
    }
  }
  // An error found earlier is kept here, as it says more about the failure than the missing exit
  // does.
  if (!exited && !result.stage_error) result.stage_error = std::string(kProcessExitStatusUnknown);
  co_return result;
}

}  // namespace tw::features::ext::engine
