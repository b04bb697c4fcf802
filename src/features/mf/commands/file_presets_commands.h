// One tracked file's presets, in two layers: the baseline it shares with other files (its presets
// global completed with the predefined presets, else the pop-over's saved preset for a pop-over
// file and the selected one for every other file) and its own override, holding only the members
// in which this file differs. The front end's three commands read the merged presets, store an
// edited whole preset as its top-level difference from the baseline, or merge a patch (the
// trimmer's "trim") into the override. The set commands are refused while the file's job is
// Pending or Running and emit the handler's state after a change.
//
//   auto presets = co_await feature_mf_get_file_media_presets("file_1", MediaType::video, handler);
//   presets["quality"] = {{"type", "low"}};
//   co_await feature_mf_set_file_media_presets("file_1", MediaType::video, presets, handler);
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/common/media_type.h"
#include "features/mf/handler.h"
#include "utils/error.h"

namespace tw::features::mf {

inline constexpr char kMediaFileTypeMismatchKey[] = "media-file-type-mismatch";
inline constexpr char kNormalizePresetsGlobalKey[] = "get-file-baseline-normalize-presets-global";
inline constexpr char kSetFileMediaPresetsDiffKey[] = "set-file-media-presets-diff";
inline constexpr char kBaselineNotObjectKey[] = "media-presets-baseline-not-object";
inline constexpr char kNextNotObjectKey[] = "media-presets-next-not-object";

// The presets the file shares with others, for `media_type`, which must be the file's own
// ("media-file-type-mismatch file_id = {id}, expected = {requested}, actual = {file's}"). The saved
// presets' failures pass through unchanged.
boost::asio::awaitable<Result<nlohmann::json>> media_files_handler_file_baseline_presets(
    const Handler& handler, MediaFile file, common::MediaType media_type);

// The top-level members of `next` that `baseline` lacks or holds with another JSON value (1 and
// 1.0 differ). Both must be objects, `baseline` checked first.
Result<nlohmann::json> media_presets_difference(const nlohmann::json& baseline,
                                                const nlohmann::json& next);

// The baseline merged with the override; allowed while the file is processing.
boost::asio::awaitable<Result<nlohmann::json>> feature_mf_get_file_media_presets(
    std::string file_id, common::MediaType media_type, std::shared_ptr<Handler> handler);
// Replaces the override with the difference of `media_presets` from the baseline; an empty
// difference removes it.
boost::asio::awaitable<Result<void>> feature_mf_set_file_media_presets(
    std::string file_id, common::MediaType media_type, nlohmann::json media_presets,
    std::shared_ptr<Handler> handler);
// Merges `file_presets` into the override; the baseline plays no part.
boost::asio::awaitable<Result<void>> feature_mf_set_media_presets_override(
    std::string file_id, nlohmann::json file_presets, std::shared_ptr<Handler> handler);

}  // namespace tw::features::mf
