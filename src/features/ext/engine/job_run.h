// The run of one engine job: its iterations one after another, each in a temporary directory
// "temporary-jsext/{job id}-iteration-{index}" of its own, and the output-size retry between
// them. After every successful iteration the run measures the outputs against the input; when
// they came out larger, the retry setting is on and no skip rule of the remote manifest covers
// the conversion, the job runs again at the next quality of the manifest's retry order that the
// media type offers. The last successful iteration is the one finalised; the one before it is
// kept only as the fallback while the retry runs. Every decision is written as a debug trace.
//
// The run checks between its steps that the job is still in the job table; a job that left it
// (cancelled or replaced) ends `Cancelled` once every candidate it held has been cleaned.
//
// The iteration itself and the candidate steps around it (finalise, clean, fall back, delete a
// failed iteration's files) come in as `JobRunSteps`, the neighbours (manifest, user settings,
// per-file parameters) as the members of `JobRunHandler`, so the run can be driven by scripted
// iterations.
//
//   JobRunHandler handler{.engine = engine, .repl = repl, .runtime = &rt, ...};
//   auto outcome = co_await run_media_file_job(handler, job, extension);
//   if (outcome && std::holds_alternative<JobRunCompleted>(*outcome)) { ... }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/engine/jobs_history.h"
#include "features/ext/engine/media_file_seams.h"
#include "features/ext/engine/repl_job_table.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "platform/shell/path_resolver.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

using IterationResult = Result<IterationOutcome>;

// The steps the run calls around its iterations, with the shapes of the engine's own
// functions of those names.
struct JobRunSteps {
  // `run_media_file_job_iteration`: one run of the extension's pipeline with these params and
  // this iteration index in the given temporary directory; every path it creates goes into
  // `created_paths`, which the caller owns until the iteration has ended.
  std::function<boost::asio::awaitable<IterationResult>(
      const JobParams& job, std::uint64_t iteration_index, const Extension& extension,
      std::string temp_dir, std::vector<std::string>& created_paths)>
      run_iteration;
  // `output_size_retry_finalize_candidate`: moves the kept candidate's outputs into place.
  std::function<boost::asio::awaitable<Result<FinalizedCandidate>>(SuccessfulCandidate)>
      finalize_candidate;
  // `output_size_retry_clean_candidates`: traces and deletes a candidate that is not kept.
  std::function<boost::asio::awaitable<void>(const SuccessfulCandidate&)> clean_candidates;
  // `job_run_clean_previous_candidate`: the same for an optional earlier candidate.
  std::function<boost::asio::awaitable<void>(std::optional<SuccessfulCandidate>)> clean_previous;
  // `output_size_retry_failure_fallback`: reports and traces the fall back to an earlier
  // candidate (the failed iteration's params, its message, failed and fallback indexes).
  std::function<boost::asio::awaitable<void>(const JobParams& failed_job, std::string message,
                                             std::uint64_t failed_index,
                                             std::uint64_t fallback_index)>
      failure_fallback;
  // `output_size_retry_remove_other_candidates`: deletes the paths, sparing `kept`.
  std::function<boost::asio::awaitable<void>(std::vector<std::string> paths, std::string kept)>
      remove_other_candidates;
};

// What the run and the job task reach of the media-file handler.
struct JobRunHandler {
  Engine engine;
  std::shared_ptr<EngineReplTable> repl;
  runtime::Runtime* runtime = nullptr;
  // Resolves the cache directory that holds "temporary-jsext".
  std::shared_ptr<const platform::shell::PathResolver> resolver;
  std::shared_ptr<remote_config_manifest::ManifestStore> manifest;
  // None: the retry setting counts as on, as an unreadable one does.
  std::optional<service::kv_store::KvTable> user_settings;
  MediaFileSeams media_files;
  JobsHistoryWriter history;
  JobRunSteps steps;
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

boost::asio::awaitable<Result<JobRunOutcome>> run_media_file_job(JobRunHandler handler,
                                                                 JobParams job,
                                                                 Extension extension);

// --- the retry's pieces
// ---------------------------------------------------------------------------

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
// effective presets.
boost::asio::awaitable<Result<JobParams>> output_size_retry_params(const MediaFileSeams& seams,
                                                                   const JobParams& job,
                                                                   std::string quality);

}  // namespace tw::features::ext::engine
