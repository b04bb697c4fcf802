// The two per-file stores of the media-file handler, keyed by file id: each file's processing
// settings in two layers (`settings`, the file's own choices; `source`, what came with the file or
// what its first job took from the saved presets) and each file's presets override (the members of
// a saved preset this one file changes). The handler owns both; the engine reads the settings
// through `media_files_per_file_output_params`.
//
// An empty layer is never stored: storing one clears the layer, and an entry whose two layers are
// both absent is dropped. The `settings` layer wins member by member over the `source` layer. Each
// operation takes its store's lock once, only to copy in or out.
//
//   PerFileParamsStore store;
//   media_files_source_params_set(store, "file_1", {.output_directory = SameAsInput{}});
//   media_files_settings_params_set(store, "file_1", {.enable_copy_fs_metadata = true});
//   media_files_handler_per_file_params(store, "file_1");   // both members set
//   media_files_per_file_output_params(store, "file_1");    // the directory only
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "features/common/current_file_params.h"
#include "features/ext/engine/job_table.h"

namespace tw::features::mf {

using common::CurrentFileParams;

struct PerFileParamsEntry {
  std::optional<CurrentFileParams> settings;
  std::optional<CurrentFileParams> source;
  bool operator==(const PerFileParamsEntry&) const = default;
};

using PerFileParamsStore = ext::engine::Locked<std::map<std::string, PerFileParamsEntry>>;
// file id -> the file's presets override.
using PresetsOverrideStore = ext::engine::Locked<std::map<std::string, nlohmann::json>>;

// All four members unset.
bool current_file_params_is_empty(const CurrentFileParams& params);
// Each member of `upper` where set, else `lower`'s; `lower` itself when there is no `upper`.
CurrentFileParams current_file_params_merge(const std::optional<CurrentFileParams>& upper,
                                            CurrentFileParams lower);

// Replace the file's `settings` (`source`) layer; an empty record clears it.
void media_files_settings_params_set(PerFileParamsStore& store, std::string id,
                                     CurrentFileParams params);
void media_files_source_params_set(PerFileParamsStore& store, std::string id,
                                   CurrentFileParams params);
std::optional<CurrentFileParams> media_files_settings_params_get(PerFileParamsStore& store,
                                                                 const std::string& id);
std::optional<CurrentFileParams> media_files_source_params_get(PerFileParamsStore& store,
                                                               const std::string& id);

// Reads the file's `settings` layer (an empty record when absent), lets `change` edit it and
// stores the result by the rule of `media_files_settings_params_set`, all under one hold of the
// lock, so that overlapping changes of different members of one file all survive. `change` must
// not wait or take another lock.
void media_files_settings_params_update(PerFileParamsStore& store, const std::string& id,
                                        const std::function<void(CurrentFileParams&)>& change);

// The effective record: `settings` over `source`, the one that exists, or none without an entry.
std::optional<CurrentFileParams> media_files_handler_per_file_params(PerFileParamsStore& store,
                                                                     const std::string& id);
// The effective record without the copy-metadata flag (always unset here); none when output
// directory, output file name and input-file behaviour are all unset.
std::optional<CurrentFileParams> media_files_per_file_output_params(PerFileParamsStore& store,
                                                                    const std::string& id);

// Drops the file's entry, both layers.
void media_files_per_file_params_remove(PerFileParamsStore& store, const std::string& id);

std::optional<nlohmann::json> media_presets_override_get(PresetsOverrideStore& store,
                                                         const std::string& id);
// Inserts or replaces the file's override.
void media_presets_override_set(PresetsOverrideStore& store, std::string id, nlohmann::json value);
// The removed override; none when the file had none.
std::optional<nlohmann::json> media_presets_override_remove(PresetsOverrideStore& store,
                                                            const std::string& id);

// An empty object removes the file's override; any other value (a non-empty object or a value of
// another kind) is set.
void media_presets_override_set_or_remove(PresetsOverrideStore& store, std::string id,
                                          nlohmann::json value);
// Merges `patch` over the file's override (none counting as {}) and stores the result by the rule
// of `media_presets_override_set_or_remove`, all under one hold of the lock, so that overlapping
// patches of different members of one file all survive.
void media_presets_override_patch(PresetsOverrideStore& store, const std::string& id,
                                  const nlohmann::json& patch);

// Whether a presets override changes anything but the trim: an object with at least one member
// whose name is not "trim" and whose value is not null.
bool presets_override_has_settings(const nlohmann::json& presets_override);

}  // namespace tw::features::mf
