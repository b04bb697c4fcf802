// The run of one engine job: its iterations one after another, each in a temporary directory
// "temporary-jsext/{job id}-iteration-{index}" of its own, and the output-size retry between
// them. After every successful iteration the run measures the outputs against the input; when
// they came out larger, the retry setting is on and no skip rule of the remote manifest covers
// the conversion, the job runs again at the next quality of the manifest's retry order that the
// media type offers. The last successful iteration is the one finalised; the one before it is
// kept only as the fallback while the retry runs. Every decision is written as a debug trace.
// A retry starts with the folder of the iteration before it gone, and the run ends, whatever its
// outcome, with the last iteration's folder and every intermediate folder of the job's
// iterations ("intermediate-output/{job id}-iteration-{n}") gone.
//
// The run checks between its steps that the job is still in the job table; a job that left it
// (cancelled or replaced) ends `Cancelled` once every candidate it held has been cleaned.
//
// What a run works with comes in as `JobRun`: the engine's context (job table, run time, cache
// directory, manifest, user settings, REPL table), the media-file handler's side of the job, and
// the iteration and the candidate steps around it (finalise, clean, fall back, delete a failed
// iteration's files) behind their interfaces, so the run can be driven by scripted iterations.
// `EngineJobSteps` (job_steps.h) gives the real one.
//
//   JobRun run{context, media_files, iterations, candidates};
//   auto outcome = co_await run_media_file_job(run, job, extension);
//   if (outcome && std::holds_alternative<JobRunCompleted>(*outcome)) { ... }
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/engine/candidate_files.h"
#include "features/ext/engine/engine_context.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/iteration_runner.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/engine/media_files.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

// The pieces one job's run and task use. References: each must outlive the job's task.
struct JobRun {
  EngineContext& context;
  MediaFiles& media_files;
  IterationRunner& iterations;
  CandidateFiles& candidates;
};

// --- outcome ------------------------------------------------------------------------------------

// The job's kept candidate, finalised: its params (a retry's, when a retry was kept), extension
// and final output files.
struct JobRunCompleted {
  FinalizedCandidate result;
};
// An iteration failed with no earlier success to fall back to.
struct JobRunFailed {
  JobParams job;
  Extension extension;
  IterationFailure failure;
};
struct JobRunCancelled {};
using JobRunOutcome = std::variant<JobRunCompleted, JobRunFailed, JobRunCancelled>;

boost::asio::awaitable<Result<JobRunOutcome>> run_media_file_job(JobRun run, JobParams job,
                                                                 Extension extension);

// --- the retry's pieces ------------------------------------------------------------------------

// The reasons of `OutputSizeRetryUnavailable`.
inline constexpr std::string_view kRetryReasonSettingDisabled = "setting-disabled";
inline constexpr std::string_view kRetryReasonNoOutputFiles = "no-output-files";
inline constexpr std::string_view kRetryReasonNoValidNextQuality = "no-valid-next-quality";
inline constexpr std::string_view kRetryReasonOutputNotLarger = "output-not-larger";

// Why a candidate gets no retry, tested in this order: the setting, the outputs, the size.
std::string_view output_size_retry_unavailable_reason(const SuccessfulCandidate& candidate,
                                                      bool retry_enabled);

struct SkipScenarioProblem {
  std::optional<std::uint64_t> rule_index;
  std::optional<std::string> rule_id;
  std::string details;
  bool operator==(const SkipScenarioProblem&) const = default;
};
struct SkipScenarioMatch {
  std::string rule_id;
  std::string input_extension;
  std::vector<std::string> output_extensions;
  bool operator==(const SkipScenarioMatch&) const = default;
};
struct SkipScenarioScan {
  std::optional<SkipScenarioMatch> match;
  std::vector<SkipScenarioProblem> problems;  // in array order, none after the match
};

// Matches the skip rules against a job's input extension and the extensions of its output
// paths. An input or output without a usable extension, or outputs that all keep the input's
// extension, match nothing and leave the rules unread.
SkipScenarioScan output_size_retry_scan_skip_scenarios(const nlohmann::json& scenarios,
                                                       common::MediaType media_type,
                                                       std::string_view input_extension,
                                                       const std::vector<std::string>& outputs);

// The entry after the first occurrence of `current` in `order` that is not blank, is not in
// `tried` and is offered for the media type by `presets_options` (as written); none otherwise.
std::optional<std::string> output_size_retry_next_quality_in(const std::vector<std::string>& order,
                                                             const nlohmann::json& presets_options,
                                                             common::MediaType media_type,
                                                             std::string_view current,
                                                             const std::set<std::string>& tried);

// The params of the retry at `quality`: the override (a new object when it is none) with its
// "quality" set to {"type": quality}, and the file parameters resolved again for the new
// effective presets, since an output name built from a pattern may hold "{quality}". The retry's
// iterations then place their files by these, as the first ones did by the job's own.
boost::asio::awaitable<Result<JobParams>> output_size_retry_params(MediaFiles& media_files,
                                                                   const JobParams& job,
                                                                   std::string quality);

}  // namespace tw::features::ext::engine
