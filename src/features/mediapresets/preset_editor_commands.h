// The preset editor's commands: a saved preset's four settings (output directory, output file
// name, input-file behaviour, copy-metadata flag), its presets object per media type, the
// manifest's presets options. The preview of an output-name pattern is in output_name_preview.h.
//
// Reads answer the stored value, or the setting's default when none is stored, and write
// nothing (a presets object is the exception: its first read stores the predefined object, and a
// read whose completion added members stores the completed object). Writes act on the named
// preset whether or not it is selected, store the decoded value unchanged (a presets object
// completed against the predefined one), and let the analytics case report whatever their
// outcome. None of them announces a change.
//
//   co_await feature_mediapresets_set_output_filename("preset_x", OutputFileNameSpecificName{""},
//                                                     store, analytics);
//   auto name = co_await feature_mediapresets_get_output_filename("preset_x", store);
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "features/analytics/media_presets_case.h"
#include "features/common/media_type.h"
#include "features/common/preset_params.h"
#include "features/mediapresets/storage.h"
#include "features/remote_config_manifest/storage.h"

namespace tw::features::mediapresets {

inline constexpr char kPresetsOptionsGetKey[] = "media-presets-options-storage-get-presets-options";

// What the presets-options command reads: a copy of the manifest store, registered as
// application state of its own.
class PresetsOptionsStorage {
 public:
  explicit PresetsOptionsStorage(remote_config_manifest::storage::Storage manifest)
      : manifest_(std::move(manifest)) {}
  const remote_config_manifest::storage::Storage& manifest() const { return manifest_; }

 private:
  remote_config_manifest::storage::Storage manifest_;
};

// The normalised presets object of a listed preset; the deep links read saved presets through it.
Task<nlohmann::json> media_presets_get_reusable_presets(Storage store, std::string id,
                                                        common::MediaType media_type);
// Completes `presets` against the predefined object and stores it; the object stored before
// plays no part.
Task<void> media_presets_set_reusable_presets(Storage store, std::string id,
                                              common::MediaType media_type, nlohmann::json presets);

using EditorStorePtr = std::shared_ptr<Storage>;
using EditorAnalyticsPtr = std::shared_ptr<analytics::MediaPresetsAnalyticsCase>;

Task<common::OutputFileDirectoryParams> feature_mediapresets_get_output_directory(
    std::string id, EditorStorePtr store);
Task<void> feature_mediapresets_set_output_directory(std::string id,
                                                     common::OutputFileDirectoryParams params,
                                                     EditorStorePtr store,
                                                     EditorAnalyticsPtr analytics);
Task<common::OutputFileNameParams> feature_mediapresets_get_output_filename(std::string id,
                                                                            EditorStorePtr store);
Task<void> feature_mediapresets_set_output_filename(std::string id,
                                                    common::OutputFileNameParams params,
                                                    EditorStorePtr store,
                                                    EditorAnalyticsPtr analytics);
Task<common::InputFileBehaviourParams> feature_mediapresets_get_input_file_behaviour(
    std::string id, EditorStorePtr store);
Task<void> feature_mediapresets_set_input_file_behaviour(std::string id,
                                                         common::InputFileBehaviourParams params,
                                                         EditorStorePtr store,
                                                         EditorAnalyticsPtr analytics);
Task<bool> feature_mediapresets_get_enable_copy_fs_metadata(std::string id, EditorStorePtr store);
Task<void> feature_mediapresets_set_enable_copy_fs_metadata(std::string id, bool enabled,
                                                            EditorStorePtr store,
                                                            EditorAnalyticsPtr analytics);

Task<nlohmann::json> feature_mediapresets_get_media_presets(std::string id,
                                                            common::MediaType media_type,
                                                            EditorStorePtr store);
Task<void> feature_mediapresets_set_media_presets(std::string id, common::MediaType media_type,
                                                  nlohmann::json presets, EditorStorePtr store,
                                                  EditorAnalyticsPtr analytics);

// The manifest's `presets_options` as compact JSON text, object members in ascending order.
Task<std::string> feature_mediapresets_get_media_presets_options(
    std::shared_ptr<PresetsOptionsStorage> store);

}  // namespace tw::features::mediapresets
