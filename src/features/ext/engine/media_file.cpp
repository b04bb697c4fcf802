/*
 * Carries a job through one attempt, from its presets to a `SuccessfulCandidate`. `run_iteration`
 * builds the script instance, remembers the caller's executor and moves to the instance's thread,
 * where `run_with_instance` collects executables, stages and output paths, calls `run_stages` and
 * gathers the results. Failures and cancellations travel as values inside the result, while
 * unexpected trouble uses its error side, so callers have to look at both. Cancellation is noticed
 * by asking the job table, which is why `run_stages` repeats that question after steps that may
 * suspend.
 */
#include "features/ext/engine/media_file.h"

#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "features/ext/engine/execution_context.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/engine/observer.h"
#include "features/ext/engine/output_size_retry.h"
#include "features/ext/jsbridge/hooks.h"
#include "lib/runtime/run_on.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {
namespace {

using jsbridge::StagesFile;
using jsbridge::StagesFileOutput;

// Text for the execution record; the process itself is started from the argument vector. Nothing
// is quoted, so the line cannot be split back reliably: `tool` with the arguments `-i` and `a b`
// gives `tool -i a b`. Without arguments the trailing space after the program remains.
std::string command_line_of(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program + " ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += args[i];
  }
  return line;
}

}  // namespace

MediaFileIteration::MediaFileIteration(EngineContext& context, MediaFiles& media_files,
                                       CandidateFiles& candidates,
                                       std::shared_ptr<filemeta::ImageMetadataIo> image_metadata,
                                       StartCommand start_command)
    : context_(context),
      media_files_(media_files),
      candidates_(candidates),
      image_metadata_(std::move(image_metadata)),
      start_command_(std::move(start_command)) {}

boost::asio::awaitable<Result<std::string>> MediaFileIteration::final_output_path(
    const JobParams& job, const std::string& key, const StagesFile& file) {
  co_return co_await candidates_.final_path(job, key, file);
}

// A started process stays in the engine's process table until its stage ends. Each return path
// after the insertion, and the step to the next stage, removes it again; a new exit must do the
// same, or a stale kill handle stays registered for the job.
boost::asio::awaitable<Result<StagesOutcome>> MediaFileIteration::run_stages(
    boost::asio::any_io_executor process_executor, const JobParams& job, const Extension& extension,
    std::uint64_t iteration_index, const zodovud::js::ExtensionInstance& instance,
    const jsbridge::ExecutableSpecs& executables, const jsbridge::Stages& stages,
    const jsbridge::StageFiles& prepared_files) {
  const Engine& engine = context_.engine;
  const jsbridge::InputParams input = job_input_params(job);
  // With no stages the loop body never runs and the result is `StagesSucceeded`.
  const std::uint64_t total_stages = stages.stages.size();

  for (std::uint64_t index = 0; index < total_stages; ++index) {
    const jsbridge::Stage& stage = stages.stages[index];
    // Asked before anything is recorded, so a job cancelled during the previous stage gets no
    // further started event.
    if (!engine_jobs_contains_run(engine, job)) co_return IterationCancelled{};

    // The index counts from zero: the second of three stages is index 1 with a total of 3.
    const JobStage job_stage{stage.id, index, total_stages, extension.name};
    InnerEvent started_event = event::ExtensionStageStarted{job_stage};
    co_await engine_record_job_event(engine, job, extension.name, std::move(started_event));
    Job running = JobRunning{job.id, job.input_file_path, JobProgressIndeterminate{}, job_stage};
    // `false` means update without creating, so a job removed since the check above is not put
    // back in the table.
    co_await engine_update_job_state(std::move(running), engine, job.id, false);

    auto executable = executables.find(stage.executable_id);
    // The id is chosen by the extension's stage and has to be a key of the executables the same
    // extension prepared.
    if (executable == executables.end()) {
      co_return fail(fmt::format("executable-id-not-found {}", stage.executable_id));
    }
    TW_CO_ASSIGN_OR_RETURN(const auto args, co_await jsbridge::jsbridge_make_stage_args(
                                                instance, stage, input, prepared_files));

    const std::string& program = executable->second.absolute_path;
    const ExecutionInfo info{stage.executable_id, program, args, command_line_of(program, args)};
    InnerEvent prepared_event = event::ExtensionStageExecutablePrepared{job_stage, info};
    co_await engine_record_job_event(engine, job, extension.name, std::move(prepared_event));

    // Making the arguments and recording the event both suspend, so the answer from the top of the
    // loop may be out of date. Stopping here avoids starting a process for a job that is gone.
    if (!engine_jobs_contains_run(engine, job)) co_return IterationCancelled{};
    TW_CO_ASSIGN_OR_RETURN(auto process, start_command_(process_executor, program, args));
    // Register first, then ask the table again. With the order reversed, a cancellation between
    // the two steps would find no handle to kill and the question would already have been
    // answered, leaving the process running.
    engine_processes_insert(engine, job.id, process.kill);
    if (!engine_jobs_contains_run(engine, job)) {
      // Cancelled while it started: the cancellation may have found no process to kill.
      (void)engine_processes_remove(engine, job.id);
      co_await stage_process_kill(process.kill);
      co_return IterationCancelled{};
    }

    const StageWatch watch{engine, job,       input, extension.name, instance,
                           stage,  job_stage, info,  prepared_files};
    StageWatchResult watched = co_await stage_process_watch(watch, process);

    // An empty `stage_error` is the sign of success. The loop then returns to the check at its
    // top, so a job that left the table during this stage ends as cancelled before another stage
    // begins.
    if (!watched.stage_error) {
      InnerEvent finished = event::ExtensionStageFinished{job_stage, true, std::nullopt};
      co_await engine_record_job_event(engine, job, extension.name, std::move(finished));
      (void)engine_processes_remove(engine, job.id);
      continue;
    }
    // Must come before the failure is built, which moves the error text and both line lists out of
    // `watched`.
    const std::optional<JobErrorKind> kind =
        classify_job_error_kind(*watched.stage_error, watched.stdout_lines, watched.stderr_lines);
    // The event takes a copy of the error text, since the failure below still needs it.
    InnerEvent finished = event::ExtensionStageFinished{job_stage, false, *watched.stage_error};
    co_await engine_record_job_event(engine, job, extension.name, std::move(finished));
    IterationFailure failure{
        std::move(*watched.stage_error), job_stage,       std::move(watched.stdout_lines),
        std::move(watched.stderr_lines), iteration_index, kind};
    (void)engine_processes_remove(engine, job.id);
    co_return std::move(failure);
  }
  co_return StagesSucceeded{};
}

