// The merge of a per-file presets override over a base presets object, as every job sees its
// effective presets: an RFC 7386 merge patch, except that a null base takes the override as it
// is (its null members included) and a null override leaves the base.
//
//   auto merged = media_presets_merge_values(R"({"quality":80,"resolution":720})"_json,
//                                            R"({"resolution":null})"_json);  // {"quality":80}
#pragma once

#include <nlohmann/json.hpp>

namespace tw::features::mediapresets {

nlohmann::json media_presets_merge_values(const nlohmann::json& base,
                                          const nlohmann::json& override_value);

}  // namespace tw::features::mediapresets
