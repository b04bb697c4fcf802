/*
 * Computes effective presets through the shared merge; the argument order matters, since the
 * second value wins.
 */
#include "features/ext/engine/job_params.h"

#include "features/mediapresets/presets_merge.h"

namespace tw::features::ext::engine {

nlohmann::json job_effective_presets(const JobParams& job) {
  return mediapresets::media_presets_merge_values(job.presets_global, job.presets_override);
}

}  // namespace tw::features::ext::engine
