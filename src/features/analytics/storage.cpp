/*
 * Opens the analytics table and serves the device id and the manifest's client filters from it. A
 * device id lookup tries the memo shared by the handle's copies, then the table row, and only then
 * makes a new id. Setting an id writes the row before the memo.
 */
#include "features/analytics/storage.h"

#include "features/remote_config_manifest/manifest_store.h"
#include "utils/random.h"

namespace tw::features::analytics::storage {

Result<Storage> analytics_store_new(const service::kv_store::KvDatabase& database,
                                    std::string table_name,
                                    remote_config_manifest::storage::Storage manifest) {
  auto table = service::kv_store::kv_store_table_new(database, std::move(table_name));
  if (!table) return fail(std::move(table).error().context(kStoreInitKey));
  return Storage(std::move(manifest), std::move(*table));
}

boost::asio::awaitable<Result<void>> analytics_store_init_table(Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await service::kv_store::kv_store_create_table(store.table()),
                        kStoreInitTableKey);
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> analytics_feature_init(Storage store) {
  co_return co_await analytics_store_init_table(std::move(store));
}

namespace {

// Returns a copy taken under the mutex, so no reference to the guarded id outlives the lock.
std::optional<std::string> remembered(DeviceIdMemo& memo) {
  std::lock_guard lock(memo.mutex);
  return memo.id;
}

void remember(DeviceIdMemo& memo, std::string id) {
  std::lock_guard lock(memo.mutex);
  memo.id = std::move(id);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> analytics_store_get_device_id(Storage store) {
  DeviceIdMemo& memo = store.device_id_memo();
  if (auto known = remembered(memo)) co_return *known;
  // Held across the read and the write below, so one caller at a time can create an id.
  // analytics_store_set_device_id does not take this lock, which is why it can be called while it
  // is held.
  auto creation = co_await memo.creation.lock();
  // Another caller may have finished while this one waited. Of 40 simultaneous first calls, one
  // stores an id and the others return it here.
  if (auto known = remembered(memo)) co_return *known;
  auto stored = co_await service::kv_store::kv_store_get<std::string>(store.table(), kDeviceIdKey);
  // A failed read and an absent row both fall through to a new id, which then overwrites whatever
  // the row held.
  if (stored && *stored) {
    remember(memo, **stored);
    co_return std::move(**stored);
  }
  std::string id = random_id_string("device_id", 48);
  // A failed write is left for the next call, which finds no row and makes its own id.
  auto written = co_await analytics_store_set_device_id(store, id);
  (void)written;
  // Returned even when the write failed; the memo then stays empty.
  co_return id;
}

boost::asio::awaitable<Result<void>> analytics_store_set_device_id(Storage store, std::string id) {
  TW_CO_RETURN_IF_ERROR(
      co_await service::kv_store::kv_store_set<std::string>(store.table(), kDeviceIdKey, id));
  // Reached only after the write succeeded, so the memo never gets ahead of the table.
  remember(store.device_id_memo(), std::move(id));
  co_return Result<void>();
}

boost::asio::awaitable<Result<remote_config_manifest::ClientFiltersConfig>>
analytics_store_get_client_filters(Storage store) {
  TW_CO_ASSIGN_OR_RETURN(
      auto manifest,
      co_await remote_config_manifest::remote_config_manifest_get_shared(store.manifest()));
  co_return manifest->analytics_client_filters;
}

}  // namespace tw::features::analytics::storage
