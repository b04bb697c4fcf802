// The small steps around an output-size retry: when a job's outputs come out larger than its
// input, the job run may run it again at the next lower quality, keeping at most one earlier
// successful candidate to fall back to. These steps name a presets object's quality, record with
// which presets and in which iteration a job's outputs are made, delete the files of a candidate
// that will not be kept (tracing it first), and report a fallback to an earlier candidate.
// None of the asynchronous steps fails: removals that fail are dropped, trace writes report
// their own failures.
//
//   std::string_view q = presets_quality_type(presets);             // "low", or "original"
//   TW_TRY(engine_execution_presets_set(engine, job.id, 2, presets));
//   co_await output_size_retry_clean_candidates(engine, runtime, kept);   // trace, then delete
//   co_await output_size_retry_failure_fallback(engine, job, "boom", 1, 0);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_params.h"
#include "features/ext/engine/job_table.h"
#include "lib/runtime/runtime.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

inline constexpr std::string_view kOriginalQuality = "original";
inline constexpr std::string_view kOutputSizeRetryFallbackReport =
    "output-size-retry-fallback-after-failure";

// The string `quality`.`type` of the presets (a view into them), else "original".
std::string_view presets_quality_type(const nlohmann::json& presets);

// Stores (presets, iteration number) as the job's execution presets, replacing an earlier pair.
// The table's lock cannot be left poisoned here, so this never fails; the result keeps the shape
// the iteration and finalisation pass on.
Result<void> engine_execution_presets_set(const Engine& engine, std::string job_id,
                                          std::uint64_t iteration_number, nlohmann::json presets);

// Removes each listed file in turn, in one task on the blocking pool, sparing every path that
// names the same file as `keep` (however written). Failures, a missing file included, are
// dropped. The `_blocking` form does the same on the calling thread.
boost::asio::awaitable<void> output_size_retry_remove_other_candidates(
    runtime::Runtime& runtime, std::vector<std::string> paths, std::string keep);
void output_size_retry_remove_other_candidates_blocking(const std::vector<std::string>& paths,
                                                        const std::string& keep);

// Writes `OutputSizeRetryCandidateCleaned` (the candidate's index and quality, the number of
// listed paths) and only then deletes the candidate's files, sparing its job's input.
boost::asio::awaitable<void> output_size_retry_clean_candidates(
    Engine engine, runtime::Runtime& runtime, const SuccessfulCandidate& candidate);

// Reports "output-size-retry-fallback-after-failure" (the error text, with the two indexes as
// properties) and writes `OutputSizeRetryFailureFallback`, without an extension name.
boost::asio::awaitable<void> output_size_retry_failure_fallback(
    Engine engine, const JobParams& job, std::string error_message,
    std::uint64_t failed_iteration_index, std::uint64_t fallback_iteration_index);

// Cleans the job run's kept candidate, when there is one, and drops it.
boost::asio::awaitable<void> job_run_clean_previous_candidate(
    Engine engine, runtime::Runtime& runtime, std::optional<SuccessfulCandidate> candidate);

}  // namespace tw::features::ext::engine
