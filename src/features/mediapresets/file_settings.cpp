#include "features/mediapresets/file_settings.h"

#include <utility>
#include <variant>

namespace tw::features::mediapresets {
using common::MediaType;

namespace {

Task<PresetsAndSettings> presets_and_settings(Storage store, std::string id, MediaType media_type) {
  PresetsAndSettings out;
  TW_CO_ASSIGN_OR_RETURN(out.presets,
                         co_await media_presets_get_item_presets(store, id, media_type));
  // The presets' read has just found the id in the list.
  TW_CO_ASSIGN_OR_RETURN(out.settings,
                         co_await media_presets_get_listed_item_processing_settings(store, id));
  co_return out;
}

}  // namespace

Task<common::CurrentFileParams> media_presets_get_selected_processing_settings(Storage store) {
  TW_CO_ASSIGN_OR_RETURN(auto selected, co_await media_presets_get_selected_id_and_settings(store));
  TW_CO_ASSIGN_OR_RETURN(auto settings, std::move(selected.settings));
  co_return media_presets_settings_file_params(std::move(settings));
}

Task<PresetsAndSettings> media_presets_get_selected_presets_and_settings(Storage store,
                                                                         MediaType media_type) {
  TW_CO_ASSIGN_OR_RETURN(auto selected, co_await media_presets_get_selected_id_and_settings(store));
  PresetsAndSettings out;
  TW_CO_ASSIGN_OR_RETURN(out.presets,
                         co_await media_presets_get_item_presets(store, selected.id, media_type));
  // Read with the id, answered after the presets as when it was read after them.
  TW_CO_ASSIGN_OR_RETURN(out.settings, std::move(selected.settings));
  co_return out;
}

Task<PresetsAndSettings> media_presets_get_popover_presets_and_settings(Storage store,
                                                                        MediaType media_type) {
  TW_CO_ASSIGN_OR_RETURN(auto popover, co_await media_presets_get_popover_reusable_id(store));
  if (!popover) {
    TW_CO_ASSIGN_OR_RETURN(popover, co_await media_presets_get_selected_reusable_id(store));
  }
  co_return co_await presets_and_settings(store, std::move(*popover), media_type);
}

Task<PresetsAndSettings> media_presets_get_source_presets_and_settings(
    Storage store, const common::MediaFileSource& source, MediaType media_type) {
  if (std::holds_alternative<common::source::PopoverWindow>(source))
    co_return co_await media_presets_get_popover_presets_and_settings(std::move(store), media_type);
  co_return co_await media_presets_get_selected_presets_and_settings(std::move(store), media_type);
}

common::CurrentFileParams media_presets_settings_file_params(
    ReusableMediaPresetsSettings settings) {
  return common::CurrentFileParams{
      std::move(settings.output_directory), std::move(settings.output_file_name),
      std::move(settings.input_file_behaviour), settings.enable_copy_fs_metadata};
}

Task<nlohmann::json> media_presets_get_selected_reusable_preset(Storage store,
                                                                MediaType media_type) {
  TW_CO_ASSIGN_OR_RETURN(auto id, co_await media_presets_get_selected_reusable_id(store));
  co_return co_await media_presets_get_item_presets(store, std::move(id), media_type);
}

}  // namespace tw::features::mediapresets
