// The localisation's table of the key-value database (named by the configuration's
// `l10n_table_name`), where the translation documents fetched from the content server are kept.
// A `L10nStorage` is a handle: copies share the database.
//
//   auto storage = TW_TRY(l10n_storage_new(db, config.store.l10n_table_name));
//   TW_CO_RETURN_IF_ERROR(co_await l10n_storage_init_table(storage), "l10n-store-init-table");
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

namespace tw::features::l10n {

inline constexpr char kStoreInitKey[] = "l10n-store-init";

class L10nStorage {
 public:
  explicit L10nStorage(service::kv_store::KvTable table) : table_(std::move(table)) {}
  const service::kv_store::KvTable& table() const { return table_; }

 private:
  service::kv_store::KvTable table_;
};

// Checks the table name; a name the key-value store refuses fails with "l10n-store-init" over its
// error. Touches nothing on disk.
Result<L10nStorage> l10n_storage_new(const service::kv_store::KvDatabase& database,
                                     std::string table_name);

// Creates the table when it does not exist; the store's failure unchanged.
boost::asio::awaitable<Result<void>> l10n_storage_init_table(L10nStorage storage);

}  // namespace tw::features::l10n
