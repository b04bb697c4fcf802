/*
 * Keeps settings for watched folders, and the list of files handed over, as rows of one key-value
 * table. A folder's row holds only what differs from the baseline, which is the processing
 * settings and presets currently selected in the presets store. Reads therefore fetch the baseline
 * and let a row override it, or merge a preset row into it, while writes compare with the baseline
 * and delete the row when nothing differs. Keys are built from the folder's prefix plus a suffix
 * or media type, and a reset uses that prefix to find the rows to delete. The handed-over list
 * sits under a fixed key of its own as one JSON array, replaced whole at each write.
 */
#include "features/watchdirectories/storage.h"

#include "features/mediapresets/file_settings.h"
#include "features/watchdirectories/presets_diff.h"
#include "features/watchdirectories/watch_directory_keys.h"

namespace tw::features::watchdirectories::storage {
namespace kv = service::kv_store;
using common::CurrentFileParams;
using common::MediaType;
using Json = nlohmann::json;

namespace {

// One of the four file settings: its row suffix, its member of the baseline and the keys its read
// failure gets (the copy switch has no inner one).
template <class T>
struct Field {
  std::string_view suffix;
  // Pointer to member, so the one get_field and set_field pair can pick its value out of any
  // baseline.
  std::optional<T> CurrentFileParams::*member;
  const char* read_key;
  // True when a failed row read also gets kGetDirectoryJsonKey, added before read_key.
  bool json_key;
};

constexpr Field<common::OutputFileDirectoryParams> kOutputDirectory{
    kOutputDirectorySuffix, &CurrentFileParams::output_directory, kGetOutputDirectoryKey, true};
constexpr Field<common::OutputFileNameParams> kOutputFileName{
    kOutputFileNameSuffix, &CurrentFileParams::output_file_name, kGetOutputFileNameKey, true};
constexpr Field<common::InputFileBehaviourParams> kInputFileBehaviour{
    kInputFileBehaviourSuffix, &CurrentFileParams::input_file_behaviour, kGetInputFileBehaviourKey,
    true};
constexpr Field<bool> kEnableCopyFsMetadata{kEnableCopyFsMetadataSuffix,
                                            &CurrentFileParams::enable_copy_fs_metadata,
                                            kGetEnableCopyFsMetadataKey, false};

// The saved presets' reader fills every member; an unset one would be the type's first choice.
template <class T>
T baseline_value(const CurrentFileParams& baseline, const Field<T>& field) {
  return (baseline.*field.member).value_or(T{});
}

// The baseline is read first, even when a row exists, so a failing presets store fails the read of
// an overridden setting too. A stored row wins over the baseline.
template <class T>
Task<T> get_field(Storage store, std::string directory, Field<T> field) {
  TW_CO_ASSIGN_OR_RETURN(auto baseline, co_await get_baseline_file_params(store));
  auto key = directory_value_key(directory_key_prefix(directory), field.suffix);
  auto row = co_await kv::kv_store_get<T>(store.table(), std::move(key));
  if (!row) {
    Error error = std::move(row).error();
    if (field.json_key) error.context(kGetDirectoryJsonKey);
    co_return fail(std::move(error).context(field.read_key));
  }
  // The outer layer is the read's success, the inner one whether the row exists. An absent row is
  // no error: the folder follows the baseline.
  if (*row) co_return std::move(**row);
  co_return baseline_value(baseline, field);
}

// Deleting instead of storing an equal value keeps the folder following the baseline when that
// changes later. `text` is ignored in that case.
Task<void> write_or_delete(Storage store, std::string key, bool same_as_baseline,
                           std::string text) {
  if (same_as_baseline) {
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(store.table(), std::move(key)),
                          kDeleteDirectoryValueKey);
  } else {
    TW_CO_RETURN_IF_ERROR(
        co_await kv::kv_store_set_text(store.table(), std::move(key), std::move(text)),
        kSetDirectoryValueKey);
  }
  co_return Result<void>();
}

template <class T>
Task<void> set_field(Storage store, std::string directory, T value, Field<T> field) {
  TW_CO_ASSIGN_OR_RETURN(auto baseline, co_await get_baseline_file_params(store));
  // Compared with the baseline of this moment only. With a baseline of false, setting true stores
  // a row; if the baseline then becomes true the row stays, and the folder keeps true when the
  // baseline goes back to false. Setting false while the baseline is false deletes the row.
  const bool same = baseline_value(baseline, field) == value;
  co_return co_await write_or_delete(
      std::move(store), directory_value_key(directory_key_prefix(directory), field.suffix), same,
      wire::write_json(value));
}

}  // namespace

Result<Storage> watch_directories_store_new(const service::kv_store::KvDatabase& database,
                                            std::string table_name, mediapresets::Storage presets) {
  auto table = service::kv_store::kv_store_table_new(database, std::move(table_name));
  if (!table) return fail(std::move(table).error().context(kStoreInitKey));
  return Storage(std::move(presets), std::move(*table));
}

