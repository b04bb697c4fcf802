#include "features/mediapresets/preset_rows.h"

#include <fmt/format.h>

#include <algorithm>

namespace tw::features::mediapresets {
namespace kv = service::kv_store;
using common::InputFileBehaviourParams;
using common::MediaType;
using common::OutputFileDirectoryParams;
using common::OutputFileNameParams;
using Item = StoredReusableMediaPresetsItem;

std::string media_presets_reusable_key(std::string_view id, std::string_view suffix) {
  return fmt::format("media_presets_reusable_{}_{}", id, suffix);
}

std::string_view preset_setting_suffix(PresetSetting setting) {
  switch (setting) {
    case PresetSetting::kOutputDirectory:
      return "output_directory";
    case PresetSetting::kOutputFileName:
      return "output_file_name";
    case PresetSetting::kInputFileBehaviour:
      return "input_file_behaviour";
    case PresetSetting::kEnableCopyFsMetadata:
      return "enable_copy_fs_metadata";
  }
  return "";
}

std::string_view media_type_presets_suffix(MediaType type) {
  switch (type) {
    case MediaType::video:
      return "Video";
    case MediaType::image:
      return "Image";
    case MediaType::gif:
      return "Gif";
    case MediaType::pdf:
      return "Pdf";
  }
  return "";
}

namespace {

void sort_items(std::vector<Item>& items) {
  std::ranges::stable_sort(items, [](const Item& a, const Item& b) {
    if (a.order_index != b.order_index) return a.order_index < b.order_index;
    if (a.display_name != b.display_name) return a.display_name < b.display_name;
    return a.id < b.id;
  });
}

}  // namespace

void media_presets_renumber_items(std::vector<Item>& items) {
  for (std::size_t i = 0; i < items.size(); ++i)
    items[i].order_index = static_cast<std::uint32_t>(i);
}

void media_presets_sort_renumber(std::vector<Item>& items) {
  sort_items(items);
  media_presets_renumber_items(items);
}

PresetRows::PresetRows(kv::KvTable table, std::string default_name_pattern)
    : table_(std::move(table)),
      default_pattern_(std::move(default_name_pattern)),
      lock_(std::make_shared<service::sql::AsyncMutex>()) {}

namespace {

template <class T>
Task<void> write(const PresetRows& rows, std::string key, const T& value, std::string_view err) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(rows.table(), std::move(key), value),
                        std::string(err));
  co_return Result<void>();
}

Task<std::vector<Item>> read_items(const PresetRows& rows, bool absent_is_empty) {
  TW_CO_ASSIGN_OR_RETURN(auto stored, co_await kv::kv_store_get<std::vector<Item>>(
                                          rows.table(), std::string(kItemsKey)));
  if (!stored) {
    if (absent_is_empty) co_return std::vector<Item>{};
    co_return fail("media-presets-items-missing");
  }
  sort_items(*stored);
  co_return std::move(*stored);
}

// A setting of a preset known to be listed: absent reads as `fallback`.
template <class T>
Task<T> read_stored_setting(PresetRows rows, std::string id, PresetSetting setting, T fallback) {
  TW_CO_ASSIGN_OR_RETURN(auto stored, co_await kv::kv_store_get<T>(
                                          rows.table(), media_presets_reusable_key(
                                                            id, preset_setting_suffix(setting))));
  if (!stored) co_return fallback;
  co_return std::move(*stored);
}

// Each processing setting of a preset known to be listed, with what its absence reads as.
Task<OutputFileDirectoryParams> stored_output_directory(PresetRows rows, std::string id) {
  const OutputFileDirectoryParams fallback = common::OutputFileDirectorySameAsInput{};
  co_return co_await read_stored_setting<OutputFileDirectoryParams>(
      std::move(rows), std::move(id), PresetSetting::kOutputDirectory, fallback);
}

Task<OutputFileNameParams> stored_output_file_name(PresetRows rows, std::string id) {
  const OutputFileNameParams fallback =
      common::OutputFileNameBuildFromPattern{rows.default_name_pattern()};
  co_return co_await read_stored_setting<OutputFileNameParams>(
      std::move(rows), std::move(id), PresetSetting::kOutputFileName, fallback);
}

