// The engine's job pieces bound to each other: the iteration's services and the job run's steps
// built from the real functions, and from them the `JobRunHandler` the scheduler hands to
// `engine_spawn_job_task`. Everything the pieces reach of the rest of the program comes in once,
// here: the engine's services, the media-file handler's seams, the path resolver and the run time.
//
//   JobRunHandler handler = engine_job_run_handler(services, seams, resolver, runtime);
//   engine_spawn_job_task(handler, job, extension);
#pragma once

#include <memory>

#include "features/ext/engine/engine_services.h"
#include "features/ext/engine/job_run.h"
#include "features/ext/engine/media_file.h"
#include "features/ext/engine/media_file_seams.h"
#include "features/ext/engine/output_files.h"
#include "features/ext/engine/repl_job_table.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"

namespace tw::features::ext::engine {

struct JobStepsWiring {
  EngineServices services;
  MediaFileSeams media_files;
  std::shared_ptr<const platform::shell::PathResolver> resolver;
  runtime::Runtime* runtime = nullptr;
  // Where live instances are registered; none: a table of the wiring's own.
  std::shared_ptr<EngineReplTable> repl;
  // Image metadata for post-processing; none: exiv2.
  std::shared_ptr<filemeta::ImageMetadataIo> image_metadata;
};

// The output files' services: the engine, the seams, the resolver and the run time.
OutputFilesServices engine_output_files_services(const JobStepsWiring& wiring);

// An iteration's services: final paths from the file's own settings, the job's resolved file
// parameters and the output's final placement; output files from `engine_prepare_output_files`;
// the trash question from `job_input_moves_to_trash`; the copy-times setting from the
// user-settings table (false without one).
IterationServices engine_iteration_services(const JobStepsWiring& wiring);

// The run's steps: `run_media_file_job_iteration` over `iteration`, and the finalisation,
// cleaning, fallback and removal functions of the output files and the retry.
JobRunSteps engine_job_run_steps(std::shared_ptr<const IterationServices> iteration,
                                 const JobStepsWiring& wiring);

// A ready handler; aborts naming the missing piece when the resolver or the run time is unset.
JobRunHandler engine_job_run_handler(JobStepsWiring wiring);

}  // namespace tw::features::ext::engine