Task<void> init_table(Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_create_table(store.table()), kInitTableKey);
  co_return Result<void>();
}

// Read anew at every call, nothing is cached here, so a newly selected preset takes effect at the
// next read.
Task<CurrentFileParams> get_baseline_file_params(Storage store) {
  TW_CO_ASSIGN_OR_RETURN(
      auto baseline,
      co_await mediapresets::media_presets_get_selected_processing_settings(store.presets()),
      kGetBaselineKey);
  co_return baseline;
}

Task<common::OutputFileDirectoryParams> get_output_directory(Storage store, std::string directory) {
  // Not a coroutine itself: it returns get_field's task, whose frame owns the store, directory and
  // field because they are taken by value.
  return get_field(std::move(store), std::move(directory), kOutputDirectory);
}

Task<common::OutputFileNameParams> get_output_file_name(Storage store, std::string directory) {
  return get_field(std::move(store), std::move(directory), kOutputFileName);
}

Task<common::InputFileBehaviourParams> get_input_file_behaviour(Storage store,
                                                                std::string directory) {
  return get_field(std::move(store), std::move(directory), kInputFileBehaviour);
}

Task<bool> get_enable_copy_fs_metadata(Storage store, std::string directory) {
  return get_field(std::move(store), std::move(directory), kEnableCopyFsMetadata);
}

// All four members are set on success, which has_directory_settings relies on. The reads run one
// after another, each with its own baseline read, and the first failure ends the call without a
// partial result.
Task<CurrentFileParams> get_directory_file_params(Storage store, std::string directory) {
  CurrentFileParams params;
  TW_CO_ASSIGN_OR_RETURN(params.output_directory, co_await get_output_directory(store, directory));
  TW_CO_ASSIGN_OR_RETURN(params.output_file_name, co_await get_output_file_name(store, directory));
  TW_CO_ASSIGN_OR_RETURN(params.input_file_behaviour,
                         co_await get_input_file_behaviour(store, directory));
  TW_CO_ASSIGN_OR_RETURN(params.enable_copy_fs_metadata,
                         co_await get_enable_copy_fs_metadata(store, directory));
  co_return params;
}

// The row holds a difference, not whole presets, so it means something only when merged into the
// selected preset of the same media type.
Task<Json> get_directory_media_presets(Storage store, std::string directory, MediaType type) {
  TW_CO_ASSIGN_OR_RETURN(
      auto baseline,
      co_await mediapresets::media_presets_get_selected_reusable_preset(store.presets(), type));
  auto key = directory_media_presets_key(directory_key_prefix(directory), type);
  TW_CO_ASSIGN_OR_RETURN(auto row, co_await kv::kv_store_get<Json>(store.table(), std::move(key)),
                         kGetDirectoryJsonKey);
  if (!row) co_return baseline;
  co_return media_presets_merge(std::move(baseline), *row);
}

// Compares effective values rather than looking for rows, so a row that has come to equal the
// baseline does not count as a setting. The first difference ends the search.
Task<bool> has_directory_settings(Storage store, std::string directory,
                                  std::optional<MediaType> type) {
  TW_CO_ASSIGN_OR_RETURN(auto baseline, co_await get_baseline_file_params(store));
  TW_CO_ASSIGN_OR_RETURN(auto effective, co_await get_directory_file_params(store, directory));
  // Dereferenced without a check because get_directory_file_params has assigned every one of these
  // members.
  if (baseline_value(baseline, kOutputDirectory) != *effective.output_directory ||
      baseline_value(baseline, kOutputFileName) != *effective.output_file_name ||
      baseline_value(baseline, kInputFileBehaviour) != *effective.input_file_behaviour ||
      baseline_value(baseline, kEnableCopyFsMetadata) != *effective.enable_copy_fs_metadata)
    co_return true;
  std::vector<MediaType> types;
  if (type) {
    types.push_back(*type);
  } else {
    // Without a type, one differing media type is enough for a true answer.
    types.assign(common::kAllMediaTypes.begin(), common::kAllMediaTypes.end());
  }
  for (const MediaType t : types) {
    TW_CO_ASSIGN_OR_RETURN(
        auto preset,
        co_await mediapresets::media_presets_get_selected_reusable_preset(store.presets(), t));
    TW_CO_ASSIGN_OR_RETURN(auto merged, co_await get_directory_media_presets(store, directory, t));
    if (!json_values_equal(preset, merged)) co_return true;
  }
  co_return false;
}

Task<void> set_output_directory(Storage store, std::string directory,
                                common::OutputFileDirectoryParams value) {
  return set_field(std::move(store), std::move(directory), std::move(value), kOutputDirectory);
}