boost::asio::awaitable<IterationResult> MediaFileIteration::run_iteration(
    const JobParams& job, std::uint64_t iteration_index, const Extension& extension,
    std::string temporary_directory, std::vector<std::string>& candidate_paths) {
  const Engine& engine = context_.engine;

  // The presets this iteration runs with, for the engine's observers.
  execution_presets_set(engine, job.id,
                        ExecutionPresets{job_effective_presets(job), iteration_index + 1});

  // The job's instance with its context.
  const JobBinding binding{job.id, job.input_file_path};
  // Handled by hand to add the job id to the error, for example `run-media-file-job id=j1`.
  auto settings = co_await js_extension_new(binding, context_, extension);
  if (!settings) {
    co_return fail(
        std::move(settings).error().context(fmt::format("run-media-file-job id={}", job.id)));
  }
  // A copy, because the builder consumes it while `temporary_directory` is needed again for the
  // rest of the iteration.
  std::optional<std::string> directory = temporary_directory;
  TW_CO_ASSIGN_OR_RETURN(
      const std::shared_ptr<zodovud::js::ExtensionInstance> instance,
      co_await engine_build_execution_context(std::move(*settings), std::move(directory), context_,
                                              extension, false, iteration_index));

  // Every hook of the iteration, and what lies between them, runs on the instance's own thread:
  // each hook call from here would cross to that thread and back, and under load each crossing
  // waited a millisecond or more for the thread to be woken. The stages' processes are still read
  // on the job's executor.
  const boost::asio::any_io_executor job_executor = co_await boost::asio::this_coro::executor;
  // `run_with_instance` takes references to locals of this coroutine, among them
  // `temporary_directory` and `instance`, so it has to be finished before this await returns.
  co_return co_await runtime::run_on(
      instance->runtime->executor(),
      run_with_instance(job, iteration_index, extension, temporary_directory, candidate_paths,
                        instance, job_executor),
      instance->runtime->interrupter());
}

