/*
 * Keeps saved presets as rows of one key-value table: the list of items, the selected and the
 * popover id, and, for each preset, its settings and presets objects under keys built from its id.
 * Lists are sorted as they are read, so callers do not depend on the stored order. The per-item
 * getters first look the id up in the list and then read the row, with a default for an absent
 * setting. The setters for a preset's rows make no such check and leave it to their callers.
 * Changes to the list go through `media_presets_update_items`, which reads, edits and writes under
 * one lock.
 */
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

namespace {
// Also handed to the database in `media_presets_get_selected_id_and_settings`, where keys are put
// together without `media_presets_reusable_key`. Both must keep the same layout.
constexpr std::string_view kReusableKeyPrefix = "media_presets_reusable_";
}  // namespace

// Prefix, id, underscore, suffix: id `b` with `output_directory` gives
// `media_presets_reusable_b_output_directory`, and with `Video` it gives
// `media_presets_reusable_b_Video`.
std::string media_presets_reusable_key(std::string_view id, std::string_view suffix) {
  return fmt::format("{}{}_{}", kReusableKeyPrefix, id, suffix);
}

// These words are part of stored keys. After a change to one, existing rows would no longer be
// found and the setting would read as its default.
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

// Stored in keys like the setting suffixes, but capitalised; the case matters to existing rows.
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

// Items with equal indexes are ordered by display name and then by id, so the result does not hang
// on how the list was stored: two items with index 1 named `B` and `A` come out as `A`, `B`.
void sort_items(std::vector<Item>& items) {
  std::ranges::stable_sort(items, [](const Item& a, const Item& b) {
    if (a.order_index != b.order_index) return a.order_index < b.order_index;
    if (a.display_name != b.display_name) return a.display_name < b.display_name;
    return a.id < b.id;
  });
}

}  // namespace

// Numbers the items from 0 in the order they stand, without sorting them. Indexes 0 and 2, left
// after a removal, become 0 and 1.
void media_presets_renumber_items(std::vector<Item>& items) {
  for (std::size_t i = 0; i < items.size(); ++i)
    items[i].order_index = static_cast<std::uint32_t>(i);
}

void media_presets_sort_renumber(std::vector<Item>& items) {
  // Sorting has to come first, since it reads the indexes that renumbering overwrites. `A` with
  // index 5 and `B` with index 2 end as `B` 0, `A` 1.
  sort_items(items);
  media_presets_renumber_items(items);
}

// The mutex sits behind a shared pointer because the functions here take the rows by value: the
// copies must wait on the same lock for list updates to exclude each other.
PresetRows::PresetRows(kv::KvTable table, std::string default_name_pattern)
    : table_(std::move(table)),
      default_pattern_(std::move(default_name_pattern)),
      lock_(std::make_shared<service::sql::AsyncMutex>()) {}

namespace {

// `rows` and `value` are references held by a coroutine, so they must outlive it. The callers here
// await the call in the same expression, with both objects alive in their own frames. `err` is
// copied into the error, which may outlive the view.
template <class T>
Task<void> write(const PresetRows& rows, std::string key, const T& value, std::string_view err) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set(rows.table(), std::move(key), value),
                        std::string(err));
  co_return Result<void>();
}

// Separates three outcomes: a failed read is passed on, an absent list is empty or an error as the
// caller chooses, and a present list is sorted. A stored but empty list is no error in either
// mode.
Result<std::vector<Item>> items_from(Result<std::optional<std::vector<Item>>> stored,
                                     bool absent_is_empty) {
  if (!stored) return std::unexpected(std::move(stored).error());
  if (!*stored) {
    if (absent_is_empty) return std::vector<Item>{};
    return fail("media-presets-items-missing");
  }
  sort_items(**stored);
  return std::move(**stored);
}

Task<std::vector<Item>> read_items(const PresetRows& rows, bool absent_is_empty) {
  auto stored = co_await kv::kv_store_get<std::vector<Item>>(rows.table(), std::string(kItemsKey));
  co_return items_from(std::move(stored), absent_is_empty);
}

