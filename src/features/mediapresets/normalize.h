// Completing presets objects against the manifest's predefined presets: a member that the
// predefined object of the media type has and the presets object lacks is added with a copy of
// the predefined value. Members already there are never touched, whatever their value or kind;
// members the predefined object lacks stay; nested objects are not compared.
//
// Saved presets are completed when they are read, at start-up and after a manifest refresh; a
// saved preset that has no row for a media type gets the predefined value stored as it is.
// Presets that arrive from outside (a command, new files) are completed as a copy and never
// stored.
//
//   nlohmann::json presets = {{"quality", "low"}};
//   auto changed = media_presets_normalize_against_predefined(presets, predefined);  // true
//   auto gif = co_await media_presets_normalize_reusable(store, id, MediaType::gif);
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "features/common/media_type.h"
#include "features/mediapresets/storage.h"
#include "features/predefinedpresets/storage.h"
#include "utils/error.h"

namespace tw::features::mediapresets {

inline constexpr char kPresetsNotObjectKey[] = "media-presets-normalize-presets-not-object";
inline constexpr char kPredefinedNotObjectKey[] = "media-presets-normalize-predefined-not-object";
inline constexpr char kNormalizeReusableKey[] = "media-presets-normalize-reusable";
inline constexpr char kNormalizeWithPredefinedKey[] = "media-presets-normalize-with-predefined";

// Adds the missing members in place; true when it added any. A `presets` that is not an object
// fails first, then a `predefined` that is not one.
Result<bool> media_presets_normalize_against_predefined(nlohmann::json& presets,
                                                        const nlohmann::json& predefined);

struct NormalizedPresets {
  nlohmann::json presets;
  bool changed = false;
};

// The item's presets object of `media_type`, completed; a row is written only when it was absent
// (the predefined value, whatever its kind) or members were added. A rule failure comes back
// under "media-presets-normalize-reusable" and leaves the row. The item is not looked up.
Task<NormalizedPresets> media_presets_normalize_reusable(Storage store, std::string id,
                                                         common::MediaType media_type);

// A completed copy of presets from outside; a rule failure comes back under
// "media-presets-normalize-with-predefined". Nothing is stored.
Task<nlohmann::json> media_presets_normalize_with_predefined(
    predefinedpresets::storage::Storage predefined, nlohmann::json presets,
    common::MediaType media_type);

// Every saved preset's four presets objects, in list order; true when any changed. The first
// failure ends it; what was written before stays.
Task<bool> media_presets_normalize_all(Storage store);

}  // namespace tw::features::mediapresets
