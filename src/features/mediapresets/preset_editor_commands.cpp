/*
 * Connects the editor's commands to the preset rows behind the shared store. A setting's write
 * goes through `write_and_report`, which has `write_listed` check the id before the row writer
 * runs and then sends the analytics report. A presets object takes a longer path, being completed
 * against the predefined object between the check and the write. Reads go straight to the row
 * functions and send no report. The presets-options command stands apart: it touches no preset and
 * reads the manifest store from a state object of its own.
 */
#include "features/mediapresets/preset_editor_commands.h"

#include <utility>

#include "features/mediapresets/normalize.h"
#include "features/remote_config_manifest/manifest_store.h"

namespace tw::features::mediapresets {
using common::InputFileBehaviourParams;
using common::MediaType;
using common::OutputFileDirectoryParams;
using common::OutputFileNameParams;

namespace {

// The key of a failed write of the options text. The compact writer replaces what it cannot
// write, so that failure cannot happen here; the key stays for the report's vocabulary.
[[maybe_unused]] constexpr char kPresetsOptionsSerializeKey[] =
    "remote-config-manifest-presets-options-serialize";

// The signature the four setting writers share, so that one pair of templates serves them all. The
// writers take `PresetRows` while the callers here pass a `Storage`, which therefore has to stay
// convertible to it.
template <class T>
using SettingWrite = Task<void> (*)(PresetRows, std::string, T);

// The row writers do not look the preset up; an unlisted id is refused here, without a key of
// the writer's own around it.
template <class T>
Task<void> write_listed(Storage store, std::string id, T value, SettingWrite<T> write) {
  // Only the presence of the id counts, so the item found is dropped. The id is copied here
  // because the write below still needs it. A store without any list fails too, with
  // `media-presets-items-missing`.
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(store, id));
  co_return co_await write(store, std::move(id), std::move(value));
}

// Holds the write's result instead of returning early on an error: the report then goes out after
// a refused or failed write as well, and the caller still receives the write's own error.
template <class T>
Task<void> write_and_report(EditorStorePtr store, std::string id, T value, SettingWrite<T> write,
                            EditorAnalyticsPtr analytics) {
  auto written = co_await write_listed<T>(*store, std::move(id), std::move(value), write);
  co_await analytics->analytics_media_presets_processing_settings();
  co_return written;
}

}  // namespace

Task<nlohmann::json> media_presets_get_reusable_presets(Storage store, std::string id,
                                                        MediaType media_type) {
  co_return co_await media_presets_get_item_presets(std::move(store), std::move(id), media_type);
}

Task<void> media_presets_set_reusable_presets(Storage store, std::string id, MediaType media_type,
                                              nlohmann::json presets) {
  // The check comes first, so an unlisted id is refused under its own key even when `presets`
  // could not be normalised either.
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(store, id));
  // Completion has to succeed before the row is touched: a value it refuses, such as `[1]` or
  // `"low"`, leaves the stored object as it was. With a predefined video object of
  // `{"quality":{"type":"high"}}`, `{"extra":1}` becomes `{"extra":1,"quality":{"type":"high"}}`.
  TW_CO_ASSIGN_OR_RETURN(auto completed, co_await media_presets_normalize_with_predefined(
                                             store.predefined(), std::move(presets), media_type));
  co_return co_await media_presets_set_item_presets(store, std::move(id), media_type,
                                                    std::move(completed));
}

// The row reader looks the id up itself, so this getter and the three other setting getters pass
// the id on unchecked.
Task<OutputFileDirectoryParams> feature_mediapresets_get_output_directory(std::string id,
                                                                          EditorStorePtr store) {
  co_return co_await media_presets_get_item_output_directory(*store, std::move(id));
}

Task<void> feature_mediapresets_set_output_directory(std::string id,
                                                     OutputFileDirectoryParams params,
                                                     EditorStorePtr store,
                                                     EditorAnalyticsPtr analytics) {
  // The writer handed over brings its own error key, which appears when the store refuses the
  // write but not when the id is unlisted.
  co_return co_await write_and_report<OutputFileDirectoryParams>(
      std::move(store), std::move(id), std::move(params), &media_presets_set_item_output_directory,
      std::move(analytics));
}

Task<OutputFileNameParams> feature_mediapresets_get_output_filename(std::string id,
                                                                    EditorStorePtr store) {
  co_return co_await media_presets_get_item_output_file_name(*store, std::move(id));
}

Task<void> feature_mediapresets_set_output_filename(std::string id, OutputFileNameParams params,
                                                    EditorStorePtr store,
                                                    EditorAnalyticsPtr analytics) {
  co_return co_await write_and_report<OutputFileNameParams>(
      std::move(store), std::move(id), std::move(params), &media_presets_set_item_output_file_name,
      std::move(analytics));
}

Task<InputFileBehaviourParams> feature_mediapresets_get_input_file_behaviour(std::string id,
                                                                             EditorStorePtr store) {
  co_return co_await media_presets_get_item_input_file_behaviour(*store, std::move(id));
}

Task<void> feature_mediapresets_set_input_file_behaviour(std::string id,
                                                         InputFileBehaviourParams params,
                                                         EditorStorePtr store,
                                                         EditorAnalyticsPtr analytics) {
  co_return co_await write_and_report<InputFileBehaviourParams>(
      std::move(store), std::move(id), std::move(params),
      &media_presets_set_item_input_file_behaviour, std::move(analytics));
}

Task<bool> feature_mediapresets_get_enable_copy_fs_metadata(std::string id, EditorStorePtr store) {
  co_return co_await media_presets_get_item_enable_copy_fs_metadata(*store, std::move(id));
}

Task<void> feature_mediapresets_set_enable_copy_fs_metadata(std::string id, bool enabled,
                                                            EditorStorePtr store,
                                                            EditorAnalyticsPtr analytics) {
  co_return co_await write_and_report<bool>(std::move(store), std::move(id), enabled,
                                            &media_presets_set_item_enable_copy_fs_metadata,
                                            std::move(analytics));
}

Task<nlohmann::json> feature_mediapresets_get_media_presets(std::string id, MediaType media_type,
                                                            EditorStorePtr store) {
  co_return co_await media_presets_get_reusable_presets(*store, std::move(id), media_type);
}

Task<void> feature_mediapresets_set_media_presets(std::string id, MediaType media_type,
                                                  nlohmann::json presets, EditorStorePtr store,
                                                  EditorAnalyticsPtr analytics) {
  // Follows the same order as `write_and_report`, which does not fit here because of the extra
  // media type and the completion step. The result is again kept until the report is out, so a
  // refused object counts as a report too.
  auto written = co_await media_presets_set_reusable_presets(*store, std::move(id), media_type,
                                                             std::move(presets));
  co_await analytics->analytics_media_presets_processing_settings();
  co_return written;
}

Task<std::string> feature_mediapresets_get_media_presets_options(
    std::shared_ptr<PresetsOptionsStorage> store) {
  TW_CO_ASSIGN_OR_RETURN(
      auto options,
      co_await remote_config_manifest::remote_config_manifest_get_presets_options(
          store->manifest()),
      kPresetsOptionsGetKey);
  co_return options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tw::features::mediapresets
