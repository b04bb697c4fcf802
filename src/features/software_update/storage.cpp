#include "features/software_update/storage.h"

namespace tw::features::software_update::storage {

Result<Storage> software_update_store_new(platform::shell::App& app,
                                          const service::kv_store::KvDatabase& database,
                                          std::string table_name) {
  auto table = service::kv_store::kv_store_table_new(database, std::move(table_name));
  if (!table) return fail(std::move(table).error().context(kStoreInitKey));
  return Storage(app.weak_from_this(), std::move(*table));
}

}  // namespace tw::features::software_update::storage
