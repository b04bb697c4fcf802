/*
 * Turns a failure outside an extension's stages into a stored `Error` job and a trace event, and
 * for a known kind into an analytics report as well. Both coroutines build a `JobError` and hand
 * it to `engine_update_job_state`, but in opposite order: the known path updates the state and
 * then writes its closing trace, the other traces first and then updates. The last argument of
 * that update differs too, and decides whether a job that is not in the table gets created.
 */
#include "features/ext/engine/known_errors.h"

#include <array>

#include "features/analytics/privacy.h"
#include "features/analytics/report.h"

namespace tw::features::ext::engine {
namespace {

JobStage placeholder_stage(std::string_view id) {
  return JobStage{std::string(id), 0, 0, std::nullopt};
}

}  // namespace

std::string_view job_error_kind_report_name(JobErrorKind kind) {
  // Looked up by the enum's numeric value, so the order must follow the declaration of
  // `JobErrorKind`. A value of 7 or more makes `at` throw `std::out_of_range`.
  static constexpr std::array<std::string_view, 7> kNames = {
      "input_file_unavailable",     "input_file_unreadable", "output_directory_unavailable",
      "output_would_replace_input", "invalid_output_format", "invalid_frame_rate",
      "invalid_tool_arguments"};
  return kNames.at(static_cast<std::size_t>(kind));
}

boost::asio::awaitable<void> engine_report_known_job_error(std::string message, Engine engine,
                                                           std::string job_id,
                                                           std::string input_file_path,
                                                           JobErrorKind kind) {
  // Nothing has run yet, so start and finish are marked back to back to give the job a duration to
  // read below.
  engine_jobs_durations_mark_started(engine, job_id);
  engine_jobs_durations_mark_finished(engine, job_id);
  const auto duration = engine_jobs_duration_millis(engine, job_id);

  Job failed =
      JobError{job_id, input_file_path, message, kind, placeholder_stage(kPreflightStageId), {},
               {},     duration};
  co_await engine_update_job_state(std::move(failed), engine, job_id, true);

  std::vector<Result<DebugTrace>> batch;
  batch.push_back(
      debug_trace_new(input_file_path, job_id, std::nullopt, event::JobFinished{false, message}));
  co_await debug_trace_insert(engine.database, batch);

  nlohmann::json details = nlohmann::json::object();
  details["job_id"] = job_id;
  details["error_kind"] = std::string(job_error_kind_report_name(kind));
  details["input_file_path"] = analytics::scrub_private_paths(input_file_path);
  // `message` is moved here because this is its last use; the job and the trace above took copies.
  analytics::report_non_fatal_error(kKnownJobErrorReportKey, Error(std::move(message)),
                                    std::move(details));
}

boost::asio::awaitable<void> engine_job_error_without_stage(
    std::string input_file_path, std::optional<std::string> extension_name,
    std::optional<JobStage> stage, Engine engine, std::string job_id, std::optional<Error> error) {
  if (!error) co_return;
  std::string message = error->debug_text();

  // Written before the state update, so the failure is traced even when the job has left the
  // table.
  std::vector<Result<DebugTrace>> batch;
  batch.push_back(debug_trace_new(input_file_path, job_id, std::move(extension_name),
                                  event::JobError{message}));
  co_await debug_trace_insert(engine.database, batch);

  // No finish is marked on this path, so the duration can be empty.
  const auto duration = engine_jobs_duration_millis(engine, job_id);
  Job failed = JobError{job_id,
                        std::move(input_file_path),
                        std::move(message),
                        std::nullopt,
                        stage ? std::move(*stage) : placeholder_stage(kErrorWithoutStageId),
                        {},
                        {},
                        duration};
  co_await engine_update_job_state(std::move(failed), engine, job_id, false);
}

}  // namespace tw::features::ext::engine
