// The analytics store: the key-value table in which the analytics client keeps the device id and
// its client-side state, with a copy of the manifest store whose filters the client reads.
//
// A `Storage` is a handle: copies share the table and the manifest store's shared parts. The setup
// hook builds it once; the analytics client holds a copy. Its reads and writes come with the
// analytics client.
//
//   auto store = TW_TRY(analytics_store_new(db, cfg.store.analytics_table_name, manifest));
#pragma once

#include <boost/asio/awaitable.hpp>

#include "features/remote_config_manifest/storage.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

#include <string>

namespace tw::features::analytics::storage {

inline constexpr char kStoreInitKey[] = "analytics-store-init";
inline constexpr char kStoreInitTableKey[] = "analytics-store-init-table";

class Storage {
 public:
  Storage(remote_config_manifest::storage::Storage manifest, service::kv_store::KvTable table)
      : manifest_(std::move(manifest)), table_(std::move(table)) {}

  const remote_config_manifest::storage::Storage& manifest() const { return manifest_; }
  const service::kv_store::KvTable& table() const { return table_; }

 private:
  remote_config_manifest::storage::Storage manifest_;
  service::kv_store::KvTable table_;
};

// Checks the table name ("analytics-store-init" over the key-value store's refusal); touches
// nothing on disk.
Result<Storage> analytics_store_new(const service::kv_store::KvDatabase& database,
                                    std::string table_name,
                                    remote_config_manifest::storage::Storage manifest);

// Creates the table when it does not exist; "analytics-store-init-table" over the store's failure.
boost::asio::awaitable<Result<void>> analytics_store_init_table(Storage store);

}  // namespace tw::features::analytics::storage