Task<void> set_output_file_name(Storage store, std::string directory,
                                common::OutputFileNameParams value) {
  return set_field(std::move(store), std::move(directory), std::move(value), kOutputFileName);
}

Task<void> set_input_file_behaviour(Storage store, std::string directory,
                                    common::InputFileBehaviourParams value) {
  return set_field(std::move(store), std::move(directory), std::move(value), kInputFileBehaviour);
}

Task<void> set_enable_copy_fs_metadata(Storage store, std::string directory, bool value) {
  return set_field(std::move(store), std::move(directory), value, kEnableCopyFsMetadata);
}

Task<void> set_directory_media_presets(Storage store, std::string directory, MediaType type,
                                       Json presets) {
  TW_CO_ASSIGN_OR_RETURN(
      auto baseline,
      co_await mediapresets::media_presets_get_selected_reusable_preset(store.presets(), type));
  TW_CO_ASSIGN_OR_RETURN(auto difference, media_presets_difference(baseline, presets),
                         kSetPresetsDiffKey);
  // An empty difference means the presets equal the selected one, so the row is deleted.
  const bool empty = difference.empty();
  // The replace handler substitutes invalid UTF-8 in a string, where the default one would throw
  // out of the coroutine.
  co_return co_await write_or_delete(
      std::move(store), directory_media_presets_key(directory_key_prefix(directory), type), empty,
      difference.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Rows are deleted one by one from a list read beforehand. A failure part way leaves the earlier
// ones deleted; calling again handles those that remain.
Task<void> reset_directory_settings(Storage store, std::string directory) {
  const std::string prefix = directory_key_prefix(directory);
  TW_CO_ASSIGN_OR_RETURN(auto entries, co_await kv::kv_store_entries(store.table()));
  for (auto& [key, value] : entries) {
    if (!is_directory_row_key(key, prefix)) continue;
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(store.table(), std::move(key)));
  }
  co_return Result<void>();
}

Task<std::vector<HandedOverRecord>> get_handed_over(Storage store) {
  TW_CO_ASSIGN_OR_RETURN(const auto text,
                         co_await kv::kv_store_get_text(store.table(), kHandedOverRowKey),
                         kGetHandedOverKey);
  std::vector<HandedOverRecord> records;
  if (!text) co_return records;
  // With exceptions turned off, malformed text gives a discarded value, which is not an array and
  // so ends in the error below.
  const auto json = Json::parse(*text, nullptr, false);
  if (!json.is_array())
    co_return fail(Error("watch-directories-handed-over-not-an-array").context(kGetHandedOverKey));
  for (const auto& entry : json) {
    // A bad entry is skipped alone and the rest are still read. `contains` must come before the
    // index, since indexing a const object with a missing key is undefined.
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
    HandedOverRecord record{.path = entry["path"].get<std::string>()};
    // A missing id stays empty, as it does for a record written before the hand-over answered.
    if (entry.contains("fileId") && entry["fileId"].is_string())
      record.file_id = entry["fileId"].get<std::string>();
    // Device and inode count only together. A parsed 12 is unsigned, but -1 or 12.0 is not and
    // leaves the identity unset; the resume then takes the record only if the file's fingerprint
    // has no identity either. A missing birth reads as 0.
    if (entry.contains("device") && entry["device"].is_number_unsigned() &&
        entry.contains("inode") && entry["inode"].is_number_unsigned())
      record.identity =
          FileIdentity{entry["device"].get<std::uint64_t>(), entry["inode"].get<std::uint64_t>(),
                       entry.value("birth", std::uint64_t{0})};
    records.push_back(std::move(record));
  }
  co_return records;
}

// Replaces the whole list, so the caller passes every record still to be kept. persist_handed_over
// calls it under the persist lock to keep snapshots in order.
Task<void> set_handed_over(Storage store, std::vector<HandedOverRecord> records) {
  // No row and an empty list read back the same in get_handed_over.
  if (records.empty()) {
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(store.table(), kHandedOverRowKey),
                          kSetHandedOverKey);
    co_return Result<void>();
  }
  Json rows = Json::array();
  for (auto& record : records) {
    Json row{{"path", std::move(record.path)}, {"fileId", std::move(record.file_id)}};
    // These names and the order of the three values must match how get_handed_over rebuilds the
    // identity.
    if (record.identity) {
      row["device"] = record.identity->volume_serial_number;
      row["inode"] = record.identity->file_index;
      row["birth"] = record.identity->birth;
    }
    rows.push_back(std::move(row));
  }
  // This dump throws on a string that is not UTF-8, so paths must be valid before they get here;
  // the settle pass and the resume both check is_valid_utf8 before handing a file over.
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set_text(store.table(), kHandedOverRowKey, rows.dump()),
      kSetHandedOverKey);
  co_return Result<void>();
}

}  // namespace tw::features::watchdirectories::storage