Task<InputFileBehaviourParams> stored_input_file_behaviour(PresetRows rows, std::string id) {
  const InputFileBehaviourParams fallback = common::InputFileBehaviourKeep{};
  co_return co_await read_stored_setting<InputFileBehaviourParams>(
      std::move(rows), std::move(id), PresetSetting::kInputFileBehaviour, fallback);
}

Task<bool> stored_enable_copy_fs_metadata(PresetRows rows, std::string id) {
  co_return co_await read_stored_setting<bool>(std::move(rows), std::move(id),
                                               PresetSetting::kEnableCopyFsMetadata, false);
}

template <class T>
Task<void> write_setting(PresetRows rows, std::string id, PresetSetting setting, T value,
                         std::string_view err) {
  co_return co_await write(rows, media_presets_reusable_key(id, preset_setting_suffix(setting)),
                           value, err);
}

}  // namespace

Task<std::vector<Item>> media_presets_get_items(PresetRows rows) {
  co_return co_await read_items(rows, false);
}

Task<std::vector<Item>> media_presets_get_items_or_empty(PresetRows rows) {
  co_return co_await read_items(rows, true);
}

Task<void> media_presets_set_items(PresetRows rows, std::vector<Item> items) {
  co_return co_await write(rows, std::string(kItemsKey), items,
                           "store-media-presets-items-update-error");
}

Task<std::vector<Item>> media_presets_update_items(PresetRows rows,
                                                   std::function<void(std::vector<Item>&)> change) {
  auto turn = co_await rows.list_lock().lock();
  TW_CO_ASSIGN_OR_RETURN(auto items, co_await read_items(rows, true));
  change(items);
  TW_CO_RETURN_IF_ERROR(co_await media_presets_set_items(rows, items));
  co_return items;
}

Task<std::optional<Item>> media_presets_find_item(PresetRows rows, std::string id) {
  TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items(rows));
  for (auto& item : items)
    if (item.id == id) co_return std::optional<Item>(std::move(item));
  co_return std::optional<Item>();
}

Task<Item> media_presets_require_item(PresetRows rows, std::string id) {
  TW_CO_ASSIGN_OR_RETURN(auto item, co_await media_presets_find_item(rows, std::move(id)));
  if (!item) co_return fail("media-presets-item-missing");
  co_return std::move(*item);
}

Task<std::string> media_presets_get_selected_reusable_id(PresetRows rows) {
  TW_CO_ASSIGN_OR_RETURN(auto stored, co_await kv::kv_store_get<std::string>(
                                          rows.table(), std::string(kSelectedIdKey)));
  if (!stored) co_return fail("media-presets-selected-id-missing");
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, *stored));
  co_return std::move(*stored);
}

Task<void> media_presets_set_selected_reusable_id(PresetRows rows, std::string id) {
  co_return co_await write(rows, std::string(kSelectedIdKey), id,
                           "store-media-presets-selected-id-update-error");
}

Task<std::optional<std::string>> media_presets_get_popover_reusable_id(PresetRows rows) {
  TW_CO_ASSIGN_OR_RETURN(auto stored, co_await kv::kv_store_get<std::string>(
                                          rows.table(), std::string(kPopoverIdKey)));
  if (!stored) co_return std::optional<std::string>();
  TW_CO_ASSIGN_OR_RETURN(auto item, co_await media_presets_find_item(rows, *stored));
  if (item) co_return std::move(stored);
  TW_CO_RETURN_IF_ERROR(co_await media_presets_set_popover_reusable_id(rows, std::nullopt),
                        "media-presets-popover-selected-id-clear-invalid");
  co_return std::optional<std::string>();
}

Task<void> media_presets_set_popover_reusable_id(PresetRows rows, std::optional<std::string> id) {
  if (!id) {
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(rows.table(), std::string(kPopoverIdKey)),
                          "store-media-presets-popover-selected-id-delete-error");
    co_return Result<void>();
  }
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, *id));
  co_return co_await write(rows, std::string(kPopoverIdKey), *id,
                           "store-media-presets-popover-selected-id-update-error");
}

Task<OutputFileDirectoryParams> media_presets_get_item_output_directory(PresetRows rows,
                                                                        std::string id) {
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, id));
  co_return co_await stored_output_directory(std::move(rows), std::move(id));
}

