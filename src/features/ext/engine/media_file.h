// `MediaFileIteration`, the engine's `IterationRunner`: one iteration of a media-file job, one
// attempt to turn the job's input into output files with its extension at one set of presets,
// and the stage loop inside it.
//
// `run_iteration` records the effective presets for the engine, makes the job's script instance
// and registers it in the context's REPL table, asks the extension for its executables and
// stages, refuses an output that would replace the input (unless the input goes to the trash),
// predicts the final output paths, prepares the output files, runs the stages and post-processes
// the outputs; once the instance is made, the rest of the iteration runs on the instance's own
// thread. Job failures the user is to see come back as `IterationFailure`; a job that left
// the job table while the stages ran comes back `Cancelled`; anything else that goes wrong is an
// error. The job run owns the temporary directory and the candidate-paths list, removes the REPL
// registration afterwards and deletes what an unsuccessful iteration prepared.
//
// `run_stages` runs the stages in order: before each stage, before each start and right after
// it, the job must still be in the job table; each stage's process is watched by
// `stage_process_watch` (observer.h), and the first failing stage ends the loop.
//
//   MediaFileIteration iteration(context, media_files, candidates);   // once per engine
//   std::vector<std::string> created;
//   auto outcome = co_await iteration.run_iteration(job, 0, extension, temp_dir, created);
//   if (outcome && std::holds_alternative<IterationSuccess>(*outcome)) { ... }
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/candidate_files.h"
#include "features/ext/engine/engine_context.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/iteration_runner.h"
#include "features/ext/engine/job_params.h"
#include "features/ext/engine/media_files.h"
#include "features/ext/engine/postprocess.h"
#include "features/ext/jsbridge/context.h"
#include "features/ext/jsbridge/models.h"
#include "features/filemeta/image_metadata.h"
#include "service/osexec/runner.h"
#include "utils/error.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::engine {

inline constexpr std::string_view kOutputPathPreflightStageId = "output_path_preflight";

struct StagesSucceeded {};
using StagesOutcome = std::variant<StagesSucceeded, IterationFailure, IterationCancelled>;

class MediaFileIteration final : public IterationRunner {
 public:
  // Starts a stage's executable with its reader tasks on the given executor.
  using StartCommand = std::function<Result<service::osexec::StartedCommand>(
      const boost::asio::any_io_executor& executor, std::string program,
      std::vector<std::string> args)>;

  // The context, the media-file handler and the candidate files must outlive the iteration;
  // stage processes start on the executor of the coroutine that runs the iteration.
  MediaFileIteration(EngineContext& context, MediaFiles& media_files, CandidateFiles& candidates,
                     std::shared_ptr<filemeta::ImageMetadataIo> image_metadata =
                         std::make_shared<filemeta::Exiv2ImageMetadata>(),
                     StartCommand start_command = service::osexec::executor_start_command);

  // `created_paths` is replaced by the prepared files' paths as soon as they are known.
  boost::asio::awaitable<IterationResult> run_iteration(
      const JobParams& job, std::uint64_t iteration_index, const Extension& extension,
      std::string temp_dir, std::vector<std::string>& created_paths) override;

  // Every stage ran and succeeded, the first failing stage's failure, or `Cancelled`; an error
  // for an unknown executable id ("executable-id-not-found {id}"), a failed `makeStageArgs` or a
  // process that cannot be started. The stages' processes are started and read on
  // `process_executor`.
  boost::asio::awaitable<Result<StagesOutcome>> run_stages(
      boost::asio::any_io_executor process_executor, const JobParams& job,
      const Extension& extension, std::uint64_t iteration_index,
      const zodovud::js::ExtensionInstance& instance, const jsbridge::ExecutableSpecs& executables,
      const jsbridge::Stages& stages, const jsbridge::StageFiles& prepared_files);

 private:
  // The iteration once its instance is made, run on the instance's thread.
  boost::asio::awaitable<IterationResult> run_with_instance(
      const JobParams& job, std::uint64_t iteration_index, const Extension& extension,
      const std::string& temporary_directory, std::vector<std::string>& candidate_paths,
      const std::shared_ptr<zodovud::js::ExtensionInstance>& instance,
      boost::asio::any_io_executor job_executor);
  boost::asio::awaitable<Result<std::string>> final_output_path(const JobParams& job,
                                                                const std::string& key,
                                                                const jsbridge::StagesFile& file);

  EngineContext& context_;
  MediaFiles& media_files_;
  CandidateFiles& candidates_;
  std::shared_ptr<filemeta::ImageMetadataIo> image_metadata_;
  StartCommand start_command_;
};

}  // namespace tw::features::ext::engine
