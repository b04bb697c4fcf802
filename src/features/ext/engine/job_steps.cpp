/*
 * Wires the job pieces over one context: the candidate files are declared, and so built, before
 * the iteration that takes them, and each JobRun refers to those same two members.
 */
#include "features/ext/engine/job_steps.h"

#include <utility>

namespace tw::features::ext::engine {

EngineJobSteps::EngineJobSteps(EngineContext& context, MediaFiles& media_files,
                               std::shared_ptr<filemeta::ImageMetadataIo> image_metadata)
    : context_(context),
      media_files_(media_files),
      candidates_(context.engine, context.runtime, context.resolver, media_files),
      iterations_(context, media_files, candidates_, std::move(image_metadata)) {}

JobRun EngineJobSteps::job_run() {
  return JobRun{context_, media_files_, iterations_, candidates_};
}

}  // namespace tw::features::ext::engine