std::string setting_key(std::string_view id, PresetSetting setting) {
  return media_presets_reusable_key(id, preset_setting_suffix(setting));
}

// A setting's stored text as the setting: absent reads as `fallback`.
template <class T>
Result<T> setting_from(const std::optional<std::string>& text, std::string_view key, T fallback) {
  // The fallback stands in for an absent text alone. A text that fails to read is returned as an
  // error, so a damaged setting is not mistaken for an unset one.
  auto stored = kv::kv_store_read_text<T>(text, key);
  if (!stored) return std::unexpected(std::move(stored).error());
  if (!*stored) return fallback;
  return std::move(**stored);
}

// A setting of a preset known to be listed: absent reads as `fallback`.
template <class T>
Task<T> read_stored_setting(PresetRows rows, std::string id, PresetSetting setting, T fallback) {
  const std::string key = setting_key(id, setting);
  TW_CO_ASSIGN_OR_RETURN(auto text, co_await kv::kv_store_get_text(rows.table(), key));
  co_return setting_from(text, key, std::move(fallback));
}

// What the absence of each processing setting of a listed preset reads as.
OutputFileDirectoryParams absent_output_directory() {
  // The single reads and the combined read of all four settings both take their fallbacks from
  // these helpers, so they agree. `media_presets_init_item_settings` spells the same values out
  // again and has to be changed together with them.
  return common::OutputFileDirectorySameAsInput{};
}
// An absent name reads as the pattern the rows object holds now, whereas a row written by
// `media_presets_init_item_settings` keeps the pattern of the time it was written.
OutputFileNameParams absent_output_file_name(const PresetRows& rows) {
  return common::OutputFileNameBuildFromPattern{rows.default_name_pattern()};
}
InputFileBehaviourParams absent_input_file_behaviour() {
  return common::InputFileBehaviourKeep{};
}
constexpr bool kAbsentEnableCopyFsMetadata = false;

// Each processing setting of a preset known to be listed.
Task<OutputFileDirectoryParams> stored_output_directory(PresetRows rows, std::string id) {
  co_return co_await read_stored_setting<OutputFileDirectoryParams>(
      std::move(rows), std::move(id), PresetSetting::kOutputDirectory, absent_output_directory());
}

Task<OutputFileNameParams> stored_output_file_name(PresetRows rows, std::string id) {
  // Built in a statement of its own: `rows` is moved from in the call below, and the order in
  // which a call's arguments are evaluated is not fixed.
  OutputFileNameParams fallback = absent_output_file_name(rows);
  co_return co_await read_stored_setting<OutputFileNameParams>(
      std::move(rows), std::move(id), PresetSetting::kOutputFileName, std::move(fallback));
}

Task<InputFileBehaviourParams> stored_input_file_behaviour(PresetRows rows, std::string id) {
  co_return co_await read_stored_setting<InputFileBehaviourParams>(
      std::move(rows), std::move(id), PresetSetting::kInputFileBehaviour,
      absent_input_file_behaviour());
}

Task<bool> stored_enable_copy_fs_metadata(PresetRows rows, std::string id) {
  co_return co_await read_stored_setting<bool>(std::move(rows), std::move(id),
                                               PresetSetting::kEnableCopyFsMetadata,
                                               kAbsentEnableCopyFsMetadata);
}

template <class T>
Task<void> write_setting(PresetRows rows, std::string id, PresetSetting setting, T value,
                         std::string_view err) {
  // `rows` and `value` are this coroutine's own parameters, so the references that `write` holds
  // stay valid until it has finished.
  co_return co_await write(rows, media_presets_reusable_key(id, preset_setting_suffix(setting)),
                           value, err);
}

}  // namespace

// An absent list is the error `media-presets-items-missing` here, while the next function reads it
// as no presets.
Task<std::vector<Item>> media_presets_get_items(PresetRows rows) {
  co_return co_await read_items(rows, false);
}

