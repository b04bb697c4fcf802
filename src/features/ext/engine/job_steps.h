// EngineJobSteps: the engine's real job pieces bound to each other once, over the engine's context
// and the media-file handler: the candidate files (`EngineCandidateFiles`), the iteration
// (`MediaFileIteration`) over them, and from both the `JobRun` that the scheduler hands to
// `engine_spawn_job_task`. It lives as long as the jobs it serves.
//
//   EngineJobSteps steps(context, media_files);
//   engine_spawn_job_task(steps.job_run(), job, extension);
#pragma once

#include <memory>

#include "features/ext/engine/engine_context.h"
#include "features/ext/engine/job_run.h"
#include "features/ext/engine/media_file.h"
#include "features/ext/engine/media_files.h"
#include "features/ext/engine/output_files.h"
#include "features/filemeta/image_metadata.h"

namespace tw::features::ext::engine {

class EngineJobSteps {
 public:
  // The context and the media-file handler must outlive the steps.
  EngineJobSteps(EngineContext& context, MediaFiles& media_files,
                 std::shared_ptr<filemeta::ImageMetadataIo> image_metadata =
                     std::make_shared<filemeta::Exiv2ImageMetadata>());
  EngineJobSteps(const EngineJobSteps&) = delete;
  EngineJobSteps& operator=(const EngineJobSteps&) = delete;

  JobRun job_run();
  // What the steps are bound over, for work that runs extension code outside a job.
  EngineContext& context() const { return context_; }
  MediaFiles& media_files() const { return media_files_; }

 private:
  EngineContext& context_;
  MediaFiles& media_files_;
  EngineCandidateFiles candidates_;
  MediaFileIteration iterations_;
};

}  // namespace tw::features::ext::engine
