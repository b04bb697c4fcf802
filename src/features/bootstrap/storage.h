// The bootstrap's own key-value table: whether the last run left every tool valid, under
// "KEY_VALIDATION_RESULT_CACHED". A table with no such row reads as false.
//
//   auto store = TW_TRY(bootstrap_store_new(db, cfg.store.bootstrapper_table_name));
//   TW_CO_RETURN_IF_ERROR(co_await bootstrap_store_init_table(store));
//   auto valid = co_await bootstrap_store_get_cached_validation_success(store);  // false at first
//   co_await bootstrap_store_set_cached_validation_success(bootstrapper, true);
#pragma once

#include "service/kv_store/kv_table.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace tw::features::bootstrap {

class Bootstrapper;

inline constexpr char kValidationResultCachedKey[] = "KEY_VALIDATION_RESULT_CACHED";

class Storage {
 public:
  const service::kv_store::KvTable& table() const { return table_; }

 private:
  explicit Storage(service::kv_store::KvTable table) : table_(std::move(table)) {}
  friend Result<Storage> bootstrap_store_new(const service::kv_store::KvDatabase& database,
                                             std::string table_name);

  service::kv_store::KvTable table_;
};

// Checks the table name only ("bootstrapper-store-init" over the key-value store's refusal).
Result<Storage> bootstrap_store_new(const service::kv_store::KvDatabase& database,
                                    std::string table_name);

// "bootstrapper-store-init-table"
boost::asio::awaitable<Result<void>> bootstrap_store_init_table(Storage store);
// "bootstrapper-store-get-cached-validation-success"
boost::asio::awaitable<Result<bool>> bootstrap_store_get_cached_validation_success(Storage store);
// Writes the bootstrapper's stored result; a failed write is reported as a stage failure
// ("cache_validation_success", with the value as `success`) and leaves the previous value.
boost::asio::awaitable<void> bootstrap_store_set_cached_validation_success(
    Bootstrapper bootstrapper, bool value);

}  // namespace tw::features::bootstrap