Task<std::vector<Item>> media_presets_get_items_or_empty(PresetRows rows) {
  co_return co_await read_items(rows, true);
}

// Stores the items in the order given and takes no lock. A change based on the current list
// belongs in `media_presets_update_items`.
Task<void> media_presets_set_items(PresetRows rows, std::vector<Item> items) {
  co_return co_await write(rows, std::string(kItemsKey), items,
                           "store-media-presets-items-update-error");
}

Task<std::vector<Item>> media_presets_update_items(PresetRows rows,
                                                   std::function<void(std::vector<Item>&)> change) {
  // Held until the coroutine ends, so read, change and write form one turn. Without it, two
  // updates could read the same list and the later write would drop the earlier change.
  auto turn = co_await rows.list_lock().lock();
  // An absent list counts as empty, which lets the first preset be added to a new store.
  TW_CO_ASSIGN_OR_RETURN(auto items, co_await read_items(rows, true));
  change(items);
  TW_CO_RETURN_IF_ERROR(co_await media_presets_set_items(rows, items));
  // The list as `change` left it: it is not sorted again here, so a caller that needs order and
  // indexes to agree has to see to that inside `change`.
  co_return items;
}

// An id that is not in the list is an empty optional, but an absent list is an error. Should an id
// occur twice, the first in sorted order is taken.
Task<std::optional<Item>> media_presets_find_item(PresetRows rows, std::string id) {
  TW_CO_ASSIGN_OR_RETURN(auto items, co_await media_presets_get_items(rows));
  for (auto& item : items)
    if (item.id == id) co_return std::optional<Item>(std::move(item));
  co_return std::optional<Item>();
}

Task<Item> media_presets_require_item(PresetRows rows, std::string id) {
  TW_CO_ASSIGN_OR_RETURN(auto item, co_await media_presets_find_item(rows, std::move(id)));
  // One letter apart from the key for an absent list: `media-presets-item-missing` means there is
  // a list without this id, `media-presets-items-missing` that there is no list.
  if (!item) co_return fail("media-presets-item-missing");
  co_return std::move(*item);
}

namespace {

// The selected id and the list's keys, in the order their texts are read.
std::vector<std::string> selected_id_keys() {
  // `selected_id_from` takes texts and keys by position, 0 for the id and 1 for the list, so this
  // order is fixed.
  return {std::string(kSelectedIdKey), std::string(kItemsKey)};
}

// The selected id from the texts of `selected_id_keys`, checked against the list.
Result<std::string> selected_id_from(const std::vector<std::optional<std::string>>& texts,
                                     const std::vector<std::string>& keys) {
  auto stored = TW_TRY(kv::kv_store_read_text<std::string>(texts[0], keys[0]));
  // Checked before the list, so a store with neither row reports the missing selected id.
  if (!stored) return fail("media-presets-selected-id-missing");
  const auto items =
      TW_TRY(items_from(kv::kv_store_read_text<std::vector<Item>>(texts[1], keys[1]), false));
  // A selected id whose preset has gone from the list is an error, and its row stays. The popover
  // id is handled differently: its stale row is deleted.
  if (std::none_of(items.begin(), items.end(),
                   [&](const Item& item) { return item.id == *stored; }))
    return fail("media-presets-item-missing");
  return std::move(*stored);
}

// The order is a contract: `processing_settings_from` reads texts 0 to 3 as directory, name,
// behaviour and copy flag, and the suffixes sent to the database follow it too.
constexpr PresetSetting kProcessingSettings[] = {
    PresetSetting::kOutputDirectory, PresetSetting::kOutputFileName,
    PresetSetting::kInputFileBehaviour, PresetSetting::kEnableCopyFsMetadata};

// The keys of the four settings' rows of `id`, in the order of `kProcessingSettings`.
std::vector<std::string> processing_setting_keys(std::string_view id) {
  std::vector<std::string> keys;
  for (PresetSetting setting : kProcessingSettings)
    keys.push_back(setting_key(id, setting));
  return keys;
}

// The four settings from the texts of `processing_setting_keys`.
Result<ReusableMediaPresetsSettings> processing_settings_from(
    const PresetRows& rows, const std::vector<std::string>& keys,
    const std::vector<std::optional<std::string>>& texts) {
  // The first setting that fails to read ends the whole result; there is no partly filled one.
  ReusableMediaPresetsSettings settings;
  settings.output_directory = TW_TRY(setting_from(texts[0], keys[0], absent_output_directory()));
  settings.output_file_name =
      TW_TRY(setting_from(texts[1], keys[1], absent_output_file_name(rows)));
  settings.input_file_behaviour =
      TW_TRY(setting_from(texts[2], keys[2], absent_input_file_behaviour()));
  settings.enable_copy_fs_metadata =
      TW_TRY(setting_from(texts[3], keys[3], kAbsentEnableCopyFsMetadata));
  return settings;
}

}  // namespace

