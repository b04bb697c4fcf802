// The rows of the media presets in their key-value table: the list of saved presets, the
// selected and pop-over ids, and per saved preset its four processing settings and its four
// media-type preset objects.
//
// Keys: "media_presets_reusable_items", "media_presets_selected_reusable_id",
// "media_presets_popover_reusable_id", and per preset "media_presets_reusable_{id}_{suffix}" with
// the suffixes "output_directory", "output_file_name", "input_file_behaviour",
// "enable_copy_fs_metadata" and the capitalised "Video", "Image", "Gif", "Pdf". Every value is
// compact JSON written through the strict record kit; an unreadable row fails its read
// ("kv-store-get-deserialize key=…"), never reads as a default. The list always reads sorted by
// order index, then name, then id. A per-preset read first checks that the list names the preset
// ("media-presets-item-missing"); absent settings rows read as their defaults. Read-modify-write
// of the list row runs under the rows' one lock, so two changes of the list never lose one
// another. The store built on these rows, with the predefined presets, the start-up and the
// normalising reads, is storage.h.
//
//   PresetRows rows(TW_TRY(kv_store_table_new(db, "media_presets")), "{input} {counter}");
//   auto items = co_await media_presets_get_items(rows);
//   co_await media_presets_update_items(rows, [](auto& list) { media_presets_sort_renumber(list);
//   });
#pragma once

#include "features/common/media_type.h"
#include "features/common/preset_params.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/async_once_cell.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::features::mediapresets {

inline constexpr std::string_view kItemsKey = "media_presets_reusable_items";
inline constexpr std::string_view kSelectedIdKey = "media_presets_selected_reusable_id";
inline constexpr std::string_view kPopoverIdKey = "media_presets_popover_reusable_id";

enum class PresetSetting {
  kOutputDirectory,
  kOutputFileName,
  kInputFileBehaviour,
  kEnableCopyFsMetadata
};

struct StoredReusableMediaPresetsItem {
  std::string id;
  std::string display_name;
  std::optional<std::string> display_name_l10n_key;
  std::uint32_t order_index = 0;
  bool operator==(const StoredReusableMediaPresetsItem&) const = default;
};
constexpr auto wire_description(wire::For<StoredReusableMediaPresetsItem>) {
  using namespace wire;
  using I = StoredReusableMediaPresetsItem;
  return record(
      "StoredReusableMediaPresetsItem", field("id", &I::id), field("displayName", &I::display_name),
      field("displayNameL10nKey", &I::display_name_l10n_key), field("orderIndex", &I::order_index));
}

// "media_presets_reusable_{id}_{suffix}".
std::string media_presets_reusable_key(std::string_view id, std::string_view suffix);
std::string_view preset_setting_suffix(PresetSetting setting);
// "Video", "Image", "Gif", "Pdf".
std::string_view media_type_presets_suffix(common::MediaType type);

// The four processing settings of one saved preset, assembled from its four rows.
struct ReusableMediaPresetsSettings {
  common::OutputFileDirectoryParams output_directory;
  common::OutputFileNameParams output_file_name;
  common::InputFileBehaviourParams input_file_behaviour;
  bool enable_copy_fs_metadata = false;
  bool operator==(const ReusableMediaPresetsSettings&) const = default;
};

// Sets each orderIndex to the item's position: 0, 1, 2, ...
void media_presets_renumber_items(std::vector<StoredReusableMediaPresetsItem>& items);
// Sorted by orderIndex, then displayName, then id (byte-wise, stable), then renumbered.
void media_presets_sort_renumber(std::vector<StoredReusableMediaPresetsItem>& items);

class PresetRows {
 public:
  PresetRows(service::kv_store::KvTable table, std::string default_name_pattern);
  const service::kv_store::KvTable& table() const { return table_; }
  const std::string& default_name_pattern() const { return default_pattern_; }
  service::sql::AsyncMutex& list_lock() const { return *lock_; }

 private:
  service::kv_store::KvTable table_;
  std::string default_pattern_;
  std::shared_ptr<service::sql::AsyncMutex> lock_;
};

template <class T>
using Task = boost::asio::awaitable<Result<T>>;

