// The files of a job iteration, from their intermediate paths to their final places.
//
// `engine_prepare_output_files` gives every file the extension's stages declare a path in the
// iteration's intermediate folder and builds the file-key map the stage arguments see ("input"
// names the input unless a declared file takes that key). `job_input_moves_to_trash` tells
// whether the input goes to the trash once the job completes, which lets an output take the
// input's path. `output_size_retry_finalize_candidate` turns the kept candidate into the job's
// result: it records the candidate's presets, moves each output into place (an existing file
// there is first renamed to "{stem} - BACKUP {seconds}.{ext}"; the input, when it goes to the
// trash, goes before an output takes its path), trashes the input and deletes what is left.
//
// On Linux an output is renamed into place; when its intermediate folder lies on another file
// system than the target (EXDEV) it is copied to a hidden temporary name beside the target with
// the mode and times post-processing gave it, flushed, renamed over the target, and the
// intermediate is removed. A backup never replaces an earlier one: two backups within the same
// second get "{stem} - BACKUP {seconds} (2).{ext}", "(3)" and so on.
//
//   OutputFilesServices services{.engine = engine, .media_files = seams, .resolver = resolver};
//   auto prepared = co_await engine_prepare_output_files(services, job, stages, run_name);
//   ...
//   auto finalized = co_await output_size_retry_finalize_candidate(std::move(kept), services);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_params.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/engine/media_file_seams.h"
#include "features/ext/jsbridge/models.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"
#include "utils/error.h"

namespace tw::features::ext::engine {

struct OutputFilesServices {
  Engine engine;
  MediaFileSeams media_files;
  // Where the cache directory is; preparing files without one aborts (a wiring fault).
  std::shared_ptr<const platform::shell::PathResolver> resolver;
  // The file steps run on its blocking pool; unset: the engine's run time.
  runtime::Runtime* runtime = nullptr;
  // The backup names' seconds; unset: the system clock.
  std::function<std::chrono::system_clock::time_point()> clock;
  // Moves the input to the trash on the calling thread; unset: `fs_move_to_trash`.
  std::function<Result<void>(std::string_view path)> move_to_trash;
};

// False for a `ClipboardMonitor` job without reading anything. Otherwise reads the file's own
// settings and then the selected preset's (always both; either failure is returned), and
// answers whether the own input-file behaviour, else the preset's, is `moveToTrash`.
boost::asio::awaitable<Result<bool>> job_input_moves_to_trash(const MediaFileSeams& seams,
                                                              const JobParams& job);

// `files`: "input" -> the input path, then key -> intermediate path of every declared file (a
// key "input" replaces the input's entry); `paths`: the declared files' paths in visiting order.
// The job's file parameters are resolved once, on the first declared file. Fails with the first
// failure of the file's settings, the parameters or the path; folders already made stay.
boost::asio::awaitable<Result<PreparedOutputFiles>> engine_prepare_output_files(
    const OutputFilesServices& services, const JobParams& job, const jsbridge::Stages& stages,
    std::string run_name);

// Consumes the candidate. Failures end it at once and leave what was moved, backed up or
// trashed as it is, and the leftover files in place: the trash question and the trash itself,
// "postprocess-files-backup-existing-final-output-file-stem path={}" and "...-path-to-str
// path={}" (no usable backup name), the context "postprocess-files-backup-existing-final-output"
// (the backup's rename) and "finalize-output-file-candidate" (the move into place).
// A final size that cannot be read is the candidate's measured size.
boost::asio::awaitable<Result<FinalizedCandidate>> output_size_retry_finalize_candidate(
    SuccessfulCandidate candidate, const OutputFilesServices& services);

}  // namespace tw::features::ext::engine
