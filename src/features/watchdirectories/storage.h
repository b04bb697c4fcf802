// The watch-folder store: the key-value table of the watched folders' settings (keys of
// watch_directory_keys.h), with a copy of the saved presets store whose presets a folder names.
//
// A `Storage` is a handle: copies share the table and the presets store's shared parts. The setup
// hook builds it once and registers it; the watch-folder commands and handler take copies. Its
// reads and writes come with the watch-folder feature.
//
//   auto store = TW_TRY(watch_directories_store_new(
//       db, cfg.store.watch_directories_settings_table_name, presets));
#pragma once

#include "features/mediapresets/storage.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

#include <string>

namespace tw::features::watchdirectories::storage {

inline constexpr char kStoreInitKey[] = "store-init-watch-directories-settings";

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

}  // namespace tw::features::watchdirectories::storage
