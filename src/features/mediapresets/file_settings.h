// The presets object and the four output settings a job takes from the saved presets: those of
// the selected saved preset, or of the pop-over's one (the selected one when the pop-over has
// none). A file the pop-over window added takes the pop-over's, every other file the selected
// one (`media_presets_get_source_presets_and_settings`); what overrides them is the callers'
// business.
//
// Every call reads afresh: the selected (or pop-over) id, the item's presets object completed
// against the predefined presets (possibly written back) and its four settings rows, which are
// read together and not checked against the list again. The id read first may name an item
// deleted before the presets are read, which then fails with "media-presets-item-missing".
//
//   TW_CO_ASSIGN_OR_RETURN(auto job, co_await media_presets_get_selected_presets_and_settings(
//                                        store, MediaType::video));
//   use(job.presets, job.settings.output_file_name);
#pragma once

#include <nlohmann/json.hpp>

#include "features/common/current_file_params.h"
#include "features/common/media_file_source.h"
#include "features/common/media_type.h"
#include "features/mediapresets/storage.h"

namespace tw::features::mediapresets {

struct PresetsAndSettings {
  nlohmann::json presets;
  ReusableMediaPresetsSettings settings;
};

// The selected preset's four settings as a layer of a file's settings, every member set: the
// form in which a job takes them beside the file's own. "media-presets-selected-id-missing" when
// nothing is selected, "media-presets-item-missing" when the selected item is gone.
Task<common::CurrentFileParams> media_presets_get_selected_processing_settings(Storage store);
Task<PresetsAndSettings> media_presets_get_selected_presets_and_settings(
    Storage store, common::MediaType media_type);
// A stored pop-over id that names no item is deleted, and the selected item is used.
Task<PresetsAndSettings> media_presets_get_popover_presets_and_settings(
    Storage store, common::MediaType media_type);
// The presets and settings a file of `source` takes: the pop-over's for the pop-over window,
// the selected preset's otherwise.
Task<PresetsAndSettings> media_presets_get_source_presets_and_settings(
    Storage store, const common::MediaFileSource& source, common::MediaType media_type);

// A preset's four settings as a layer of a file's settings, every member set.
common::CurrentFileParams media_presets_settings_file_params(ReusableMediaPresetsSettings settings);

Task<nlohmann::json> media_presets_get_selected_reusable_preset(Storage store,
                                                                common::MediaType media_type);

}  // namespace tw::features::mediapresets