// The order of steps matters to the caller's cleanup: the check for an output that equals the
// input comes before any candidate file is prepared, so a refused job leaves `candidate_paths`
// untouched.
boost::asio::awaitable<IterationResult> MediaFileIteration::run_with_instance(
    const JobParams& job, std::uint64_t iteration_index, const Extension& extension,
    const std::string& temporary_directory, std::vector<std::string>& candidate_paths,
    const std::shared_ptr<zodovud::js::ExtensionInstance>& instance,
    boost::asio::any_io_executor job_executor) {
  const Engine& engine = context_.engine;
  // Reachable for the REPL until the job run removes it.
  engine_repl_insert_job(context_.repl, job.id,
                         ReplEntry{instance, job.input_file_path, extension.name});

  InnerEvent temp_dir_event = event::ExtensionTemporaryDirectoryCreated{temporary_directory};
  co_await engine_record_job_event(engine, job, extension.name, std::move(temp_dir_event));

  TW_CO_ASSIGN_OR_RETURN(const auto executables,
                         co_await jsbridge::jsbridge_prepare_executables(*instance));
  const jsbridge::InputParams input = job_input_params(job);
  TW_CO_ASSIGN_OR_RETURN(const auto stages,
                         co_await jsbridge::jsbridge_prepare_stages(*instance, input));

  // No output may take the input's place unless the input leaves it first. The final paths the
  // check predicts are the ones shown below: each creates the output directory if it is missing.
  std::vector<std::string> predicted;
  TW_CO_ASSIGN_OR_RETURN(const bool to_trash, co_await job_input_moves_to_trash(media_files_, job));
  if (!to_trash) {
    for (const auto& entry : stages.files) {
      // The map can hold entries that are not outputs; those have no final path to predict.
      if (!std::holds_alternative<StagesFileOutput>(entry.second)) continue;
      TW_CO_ASSIGN_OR_RETURN(std::string final_path,
                             co_await final_output_path(job, entry.first, entry.second));
      predicted.push_back(std::move(final_path));
      // Compares through `predicted.back()` because `final_path` has just been moved from. For an
      // input `/in/a.mp4` and an output that resolves to the same file, the iteration ends here
      // with `output_would_replace_input`.
      if (!zodovud::path::fs_paths_equal(predicted.back(), job.input_file_path)) continue;
      // No stage has run, so the failure names a preflight stage at index 0, keeps the real stage
      // total and has no output lines.
      co_return IterationFailure{
          fmt::format("output-file-is-input-file input_path={} output_path={}", job.input_file_path,
                      predicted.back()),
          JobStage{std::string(kOutputPathPreflightStageId), 0, stages.stages.size(),
                   extension.name},
          {},
          {},
          iteration_index,
          JobErrorKind::output_would_replace_input};
    }
  }

  // The final paths, for the media-file side to show before they exist.
  if (to_trash) {
    // The loop above was skipped in this case, so `predicted` is still empty and no path is listed
    // twice. Equality with the input is not tested, as the input makes way for the output.
    for (const auto& entry : stages.files) {
      if (!std::holds_alternative<StagesFileOutput>(entry.second)) continue;
      TW_CO_ASSIGN_OR_RETURN(auto final_path,
                             co_await final_output_path(job, entry.first, entry.second),
                             "run-media-file-predict-output-files");
      predicted.push_back(std::move(final_path));
    }
  }
  // Reached once no output collides with the input, so a refused job never announces paths.
  engine_jobs_predict_output_files(engine, job.id, std::move(predicted));

  const std::string run_name = job_iteration_run_name(job.id, iteration_index);
  TW_CO_ASSIGN_OR_RETURN(const auto prepared, co_await candidates_.prepare(job, stages, run_name));
  // Handed over right after preparation, before a later step can return, so that the caller knows
  // which files to delete if the stages fail, are cancelled or end in an error.
  candidate_paths = prepared.paths;
  InnerEvent prepared_event = event::ExtensionOutputFilesPrepared{prepared.files};
  co_await engine_record_job_event(engine, job, extension.name, std::move(prepared_event));

  // This coroutine stays on the instance's thread, where the script hooks run; `job_executor` goes
  // along for the stage processes and their readers.
  TW_CO_ASSIGN_OR_RETURN(
      auto ran, co_await run_stages(job_executor, job, extension, iteration_index, *instance,
                                    executables, stages, prepared.files));
  // Failure and cancellation end the iteration before post-processing, so what follows can rely on
  // every stage having succeeded.
  if (auto* failure = std::get_if<IterationFailure>(&ran)) co_return std::move(*failure);
  if (std::holds_alternative<IterationCancelled>(ran)) co_return IterationCancelled{};

  const Postprocessing with{media_files_, candidates_, context_.settings, *image_metadata_};
  TW_CO_ASSIGN_OR_RETURN(auto outputs,
                         co_await postprocess_files(with, job, stages.files, prepared.files));
  auto candidate = std::make_unique<SuccessfulCandidate>();
  candidate->job = job;
  candidate->extension = extension;
  candidate->quality = std::string(presets_quality_type(job_effective_presets(job)));
  candidate->input_size = job.files_params.input_file_size;
  // The sizes have to be added up before `outputs` is moved into the candidate below. Two outputs
  // of 300 and 200 bytes add 500.
  for (const CandidateOutput& output : outputs)
    candidate->output_size += output.size;
  candidate->outputs = std::move(outputs);

  candidate->candidate_paths = candidate_paths;
  candidate->iteration_index = iteration_index;
  // The index counts from zero and the number from one: index 0 is iteration number 1, matching
  // the number passed to `execution_presets_set`.
  candidate->iteration_number = iteration_index + 1;
  co_return IterationSuccess{std::move(candidate)};
}

}  // namespace tw::features::ext::engine
