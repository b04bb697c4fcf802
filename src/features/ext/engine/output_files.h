// `EngineCandidateFiles`, the engine's `CandidateFiles`: the files of a job iteration, from their
// intermediate paths to their final places.
//
// `prepare` gives every file the extension's stages declare a path in the iteration's
// intermediate folder and builds the file-key map the stage arguments see ("input" names the
// input unless a declared file takes that key). `final_path` is the place an output is to end up.
// `finalize` turns the kept candidate into the job's result: it records the candidate's presets,
// moves each output into place (an existing file there is first renamed to
// "{stem} - BACKUP {seconds}.{ext}"; the input, when it goes to the trash, goes before an output
// takes its path), trashes the input and deletes what is left.
//
// On Linux an output is renamed into place; when its intermediate folder lies on another file
// system than the target (EXDEV) it is copied to a hidden temporary name beside the target with
// the mode and times post-processing gave it, flushed, renamed over the target, and the
// intermediate is removed. That temporary is recorded in the extensions database before it is
// created (run_leftovers.h), so that a start after a crash removes it; a copy that cannot be
// recorded is not made ("cross-device-move-record"). A backup never replaces an earlier one: two
// backups within the same second get "{stem} - BACKUP {seconds} (2).{ext}", "(3)" and so on.
//
//   EngineCandidateFiles files(engine, runtime, resolver, media_files);
//   auto prepared = co_await files.prepare(job, stages, run_name);
//   ...
//   auto finalized = co_await files.finalize(std::move(kept));
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/candidate_files.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_params.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/engine/media_files.h"
#include "features/ext/jsbridge/models.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"
#include "utils/error.h"
#include "zodovud/path/fs.h"

namespace tw::features::ext::engine {

// The engine's candidate files: the intermediate and final paths come from the job's file
// parameters and the stage-file placement, the file work runs on the run time's
// blocking pool, and the candidate steps of output_size_retry.h trace and delete.
class EngineCandidateFiles final : public CandidateFiles {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Moves the input to the trash on the calling thread.
  using MoveToTrash = std::function<Result<void>(std::string_view path)>;

  // `clock` gives the backup names' seconds. The run time and the media-file handler must
  // outlive the files' object.
  EngineCandidateFiles(Engine engine, runtime::Runtime& runtime,
                       platform::shell::PathResolver resolver, MediaFiles& media_files,
                       Clock clock = std::chrono::system_clock::now,
                       MoveToTrash move_to_trash = zodovud::path::fs_move_to_trash);

  // `files`: "input" -> the input path, then key -> intermediate path of every declared file (a
  // key "input" replaces the input's entry); `paths`: the declared files' paths in visiting
  // order. Fails with the first path refused or not made; folders already made stay.
  boost::asio::awaitable<Result<PreparedOutputFiles>> prepare(const JobParams& job,
                                                              const jsbridge::Stages& stages,
                                                              std::string run_name) override;
  // In the output directory of the job's file parameters.
  boost::asio::awaitable<Result<std::string>> final_path(const JobParams& job,
                                                         const std::string& file_key,
                                                         const jsbridge::StagesFile& file) override;
  // Consumes the candidate. Failures end it at once and leave what was moved, backed up or
  // trashed as it is, and the leftover files in place: the trash question and the trash itself,
  // "postprocess-files-backup-existing-final-output-file-stem path={}" and "...-path-to-str
  // path={}" (no usable backup name), the context "postprocess-files-backup-existing-final-output"
  // (the backup's rename) and "finalize-output-file-candidate" (the move into place).
  // A final size that cannot be read is the candidate's measured size.
  boost::asio::awaitable<Result<FinalizedCandidate>> finalize(
      SuccessfulCandidate candidate) override;
  // `output_size_retry_clean_candidates`.
  boost::asio::awaitable<void> clean(const SuccessfulCandidate& candidate) override;
  // `output_size_retry_failure_fallback`.
  boost::asio::awaitable<void> fall_back(const JobParams& failed_job, std::string error_message,
                                         std::uint64_t failed_iteration_index,
                                         std::uint64_t fallback_iteration_index) override;
  // `output_size_retry_remove_other_candidates`.
  boost::asio::awaitable<void> remove_others(std::vector<std::string> paths,
                                             std::string kept) override;

 private:
  Engine engine_;
  runtime::Runtime& runtime_;
  platform::shell::PathResolver resolver_;
  MediaFiles& media_files_;
  Clock clock_;
  MoveToTrash move_to_trash_;
};

}  // namespace tw::features::ext::engine
