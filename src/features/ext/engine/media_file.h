// One iteration of a media-file job: one attempt to turn the job's input into output files with
// its extension at one set of presets, and the stage loop inside it.
//
// `run_media_file_job_iteration` records the effective presets for the engine, makes the job's
// script instance and registers it for the REPL, asks the extension for its executables and
// stages, refuses an output that would replace the input (unless the input goes to the trash),
// predicts the final output paths, prepares the output files, runs the stages and post-processes
// the outputs. Job failures the user is to see come back as `IterationFailure`; a job that left
// the job table while the stages ran comes back `Cancelled`; anything else that goes wrong is an
// error. The job run owns the temporary directory and the candidate-paths list, removes the REPL
// registration afterwards and deletes what an unsuccessful iteration prepared.
//
// `run_iteration_stages` runs the stages in order: before each stage, before each start and
// right after it, the job must still be in the job table; each stage's process is watched by
// `stage_process_watch` (observer.h), and the first failing stage ends the loop.
//
//   IterationServices services{...};   // bound once by the job task's owner
//   std::vector<std::string> candidates;
//   auto outcome = co_await run_media_file_job_iteration(services, job, 0, extension, temp_dir,
//                                                        candidates);
//   if (outcome && std::holds_alternative<IterationSuccess>(*outcome)) { ... }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/engine_services.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_params.h"
#include "features/ext/engine/postprocess.h"
#include "features/ext/engine/repl_job_table.h"
#include "features/ext/jsbridge/context.h"
#include "features/ext/jsbridge/models.h"
#include "service/osexec/runner.h"
#include "utils/error.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::engine {

inline constexpr std::string_view kOutputPathPreflightStageId = "output_path_preflight";

struct IterationServices {
  // The engine's tables and what making an instance and its context reads.
  EngineServices engine;
  // Post-processing's neighbours. Its `resolve_final_path` also gives the final paths that the
  // output-path check and the prediction compare and record.
  PostprocessServices postprocess;
  // Where the job's live instance is registered; none: nothing is registered.
  std::shared_ptr<EngineReplTable> repl;
  // Paths in the iteration's intermediate-output directory for every declared file
  // (`engine_prepare_output_files`).
  std::function<boost::asio::awaitable<Result<PreparedOutputFiles>>(
      const JobParams& job, const jsbridge::Stages& stages, const std::string& run_name)>
      prepare_output_files;
  // Whether the input goes to the trash when the job completes (`job_input_moves_to_trash`).
  std::function<boost::asio::awaitable<Result<bool>>(const JobParams& job)> input_moves_to_trash;
  // Starts a stage's executable; unset: `executor_start_command` on the job task's executor.
  std::function<Result<service::osexec::StartedCommand>(std::string program,
                                                        std::vector<std::string> args)>
      start_command;
};

struct StagesSucceeded {};
using StagesOutcome = std::variant<StagesSucceeded, IterationFailure, IterationCancelled>;

// Every stage ran and succeeded, the first failing stage's failure, or `Cancelled`; an error
// for an unknown executable id ("executable-id-not-found {id}"), a failed `makeStageArgs` or a
// process that cannot be started.
boost::asio::awaitable<Result<StagesOutcome>> run_iteration_stages(
    const IterationServices& services, const JobParams& job, const Extension& extension,
    std::uint64_t iteration_index, const zodovud::js::ExtensionInstance& instance,
    const jsbridge::ExecutableSpecs& executables, const jsbridge::Stages& stages,
    const jsbridge::StageFiles& prepared_files);

// `candidate_paths` is replaced by the prepared files' paths as soon as they are known.
boost::asio::awaitable<Result<IterationOutcome>> run_media_file_job_iteration(
    const IterationServices& services, const JobParams& job, std::uint64_t iteration_index,
    const Extension& extension, const std::string& temporary_directory,
    std::vector<std::string>& candidate_paths);

}  // namespace tw::features::ext::engine
