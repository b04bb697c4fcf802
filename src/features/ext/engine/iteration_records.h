// The records a job run passes between its steps, and the small helpers around one iteration.
//
// `JobParams` (job_params.h) is the parameter record of one engine job. One run of an extension's
// pipeline for a job is an iteration; it yields an `IterationOutcome`: `Success` with the
// `SuccessfulCandidate` that the job run keeps, discards or finalises (its outputs as
// `CandidateOutput`), `Failure` with the `IterationFailure` shown to the user, or `Cancelled` when
// the job left the job table. Each iteration has a run name "{job id}-iteration-{index}" that names
// its temporary directory "temporary-jsext/{run name}" under the application's cache directory.
//
//   JobParams job = ...;
//   auto params = TW_TRY(job_input_params_to_json(job, false));   // the hooks' `params`
//   std::string name = job_iteration_run_name(job.id, 1);          // "file_1-iteration-1"
//   auto dir = co_await engine_create_job_temp_dir(runtime, resolver, name);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/asio/awaitable.hpp>
#include "features/common/media_type.h"
#include "features/ext/engine/job_params.h"
#include "features/ext/engine/job_records.h"
#include "features/ext/jsbridge/context.h"
#include "features/ext/jsbridge/models.h"
#include "features/ext/storage/extension.h"

#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

using storage::Extension;

// One output file of a successful iteration.
struct CandidateOutput {
  std::string intermediate_path;  // where the stage wrote it
  std::string final_path;         // where it is to end up
  std::uint64_t size = 0;         // bytes of the intermediate file, 0 when unreadable
  bool operator==(const CandidateOutput&) const = default;
};

// What a successful iteration leaves for the job run.
struct SuccessfulCandidate {
  JobParams job;
  Extension extension;
  std::vector<CandidateOutput> outputs;      // in the order post-processing visited them
  std::vector<std::string> candidate_paths;  // every file the iteration prepared
  std::string quality;                       // `presets_quality_type` of the effective presets
  std::uint64_t input_size = 0;              // files_params.input_file_size
  std::uint64_t output_size = 0;             // sum of the outputs' sizes
  std::uint64_t iteration_index = 0;         // from 0
  std::uint64_t iteration_number = 0;        // index + 1
};

// A job failure shown to the user.
struct IterationFailure {
  std::string error;
  JobStage stage;  // the failed stage, or a pseudo-stage naming the failed check
  std::vector<std::string> relevant_stdout;
  std::vector<std::string> relevant_stderr;
  std::uint64_t iteration_index = 0;
  std::optional<JobErrorKind> error_kind;
  bool operator==(const IterationFailure&) const = default;
};

struct IterationSuccess {
  std::unique_ptr<SuccessfulCandidate> candidate;
};
struct IterationCancelled {};
using IterationOutcome = std::variant<IterationSuccess, IterationFailure, IterationCancelled>;

// The paths an iteration's declared files get in its intermediate-output directory: file key ->
// path, the first entry "input" naming the input file (a declared file keyed "input" replaces
// it), and every declared file's path in visiting order (never the input's).
struct PreparedOutputFiles {
  std::map<std::string, std::string> files;
  std::vector<std::string> paths;
  bool operator==(const PreparedOutputFiles&) const = default;
};

// The kept candidate once its outputs stand at their final paths: the job's completed result.
struct FinalizedCandidate {
  JobParams job;
  Extension extension;
  std::vector<OutputFileInfo> output_files;  // final path and size, in the candidate's order
  // The job's intermediate folders went in the last output's move: the run has none left to
  // remove.
  bool intermediate_folders_removed = false;
};

// The job's input record as the hooks take it.
jsbridge::InputParams job_input_params(const JobParams& job);

// The `InputParams` object: "filesParams", "id", "mediaType", "presets", and with `extended`
// also "presetsGlobal" and "presetsOverride" as stored. The hooks pass `extended` false, the
// job run's `JobStarted` trace true.
Result<nlohmann::json> job_input_params_to_json(const JobParams& job, bool extended);

// "{job id}-iteration-{index}".
std::string job_iteration_run_name(std::string_view job_id, std::uint64_t iteration_index);

// Removes every intermediate folder of the job's iterations, "{job id}-iteration-{n}", that
// `intermediate` (the resolved "intermediate-output") holds, on the calling thread. Nothing to
// report: a folder left behind is the storage cache's clean-up.
void job_intermediate_folders_remove_blocking(const std::string& intermediate,
                                              std::string_view job_id);

inline constexpr std::string_view kJobTempDirName = "temporary-jsext";

// Creates "temporary-jsext/{run name}" under the cache directory with every missing parent, on
// the blocking pool, and returns its path; an existing directory is no error. Failures:
// "cli-ext-new-tmp-dir-path" (a run name that is not one path component),
// "cli-ext-new-tmp-dir" (unresolvable), "cli-ext-new-tmp-dir-create".
boost::asio::awaitable<Result<std::string>> engine_create_job_temp_dir(
    runtime::Runtime& runtime, const platform::shell::PathResolver& resolver, std::string run_name);

}  // namespace tw::features::ext::engine