Task<std::string> media_presets_get_selected_reusable_id(PresetRows rows) {
  // The id and the list in one statement: every job's start and end asks for the selected id.
  const std::vector<std::string> keys = selected_id_keys();
  TW_CO_ASSIGN_OR_RETURN(auto texts, co_await kv::kv_store_get_texts(rows.table(), keys));
  co_return selected_id_from(texts, keys);
}

Task<SelectedIdAndSettings> media_presets_get_selected_id_and_settings(PresetRows rows) {
  // Every job's start and end asks for these: the settings' rows are found by the id the
  // database reads from the selected id's row, in the same statement as that row and the list.
  const std::vector<std::string> keys = selected_id_keys();
  // The leading underscore completes the key layout: prefix, the id read by the database, then for
  // example `_output_directory`.
  std::vector<std::string> suffixes;
  for (PresetSetting setting : kProcessingSettings)
    suffixes.push_back(fmt::format("_{}", preset_setting_suffix(setting)));
  // `keys[0]`, the selected id's key, tells the database which row supplies the id for the
  // settings' keys.
  TW_CO_ASSIGN_OR_RETURN(auto read, co_await kv::kv_store_get_texts_and_named(
                                        rows.table(), keys, keys[0],
                                        std::string(kReusableKeyPrefix), std::move(suffixes)));
  // Without a valid, listed id the whole call fails, and the settings that were read along with it
  // are not looked at.
  TW_CO_ASSIGN_OR_RETURN(std::string id, selected_id_from(read.texts, keys));
  if (read.name == id) {
    // The settings go into the answer as a result of their own and are not unwrapped, so a setting
    // that fails to read does not cost the caller the id.
    auto settings = processing_settings_from(rows, processing_setting_keys(id), read.named);
    co_return SelectedIdAndSettings{std::move(id), std::move(settings)};
  }
  // The database read another name than the store's own reading of the text: its rows may not
  // be this id's.
  auto settings = co_await media_presets_get_listed_item_processing_settings(rows, id);
  co_return SelectedIdAndSettings{std::move(id), std::move(settings)};
}

// Stores the id without looking it up. An unlisted one shows only later, when the selected id is
// read and checked against the list.
Task<void> media_presets_set_selected_reusable_id(PresetRows rows, std::string id) {
  co_return co_await write(rows, std::string(kSelectedIdKey), id,
                           "store-media-presets-selected-id-update-error");
}

// A read that can also write: an id whose preset is no longer listed is removed from the store and
// answered as none.
Task<std::optional<std::string>> media_presets_get_popover_reusable_id(PresetRows rows) {
  TW_CO_ASSIGN_OR_RETURN(auto stored, co_await kv::kv_store_get<std::string>(
                                          rows.table(), std::string(kPopoverIdKey)));
  if (!stored) co_return std::optional<std::string>();
  // A failure to read the list, or its absence, returns here as an error, so the popover id is
  // deleted only when a list was read and lacks it.
  TW_CO_ASSIGN_OR_RETURN(auto item, co_await media_presets_find_item(rows, *stored));
  if (item) co_return std::move(stored);
  TW_CO_RETURN_IF_ERROR(co_await media_presets_set_popover_reusable_id(rows, std::nullopt),
                        "media-presets-popover-selected-id-clear-invalid");
  co_return std::optional<std::string>();
}

