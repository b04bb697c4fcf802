#include "features/ext/engine/job_steps.h"

#include <string>
#include <utility>
#include <vector>

#include "features/ext/engine/job_params.h"
#include "features/ext/engine/jobs_history.h"
#include "features/ext/engine/output_size_retry.h"
#include "features/ext/engine/postprocess.h"
#include "features/mf/stage_file_path.h"

namespace tw::features::ext::engine {
namespace {

namespace asio = boost::asio;

// The callables below are plain coroutines that own their shared state by value: a capturing
// coroutine lambda would keep its captures in the lambda object, which the caller may drop
// while the coroutine is suspended.

asio::awaitable<Result<std::string>> final_path_of(
    MediaFileSeams seams, std::shared_ptr<const platform::shell::PathResolver> resolver,
    runtime::Runtime* runtime, JobParams job, nlohmann::json effective_presets,
    jsbridge::StagesFile file) {
  TW_CO_ASSIGN_OR_RETURN(auto own, seams.per_file_params(job.id));
  TW_CO_ASSIGN_OR_RETURN(auto files_params,
                         co_await seams.resolve_job_files_params(
                             std::move(own), job.input_file_path, std::move(effective_presets)));
  // The final place ignores the run name; the job id keeps the call's shape honest.
  auto path = co_await mf::engine_resolve_stage_file_path(*runtime, *resolver, job.id,
                                                          std::move(files_params), std::move(file),

                                                          mf::StageFilePlacement::final_path);
  co_return path;
}

asio::awaitable<Result<PreparedOutputFiles>> prepare_files(
    std::shared_ptr<const OutputFilesServices> services, JobParams job, jsbridge::Stages stages,
    std::string run_name) {
  auto prepared = co_await engine_prepare_output_files(*services, job, stages, std::move(run_name));
  co_return prepared;
}

asio::awaitable<Result<bool>> moves_to_trash(MediaFileSeams seams, JobParams job) {
  auto answer = co_await job_input_moves_to_trash(seams, job);
  co_return answer;
}

asio::awaitable<bool> copy_fs_metadata(std::optional<service::kv_store::KvTable> settings) {
  if (!settings) co_return false;
  const bool enabled = co_await postprocess_read_copy_fs_metadata(std::move(*settings));
  co_return enabled;
}

asio::awaitable<IterationResult> iteration(std::shared_ptr<const IterationServices> services,
                                           const JobParams& job, std::uint64_t index,
                                           const Extension& extension, std::string temp_dir,
                                           std::vector<std::string>& created_paths) {
  auto outcome = co_await run_media_file_job_iteration(*services, job, index, extension, temp_dir,
                                                       created_paths);
  co_return outcome;
}

asio::awaitable<Result<FinalizedCandidate>> finalize(
    std::shared_ptr<const OutputFilesServices> services, SuccessfulCandidate candidate) {
  auto done = co_await output_size_retry_finalize_candidate(std::move(candidate), *services);
  co_return done;
}

asio::awaitable<void> clean(Engine engine, SuccessfulCandidate candidate) {
  co_await output_size_retry_clean_candidates(std::move(engine), candidate);
}

asio::awaitable<void> remove_others(runtime::Runtime* runtime, std::vector<std::string> paths,
                                    std::string kept) {
  co_await output_size_retry_remove_other_candidates(*runtime, std::move(paths), std::move(kept));
}

}  // namespace

OutputFilesServices engine_output_files_services(const JobStepsWiring& wiring) {
  OutputFilesServices services;
  services.engine = wiring.services.engine;
  services.media_files = wiring.media_files;
  services.resolver = wiring.resolver;
  services.runtime = wiring.runtime;
  return services;
}

IterationServices engine_iteration_services(const JobStepsWiring& wiring) {
  engine_require_service(wiring.resolver != nullptr, "path resolver");
  engine_require_service(wiring.runtime != nullptr, "run time");
  IterationServices services;
  services.engine = wiring.services;
  services.repl = wiring.repl;

  auto files = std::make_shared<const OutputFilesServices>(engine_output_files_services(wiring));
  services.prepare_output_files = [files](const JobParams& job, const jsbridge::Stages& stages,
                                          const std::string& run_name) {
    return prepare_files(files, job, stages, run_name);
  };
  services.input_moves_to_trash = [seams = wiring.media_files](const JobParams& job) {
    return moves_to_trash(seams, job);
  };

  PostprocessServices& post = services.postprocess;
  post.per_file_params = wiring.media_files.per_file_params;
  post.input_moves_to_trash = services.input_moves_to_trash;
  post.resolve_final_path = [seams = wiring.media_files, resolver = wiring.resolver,
                             runtime = wiring.runtime](
                                const JobParams& job, const nlohmann::json& effective_presets,
                                const std::string&, const jsbridge::StagesFile& file) {
    return final_path_of(seams, resolver, runtime, job, effective_presets, file);
  };
  post.copy_fs_metadata_setting = [settings = wiring.services.user_settings] {
    return copy_fs_metadata(settings);
  };
  post.image_metadata = wiring.image_metadata ? wiring.image_metadata
                                              : std::make_shared<filemeta::Exiv2ImageMetadata>();
  post.runtime = wiring.runtime;
  return services;
}

JobRunSteps engine_job_run_steps(std::shared_ptr<const IterationServices> iteration_services,
                                 const JobStepsWiring& wiring) {
  engine_require_service(wiring.runtime != nullptr, "run time");
  JobRunSteps steps;
  steps.run_iteration = [iteration_services](const JobParams& job, std::uint64_t index,
                                             const Extension& extension, std::string temp_dir,
                                             std::vector<std::string>& created) {
    return iteration(iteration_services, job, index, extension, std::move(temp_dir), created);
  };
  auto files = std::make_shared<const OutputFilesServices>(engine_output_files_services(wiring));
  steps.finalize_candidate = [files](SuccessfulCandidate candidate) {
    return finalize(files, std::move(candidate));
  };
  const Engine engine = wiring.services.engine;
  steps.clean_candidates = [engine](const SuccessfulCandidate& candidate) {
    return clean(engine, candidate);
  };
  steps.clean_previous = [engine](std::optional<SuccessfulCandidate> candidate) {
    return job_run_clean_previous_candidate(engine, std::move(candidate));
  };
  steps.failure_fallback = [engine](const JobParams& failed_job, std::string message,
                                    std::uint64_t failed_index, std::uint64_t fallback_index) {
    return output_size_retry_failure_fallback(engine, failed_job, std::move(message), failed_index,
                                              fallback_index);
  };
  steps.remove_other_candidates = [runtime = wiring.runtime](std::vector<std::string> paths,
                                                             std::string kept) {
    return remove_others(runtime, std::move(paths), std::move(kept));
  };
  return steps;
}

JobRunHandler engine_job_run_handler(JobStepsWiring wiring) {
  if (!wiring.repl) wiring.repl = std::make_shared<EngineReplTable>();
  auto iteration_services =
      std::make_shared<const IterationServices>(engine_iteration_services(wiring));
  JobRunHandler handler;
  handler.engine = wiring.services.engine;
  handler.repl = wiring.repl;
  handler.runtime = wiring.runtime;
  handler.resolver = wiring.resolver;
  handler.manifest = wiring.services.script_storage;
  handler.user_settings = wiring.services.user_settings;
  handler.media_files = wiring.media_files;
  handler.history = jobs_history_writer(wiring.services.engine);
  handler.steps = engine_job_run_steps(std::move(iteration_services), wiring);
  return handler;
}

}  // namespace tw::features::ext::engine
