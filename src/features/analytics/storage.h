// The analytics store: the key-value table in which the analytics client keeps the device id and
// its client-side state, with a copy of the manifest store whose filters the client reads.
//
// A `Storage` is a handle: copies share the table, the manifest store's shared parts and the device
// id once it is known. The setup hook builds it once; the analytics client holds a copy.
//
//   auto store = TW_TRY(analytics_store_new(db, cfg.store.analytics_table_name, manifest));
//   auto id = co_await analytics_store_get_device_id(store);   // "device_id_" and 48 characters
#pragma once

#include <boost/asio/awaitable.hpp>

#include "features/remote_config_manifest/about_config.h"
#include "features/remote_config_manifest/storage.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/async_once_cell.h"
#include "utils/error.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tw::features::analytics::storage {

inline constexpr char kStoreInitKey[] = "analytics-store-init";
inline constexpr char kStoreInitTableKey[] = "analytics-store-init-table";

inline constexpr char kDeviceIdKey[] = "device_id";

// The device id as far as this process knows it, and the lock under which the first one is made:
// the first events after an installation share one id instead of each storing its own.
struct DeviceIdMemo {
  service::sql::AsyncMutex creation;
  std::mutex mutex;
  std::optional<std::string> id;
};

class Storage {
 public:
  Storage(remote_config_manifest::storage::Storage manifest, service::kv_store::KvTable table)
      : manifest_(std::move(manifest)),
        table_(std::move(table)),
        device_id_(std::make_shared<DeviceIdMemo>()) {}

  const remote_config_manifest::storage::Storage& manifest() const { return manifest_; }
  const service::kv_store::KvTable& table() const { return table_; }
  DeviceIdMemo& device_id_memo() const { return *device_id_; }

 private:
  remote_config_manifest::storage::Storage manifest_;
  service::kv_store::KvTable table_;
  std::shared_ptr<DeviceIdMemo> device_id_;
};

// Checks the table name ("analytics-store-init" over the key-value store's refusal); touches
// nothing on disk.
Result<Storage> analytics_store_new(const service::kv_store::KvDatabase& database,
                                    std::string table_name,
                                    remote_config_manifest::storage::Storage manifest);

// Creates the table when it does not exist; "analytics-store-init-table" over the store's failure.
boost::asio::awaitable<Result<void>> analytics_store_init_table(Storage store);
// The analytics feature's step of the start-up: the table, and nothing else.
boost::asio::awaitable<Result<void>> analytics_feature_init(Storage store);

// The stored device id (a JSON string of any form), or a new one, stored, when none can be read:
// "device_id_" and 48 letters and digits. Never fails; a failed write keeps nothing, so the next
// call tries again.
boost::asio::awaitable<Result<std::string>> analytics_store_get_device_id(Storage store);
boost::asio::awaitable<Result<void>> analytics_store_set_device_id(Storage store, std::string id);
// The stored manifest's client filters.
boost::asio::awaitable<Result<remote_config_manifest::ClientFiltersConfig>>
analytics_store_get_client_filters(Storage store);

}  // namespace tw::features::analytics::storage