Task<OutputFileNameParams> media_presets_get_item_output_file_name(PresetRows rows,
                                                                   std::string id) {
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, id));
  co_return co_await stored_output_file_name(std::move(rows), std::move(id));
}

Task<InputFileBehaviourParams> media_presets_get_item_input_file_behaviour(PresetRows rows,
                                                                           std::string id) {
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, id));
  co_return co_await stored_input_file_behaviour(std::move(rows), std::move(id));
}

Task<bool> media_presets_get_item_enable_copy_fs_metadata(PresetRows rows, std::string id) {
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, id));
  co_return co_await stored_enable_copy_fs_metadata(std::move(rows), std::move(id));
}

Task<ReusableMediaPresetsSettings> media_presets_get_item_processing_settings(PresetRows rows,
                                                                              std::string id) {
  // The list is read once for the four rows: a job's start and end read these settings several
  // times, and with the list read again before each row they were eight round trips each time.
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, id));
  ReusableMediaPresetsSettings settings;
  TW_CO_ASSIGN_OR_RETURN(settings.output_directory, co_await stored_output_directory(rows, id));
  TW_CO_ASSIGN_OR_RETURN(settings.output_file_name, co_await stored_output_file_name(rows, id));
  TW_CO_ASSIGN_OR_RETURN(settings.input_file_behaviour,
                         co_await stored_input_file_behaviour(rows, id));
  TW_CO_ASSIGN_OR_RETURN(settings.enable_copy_fs_metadata,
                         co_await stored_enable_copy_fs_metadata(rows, id));
  co_return settings;
}

Task<void> media_presets_set_item_output_directory(PresetRows rows, std::string id,
                                                   OutputFileDirectoryParams value) {
  co_return co_await write_setting(rows, id, PresetSetting::kOutputDirectory, value,
                                   "store-media-presets-output-directory-update-error");
}

Task<void> media_presets_set_item_output_file_name(PresetRows rows, std::string id,
                                                   OutputFileNameParams value) {
  co_return co_await write_setting(rows, id, PresetSetting::kOutputFileName, value,
                                   "store-media-presets-output-file-name-update-error");
}

Task<void> media_presets_set_item_input_file_behaviour(PresetRows rows, std::string id,
                                                       InputFileBehaviourParams value) {
  co_return co_await write_setting(rows, id, PresetSetting::kInputFileBehaviour, value,
                                   "store-media-presets-input-file-behaviour-update-error");
}

Task<void> media_presets_set_item_enable_copy_fs_metadata(PresetRows rows, std::string id,
                                                          bool value) {
  co_return co_await write_setting(rows, id, PresetSetting::kEnableCopyFsMetadata, value,
                                   "store-media-presets-enable-copy-fs-metadata-update-error");
}

Task<void> media_presets_init_item_settings(PresetRows rows, std::string id) {
  // Creation and reset pass the store's failure on as it is.
  const std::vector<std::pair<PresetSetting, std::string>> defaults = {
      {PresetSetting::kOutputDirectory,
       wire::write_json(OutputFileDirectoryParams(common::OutputFileDirectorySameAsInput{}))},
      {PresetSetting::kOutputFileName,
       wire::write_json(OutputFileNameParams(
           common::OutputFileNameBuildFromPattern{rows.default_name_pattern()}))},
      {PresetSetting::kInputFileBehaviour,
       wire::write_json(InputFileBehaviourParams(common::InputFileBehaviourKeep{}))},
      {PresetSetting::kEnableCopyFsMetadata, "false"},
  };
  for (const auto& [setting, text] : defaults) {
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set_text(
        rows.table(), media_presets_reusable_key(id, preset_setting_suffix(setting)), text));
  }
  co_return Result<void>();
}

Task<std::optional<nlohmann::json>> media_presets_get_item_presets_row(PresetRows rows,
                                                                       std::string id,
                                                                       MediaType type) {
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, id));
  co_return co_await kv::kv_store_get<nlohmann::json>(
      rows.table(), media_presets_reusable_key(id, media_type_presets_suffix(type)));
}

Task<void> media_presets_set_item_presets(PresetRows rows, std::string id, MediaType type,
                                          nlohmann::json value) {
  co_return co_await write(rows, media_presets_reusable_key(id, media_type_presets_suffix(type)),
                           value, "store-media-presets-reusable-update-error");
}

}  // namespace tw::features::mediapresets
