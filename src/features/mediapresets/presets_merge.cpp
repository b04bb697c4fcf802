/*
 * Handles a null on either side before the merge, since merge_patch alone would drop a null base's
 * incoming null members and let a null override replace the base.
 */
#include "features/mediapresets/presets_merge.h"

namespace tw::features::mediapresets {

nlohmann::json media_presets_merge_values(const nlohmann::json& base,
                                          const nlohmann::json& override_value) {
  if (base.is_null()) return override_value;
  if (override_value.is_null()) return base;
  nlohmann::json result = base;
  result.merge_patch(override_value);
  return result;
}

}  // namespace tw::features::mediapresets
