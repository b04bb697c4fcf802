#include "features/watchdirectories/storage.h"

namespace tw::features::watchdirectories::storage {

Result<Storage> watch_directories_store_new(const service::kv_store::KvDatabase& database,
                                            std::string table_name, mediapresets::Storage presets) {
  auto table = service::kv_store::kv_store_table_new(database, std::move(table_name));
  if (!table) return fail(std::move(table).error().context(kStoreInitKey));
  return Storage(std::move(presets), std::move(*table));
}

}  // namespace tw::features::watchdirectories::storage
