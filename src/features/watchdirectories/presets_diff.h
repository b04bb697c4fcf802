// A folder's presets as a difference from the selected saved preset: what a write records, how a
// read puts it back together, and the JSON equality both use.
//
// Equality is strict about numbers: an integer never equals a floating-point number (1 and 1.0
// differ, unlike nlohmann's own `==`), while a signed and an unsigned integer of one value are
// equal. Objects compare member by member in any order, arrays element by element.
//
//   auto diff = media_presets_difference({{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 3}});  // {"b":3}
//   media_presets_merge({{"a", 1}, {"b", 2}}, *diff);                                   // b is 3
#pragma once

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace tw::features::watchdirectories {

inline constexpr char kPresetsBaselineNotObjectKey[] =
    "watch-directories-media-presets-baseline-not-object";
inline constexpr char kPresetsNextNotObjectKey[] =
    "watch-directories-media-presets-next-not-object";

bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b);

// Every member of `next` that the baseline lacks or holds with another value; the baseline's
// members that `next` lacks are not recorded. Both must be objects.
Result<nlohmann::json> media_presets_difference(const nlohmann::json& baseline,
                                                const nlohmann::json& next);

// The stored difference applied to the baseline as a JSON merge patch (a null member removes
// it); a null baseline gives the difference as it is, a null difference the baseline.
nlohmann::json media_presets_merge(nlohmann::json baseline, const nlohmann::json& difference);

}  // namespace tw::features::watchdirectories
