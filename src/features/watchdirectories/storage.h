// The watch-folder store: each watched folder's own settings, kept as overrides of the selected
// saved preset in a key-value table of their own (keys of watch_directory_keys.h). A folder stores
// only what differs from that preset: its four file settings and, per media type, the members of
// the preset object that differ. Every value it does not store follows the saved preset, also
// after the user edits it or selects another one; writing the preset's own value removes the
// override. Rows are not revisited when the preset changes, so a row may come to equal it and
// then has no effect. Nothing is cached and there is no lock: each row read or write is one
// statement, and a read of several rows may see a concurrent write in part.
//
// Every read, write and test reads the selected saved preset first and fails with it
// ("watch-directories-get-baseline-file-params" for the file settings, the presets read's own
// failure for presets), also for a folder that overrides everything; nothing is written then.
// A row that no longer reads as its type fails that field's reads until it is written again.
// Folder texts are used exactly as given.
//
// A `Storage` is a handle: copies share the table and the presets store's shared parts. The setup
// hook builds it once and registers it; the watch-folder commands and the settle pass take copies.
//
//   auto store = TW_TRY(watch_directories_store_new(
//       db, cfg.store.watch_directories_settings_table_name, presets));
//   co_await set_output_directory(store, "/w/in", OutputFileDirectoryParams::Custom{"/w/out"});
//   co_await has_directory_settings(store, "/w/in", std::nullopt);   // true
#pragma once

#include "features/common/current_file_params.h"
#include "features/common/media_type.h"
#include "features/mediapresets/storage.h"
#include "features/watchdirectories/scan.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace tw::features::watchdirectories::storage {

inline constexpr char kStoreInitKey[] = "store-init-watch-directories-settings";
inline constexpr char kInitTableKey[] = "watch-directories-settings-store-init-table";
inline constexpr char kGetBaselineKey[] = "watch-directories-get-baseline-file-params";
inline constexpr char kGetDirectoryJsonKey[] = "watch-directories-get-directory-json";
inline constexpr char kGetOutputDirectoryKey[] = "watch-directories-get-output-directory";
inline constexpr char kGetOutputFileNameKey[] = "watch-directories-get-output-file-name";
inline constexpr char kGetInputFileBehaviourKey[] = "watch-directories-get-input-file-behaviour";
inline constexpr char kGetEnableCopyFsMetadataKey[] =
    "watch-directories-get-enable-copy-fs-metadata";
inline constexpr char kSetDirectoryValueKey[] = "watch-directories-set-directory-value";
inline constexpr char kDeleteDirectoryValueKey[] = "watch-directories-delete-directory-value";
inline constexpr char kSetPresetsDiffKey[] = "watch-directories-set-presets-diff";
inline constexpr char kHandedOverRowKey[] = "watch_directories_handed_over";
inline constexpr char kGetHandedOverKey[] = "watch-directories-get-handed-over";
inline constexpr char kSetHandedOverKey[] = "watch-directories-set-handed-over";

template <class T>
using Task = boost::asio::awaitable<Result<T>>;

class Storage {
 public:
  Storage(mediapresets::Storage presets, service::kv_store::KvTable table)
      : presets_(std::move(presets)), table_(std::move(table)) {}

  const mediapresets::Storage& presets() const { return presets_; }
  const service::kv_store::KvTable& table() const { return table_; }

 private:
  mediapresets::Storage presets_;
  service::kv_store::KvTable table_;
};

// Checks the table name ("store-init-watch-directories-settings" over the key-value store's
// refusal); touches nothing on disk.
Result<Storage> watch_directories_store_new(const service::kv_store::KvDatabase& database,
                                            std::string table_name, mediapresets::Storage presets);

// Creates the table when it does not exist.
Task<void> init_table(Storage store);

// The selected saved preset's four file settings.
Task<common::CurrentFileParams> get_baseline_file_params(Storage store);

// The folder's value of each field, or the saved preset's. A row that does not read fails with
// "watch-directories-get-directory-json" inside the field's own key (the copy switch: its own
// key only).
Task<common::OutputFileDirectoryParams> get_output_directory(Storage store, std::string directory);
Task<common::OutputFileNameParams> get_output_file_name(Storage store, std::string directory);
Task<common::InputFileBehaviourParams> get_input_file_behaviour(Storage store,
                                                                std::string directory);
Task<bool> get_enable_copy_fs_metadata(Storage store, std::string directory);
// The four above in that order, every member set; the first failure unchanged.
Task<common::CurrentFileParams> get_directory_file_params(Storage store, std::string directory);
// The saved preset's object with the folder's difference merged in.
Task<nlohmann::json> get_directory_media_presets(Storage store, std::string directory,
                                                 common::MediaType type);
// Whether any effective value differs from the saved preset's: the four file settings, then the
// presets of `type`, or of all four types without one.
Task<bool> has_directory_settings(Storage store, std::string directory,
                                  std::optional<common::MediaType> type);

// The saved preset's own value deletes the row ("watch-directories-delete-directory-value"),
// another value is stored ("watch-directories-set-directory-value").
Task<void> set_output_directory(Storage store, std::string directory,
                                common::OutputFileDirectoryParams value);
Task<void> set_output_file_name(Storage store, std::string directory,
                                common::OutputFileNameParams value);
Task<void> set_input_file_behaviour(Storage store, std::string directory,
                                    common::InputFileBehaviourParams value);
Task<void> set_enable_copy_fs_metadata(Storage store, std::string directory, bool value);
// Stores the members of `presets` that differ from the saved preset's object, or deletes the row
// when none does; both must be objects ("watch-directories-set-presets-diff").
Task<void> set_directory_media_presets(Storage store, std::string directory, common::MediaType type,
                                       nlohmann::json presets);

// A watched file handed over and not done: its path, the identity it had and its media file's id
// (empty while the hand-over has not answered).
struct HandedOverRecord {
  std::string path;
  std::optional<FileIdentity> identity;
  std::string file_id;
  friend bool operator==(const HandedOverRecord&, const HandedOverRecord&) = default;
};

// One row ("watch_directories_handed_over") holds them all, a JSON array; no row reads as none.
// It lies outside every folder's prefix, so no folder's reset touches it.
Task<std::vector<HandedOverRecord>> get_handed_over(Storage store);
// None deletes the row.
Task<void> set_handed_over(Storage store, std::vector<HandedOverRecord> records);

// Deletes the folder's rows one at a time, in the order listed; the first failure stops it with
// the later rows left. Lists every row of the table, so a row anywhere that is not JSON fails
// it. Needs no saved preset.
Task<void> reset_directory_settings(Storage store, std::string directory);

}  // namespace tw::features::watchdirectories::storage
