// The software-update store: the key-value table in which the software update keeps what it
// learnt of the releases, with the application handle.
//
// A `Storage` is a handle: copies share the table. The setup hook builds it once and registers it;
// the update `Handler` holds a copy. Its reads and writes come with the software-update feature.
//
//   auto store = TW_TRY(software_update_store_new(app, db, cfg.store.software_update_table_name));
#pragma once

#include "platform/shell/shell.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

#include <memory>
#include <string>

namespace tw::features::software_update::storage {

inline constexpr char kStoreInitKey[] = "software-update-store-init";

class Storage {
 public:
  Storage(std::weak_ptr<platform::shell::App> app, service::kv_store::KvTable table)
      : app_(std::move(app)), table_(std::move(table)) {}

  // Weak: the App owns this store through its registry.
  const std::weak_ptr<platform::shell::App>& app() const { return app_; }
  const service::kv_store::KvTable& table() const { return table_; }

 private:
  std::weak_ptr<platform::shell::App> app_;
  service::kv_store::KvTable table_;
};

// Checks the table name ("software-update-store-init" over the key-value store's refusal);
// touches nothing on disk.
Result<Storage> software_update_store_new(platform::shell::App& app,
                                          const service::kv_store::KvDatabase& database,
                                          std::string table_name);

}  // namespace tw::features::software_update::storage