Task<void> media_presets_set_popover_reusable_id(PresetRows rows, std::optional<std::string> id) {
  // No id means no row, so clearing deletes it. This branch needs no list, which lets the getter
  // above use it for an id that is no longer listed.
  if (!id) {
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(rows.table(), std::string(kPopoverIdKey)),
                          "store-media-presets-popover-selected-id-delete-error");
    co_return Result<void>();
  }
  // Checked before the write, so a refused id leaves the popover row as it was.
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, *id));
  co_return co_await write(rows, std::string(kPopoverIdKey), *id,
                           "store-media-presets-popover-selected-id-update-error");
}

Task<OutputFileDirectoryParams> media_presets_get_item_output_directory(PresetRows rows,
                                                                        std::string id) {
  // Needed because an absent row reads as the default: without this check an unlisted id would
  // answer `sameAsInput` as if it were a preset. The three getters that follow check for the same
  // reason.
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

// For ids that have not been checked yet; callers that already know the preset is listed use the
// next function and save the extra read of the list.
Task<ReusableMediaPresetsSettings> media_presets_get_item_processing_settings(PresetRows rows,
                                                                              std::string id) {
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, id));
  co_return co_await media_presets_get_listed_item_processing_settings(std::move(rows),
                                                                       std::move(id));
}

// Makes no check of the list: an unlisted id without rows gives the four defaults and no error.
Task<ReusableMediaPresetsSettings> media_presets_get_listed_item_processing_settings(
    PresetRows rows, std::string id) {
  // The four rows in one statement: a job's start and end read these settings several times,
  // and a row at a time they were four round trips to the store each time.
  const std::vector<std::string> keys = processing_setting_keys(id);
  TW_CO_ASSIGN_OR_RETURN(auto texts, co_await kv::kv_store_get_texts(rows.table(), keys));
  co_return processing_settings_from(rows, keys, texts);
}

// This writer and the three after it store a row for whatever id they get. The editor's commands
// therefore go through `write_listed`, which refuses unlisted ids first.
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

// Writes all four defaults over whatever rows the preset has, so nothing of its earlier settings
// remains. Each value is wrapped in its parameter type before it is written, because that is the
// type the getters decode.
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
  // One write per row, in the order listed. A failure ends the loop, and the rows written before
  // it keep their defaults.
  for (const auto& [setting, text] : defaults) {
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_set_text(
        rows.table(), media_presets_reusable_key(id, preset_setting_suffix(setting)), text));
  }
  co_return Result<void>();
}

// Answers an empty optional when no object is stored. Unlike the settings, a presets object gets
// no default at this level, and the caller decides what absence means.
Task<std::optional<nlohmann::json>> media_presets_get_item_presets_row(PresetRows rows,
                                                                       std::string id,
                                                                       MediaType type) {
  TW_CO_RETURN_IF_ERROR(co_await media_presets_require_item(rows, id));
  co_return co_await kv::kv_store_get<nlohmann::json>(
      rows.table(), media_presets_reusable_key(id, media_type_presets_suffix(type)));
}

// Stores the object exactly as given, with no look at the list and no completion;
// `media_presets_set_reusable_presets` does both before it calls this.
Task<void> media_presets_set_item_presets(PresetRows rows, std::string id, MediaType type,
                                          nlohmann::json value) {
  co_return co_await write(rows, media_presets_reusable_key(id, media_type_presets_suffix(type)),
                           value, "store-media-presets-reusable-update-error");
}

}  // namespace tw::features::mediapresets
