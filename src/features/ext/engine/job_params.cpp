#include "features/ext/engine/job_params.h"

#include "features/mediapresets/presets_merge.h"

namespace tw::features::ext::engine {

Result<nlohmann::json> job_effective_presets(const JobParams& job) {
  try {
    return mediapresets::media_presets_merge_values(job.presets_global, job.presets_override);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace tw::features::ext::engine