// The list, sorted; absent is "media-presets-items-missing".
Task<std::vector<StoredReusableMediaPresetsItem>> media_presets_get_items(PresetRows rows);
// The list, sorted, as the store's start-up reads it: absent is an empty list.
Task<std::vector<StoredReusableMediaPresetsItem>> media_presets_get_items_or_empty(PresetRows rows);
// "store-media-presets-items-update-error".
Task<void> media_presets_set_items(PresetRows rows,
                                   std::vector<StoredReusableMediaPresetsItem> items);
// Reads the list (absent: empty), lets `change` edit it and writes it back, all under the lock.
Task<std::vector<StoredReusableMediaPresetsItem>> media_presets_update_items(
    PresetRows rows, std::function<void(std::vector<StoredReusableMediaPresetsItem>&)> change);
// The list's element of exactly that id, or none.
Task<std::optional<StoredReusableMediaPresetsItem>> media_presets_find_item(PresetRows rows,
                                                                            std::string id);
// The list's element of that id, or "media-presets-item-missing".
Task<StoredReusableMediaPresetsItem> media_presets_require_item(PresetRows rows, std::string id);

// Absent: "media-presets-selected-id-missing"; an id the list lacks: "media-presets-item-missing".
Task<std::string> media_presets_get_selected_reusable_id(PresetRows rows);
Task<void> media_presets_set_selected_reusable_id(PresetRows rows, std::string id);
// Absent: none. An id the list lacks is deleted and reads as none.
Task<std::optional<std::string>> media_presets_get_popover_reusable_id(PresetRows rows);
// None deletes the row; an id must be in the list.
Task<void> media_presets_set_popover_reusable_id(PresetRows rows, std::optional<std::string> id);

// The processing settings of a listed preset; absent rows read as "sameAsInput", "buildFromPattern"
// with the default pattern, "keep" and false.
Task<common::OutputFileDirectoryParams> media_presets_get_item_output_directory(PresetRows rows,
                                                                                std::string id);
Task<common::OutputFileNameParams> media_presets_get_item_output_file_name(PresetRows rows,
                                                                           std::string id);
Task<common::InputFileBehaviourParams> media_presets_get_item_input_file_behaviour(PresetRows rows,
                                                                                   std::string id);
Task<bool> media_presets_get_item_enable_copy_fs_metadata(PresetRows rows, std::string id);
// The four reads above in that order; the first failure ends it.
Task<ReusableMediaPresetsSettings> media_presets_get_item_processing_settings(PresetRows rows,
                                                                              std::string id);
// The same for an id just found in the list, which is not read again.
Task<ReusableMediaPresetsSettings> media_presets_get_listed_item_processing_settings(
    PresetRows rows, std::string id);

// The selected id as `media_presets_get_selected_reusable_id` reads it and, in the same statement,
// its processing settings as the read above answers them. The settings' failure is held apart,
// so that a caller with a read of its own in between still answers that one's failure first.
struct SelectedIdAndSettings {
  std::string id;
  Result<ReusableMediaPresetsSettings> settings;
};
Task<SelectedIdAndSettings> media_presets_get_selected_id_and_settings(PresetRows rows);

// Each under its write key ("store-media-presets-output-directory-update-error", ...).
Task<void> media_presets_set_item_output_directory(PresetRows rows, std::string id,
                                                   common::OutputFileDirectoryParams value);
Task<void> media_presets_set_item_output_file_name(PresetRows rows, std::string id,
                                                   common::OutputFileNameParams value);
Task<void> media_presets_set_item_input_file_behaviour(PresetRows rows, std::string id,
                                                       common::InputFileBehaviourParams value);
Task<void> media_presets_set_item_enable_copy_fs_metadata(PresetRows rows, std::string id,
                                                          bool value);
// The four processing settings at their defaults (creation, reset).
Task<void> media_presets_init_item_settings(PresetRows rows, std::string id);

// The stored media-type presets object of a listed preset, as stored (absent: none); the
// normalising read against the predefined presets is storage.h's.
Task<std::optional<nlohmann::json>> media_presets_get_item_presets_row(PresetRows rows,
                                                                       std::string id,
                                                                       common::MediaType type);
// "store-media-presets-reusable-update-error".
Task<void> media_presets_set_item_presets(PresetRows rows, std::string id, common::MediaType type,
                                          nlohmann::json value);

}  // namespace tw::features::mediapresets
