/*
 * Reads and edits one file's presets as a shared baseline plus a per-file override held in the
 * handler's store. A read works out the baseline and merges the override over it; a whole-preset
 * write works out the same baseline and keeps only what differs, so the two mirror each other. A
 * patch goes to the store without that step. Both writes require a known file, then an editable
 * one, and emit state only after the store call, so a command that fails a check leaves the
 * override as it was.
 */
#include "features/mf/commands/file_presets_commands.h"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "features/mediapresets/file_settings.h"
#include "features/mediapresets/normalize.h"
#include "features/mediapresets/presets_merge.h"
#include "features/mf/commands/file_settings_commands.h"
#include "features/mf/media_files_status.h"
#include "features/mf/per_file_params.h"
#include "features/remote_config_manifest/reconcile.h"

namespace tw::features::mf {

using boost::asio::awaitable;
using nlohmann::json;

// Holds `handler` by reference across its awaits, so the caller must keep the handler alive until
// the result arrives; the commands below do so through their shared_ptr. `file` is taken by value
// because its presets may be moved out.
awaitable<Result<json>> media_files_handler_file_baseline_presets(const Handler& handler,
                                                                  MediaFile file,
                                                                  common::MediaType media_type) {
  if (media_type != file.media_type) {
    co_return fail(fmt::format(
        "{} file_id = {}, expected = {}, actual = {}", kMediaFileTypeMismatchKey, file.id,
        common::media_type_text(media_type), common::media_type_text(file.media_type)));
  }
  if (file.presets_global) {
    TW_CO_ASSIGN_OR_RETURN(json normalized,
                           co_await mediapresets::media_presets_normalize_with_predefined(
                               handler.media_presets_storage.predefined(),
                               std::move(*file.presets_global), media_type),
                           kNormalizePresetsGlobalKey);
    co_return normalized;
  }
  // The lookup also returns settings, which are dropped here; its failures carry no added key,
  // unlike those of the normalizing step above.
  TW_CO_ASSIGN_OR_RETURN(auto saved,
                         co_await mediapresets::media_presets_get_source_presets_and_settings(
                             handler.media_presets_storage, file.source, media_type));
  co_return std::move(saved.presets);
}

// Compares whole top-level values, so one changed nested member brings its entire parent along:
// {"a":1,"b":{"x":1,"y":2}} against {"a":1,"b":{"x":1,"y":3}} gives {"b":{"x":1,"y":3}}. A member
// found only in `baseline` leaves no trace in the result.
Result<json> media_presets_difference(const json& baseline, const json& next) {
  if (!baseline.is_object()) return fail(kBaselineNotObjectKey);
  if (!next.is_object()) return fail(kNextNotObjectKey);
  json difference = json::object();
  for (const auto& [name, value] : next.items()) {
    auto held = baseline.find(name);
    // The end test must come first, since `*held` is not valid for a name the baseline lacks.
    if (held == baseline.end() || !remote_config_manifest::free_values_equal(*held, value))
      difference[name] = value;
  }
  return difference;
}

awaitable<Result<json>> feature_mf_get_file_media_presets(std::string file_id,
                                                          common::MediaType media_type,
                                                          std::shared_ptr<Handler> handler) {
  TW_CO_ASSIGN_OR_RETURN(MediaFile file, media_files_handler_require_file(*handler, file_id));
  TW_CO_ASSIGN_OR_RETURN(json baseline, co_await media_files_handler_file_baseline_presets(
                                            *handler, std::move(file), media_type));
  // Read after the await, so an override stored while the baseline was being worked out is
  // included. The lookup uses `file_id` because `file` has been moved away.
  auto own = media_presets_override_get(*handler->presets_override, file_id);
  co_return mediapresets::media_presets_merge_values(baseline, own ? *own : json::object());
}

awaitable<Result<void>> feature_mf_set_file_media_presets(std::string file_id,
                                                          common::MediaType media_type,
                                                          json media_presets,
                                                          std::shared_ptr<Handler> handler) {
  TW_CO_ASSIGN_OR_RETURN(MediaFile file, media_files_handler_require_file(*handler, file_id));
  TW_CO_RETURN_IF_ERROR(media_files_handler_ensure_settings_editable(*handler, file_id));
  TW_CO_ASSIGN_OR_RETURN(json baseline, co_await media_files_handler_file_baseline_presets(
                                            *handler, std::move(file), media_type));
  TW_CO_ASSIGN_OR_RETURN(json difference, media_presets_difference(baseline, media_presets),
                         kSetFileMediaPresetsDiffKey);
  // The old override is not consulted: a member patched in earlier survives only if the incoming
  // preset still carries it with a value unlike the baseline's.
  media_presets_override_set_or_remove(*handler->presets_override, file_id, std::move(difference));
  media_files_handler_emit_state(*handler, false);
  co_return Result<void>{};
}

awaitable<Result<void>> feature_mf_set_media_presets_override(std::string file_id,
                                                              json file_presets,
                                                              std::shared_ptr<Handler> handler) {
  // Only existence matters here, so the returned file is dropped. With no media type among the
  // parameters, this command cannot report a type mismatch.
  TW_CO_RETURN_IF_ERROR(media_files_handler_require_file(*handler, file_id));
  TW_CO_RETURN_IF_ERROR(media_files_handler_ensure_settings_editable(*handler, file_id));
  media_presets_override_patch(*handler->presets_override, file_id, file_presets);
  media_files_handler_emit_state(*handler, false);
  co_return Result<void>{};
}

}  // namespace tw::features::mf
