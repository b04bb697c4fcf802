/*
 * Carries out the side steps of an output-size retry: naming a quality, storing presets, tracing
 * events and deleting the files of a candidate that is given up. Cleaning runs from
 * `job_run_clean_previous_candidate` through `output_size_retry_clean_candidates`, which awaits
 * the trace insert, to the removal, which hops to the blocking pool. The failure fallback deletes
 * nothing: it reports and traces. No state is held here between calls.
 */
#include "features/ext/engine/output_size_retry.h"

#include <utility>

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {

// The result points into `presets` when a string is found, so `presets` must outlive it and stay
// unchanged. An array, a null or a "quality" that is a plain string all end in the constant
// "original".
std::string_view presets_quality_type(const nlohmann::json& presets) {
  if (!presets.is_object()) return kOriginalQuality;
  auto quality = presets.find("quality");
  if (quality == presets.end() || !quality->is_object()) return kOriginalQuality;
  auto type = quality->find("type");
  if (type == quality->end() || !type->is_string()) return kOriginalQuality;
  return type->get_ref<const std::string&>();
}

Result<void> engine_execution_presets_set(const Engine& engine, std::string job_id,
                                          std::uint64_t iteration_number, nlohmann::json presets) {
  execution_presets_set(engine, job_id, ExecutionPresets{std::move(presets), iteration_number});
  return {};
}

void output_size_retry_remove_other_candidates_blocking(const std::vector<std::string>& paths,
                                                        const std::string& keep) {
  for (const std::string& path : paths) {
    if (zodovud::path::fs_paths_equal(path, keep)) continue;
    (void)zodovud::path::blocking::remove_file(path);  // already gone, or it stays: nobody is told
  }
}

// `paths` and `keep` are taken by value so that they live in this coroutine's frame. The work
// refers to them from a pool thread, and the frame stays until the awaited hop is over.
boost::asio::awaitable<void> output_size_retry_remove_other_candidates(
    runtime::Runtime& runtime, std::vector<std::string> paths, std::string keep) {
  if (paths.empty()) co_return;
  // One hop for the whole list: a job's end waits for it.
  auto work = [&paths, &keep] { output_size_retry_remove_other_candidates_blocking(paths, keep); };
  (void)co_await runtime::run_blocking(runtime.blocking_executor(), work,
                                       zodovud::path::kBackgroundTaskFailed);
}

boost::asio::awaitable<void> output_size_retry_clean_candidates(
    Engine engine, runtime::Runtime& runtime, const SuccessfulCandidate& candidate) {
  // The count is taken from the full list, before the removal decides which paths to spare.
  event::OutputSizeRetryCandidateCleaned cleaned{candidate.iteration_index, candidate.quality,
                                                 candidate.candidate_paths.size()};
  std::vector<Result<DebugTrace>> batch;
  batch.push_back(debug_trace_new(candidate.job.input_file_path, candidate.job.id,
                                  candidate.extension.name, std::move(cleaned)));
  co_await debug_trace_insert(engine.database, batch);
  // The job's input is passed as the file to keep, so a candidate that lists the input among its
  // paths does not cost the user the source file.
  co_await output_size_retry_remove_other_candidates(runtime, candidate.candidate_paths,
                                                     candidate.job.input_file_path);
}

boost::asio::awaitable<void> output_size_retry_failure_fallback(
    Engine engine, const JobParams& job, std::string error_message,
    std::uint64_t failed_iteration_index, std::uint64_t fallback_iteration_index) {
  const nlohmann::json properties{{"failed_iteration_index", failed_iteration_index},
                                  {"fallback_iteration_index", fallback_iteration_index}};
  // The report gets a copy of the text and has to come before the trace event, which moves
  // `error_message` away.
  analytics::report_non_fatal_error(kOutputSizeRetryFallbackReport, Error(error_message),
                                    properties);
  std::vector<Result<DebugTrace>> batch;
  batch.push_back(debug_trace_new(
      job.input_file_path, job.id, std::nullopt,
      event::OutputSizeRetryFailureFallback{failed_iteration_index, fallback_iteration_index,
                                            std::move(error_message)}));
  co_await debug_trace_insert(engine.database, batch);
}

// The candidate is owned by this frame, which keeps the reference handed to the cleaning step
// valid until that step has finished.
boost::asio::awaitable<void> job_run_clean_previous_candidate(
    Engine engine, runtime::Runtime& runtime, std::optional<SuccessfulCandidate> candidate) {
  if (!candidate) co_return;
  co_await output_size_retry_clean_candidates(engine, runtime, *candidate);
}

}  // namespace tw::features::ext::engine
