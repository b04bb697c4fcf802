// The variables store: the user's values of the extensions' external variables, one
// `VariableEntity` row per extension and variable in the table "extensions_variables", keyed by
// extension name, "-" and variable name (variable_rows.h).
//
// Every find and removal reads the whole table and matches rows on the names inside them, never
// on a key prefix, so removing the variables of "video" leaves those of "video-hq". A row that is
// JSON but no `VariableEntity` is skipped by the find and fails every removal (and so every upsert
// and reset) until it is gone. An upsert and a reset first remove the variable's rows, then write
// under the rows' lock; a key that holds another pair's row refuses the write
// ("store-cli-extensions-variable-key-collision key={key}") and keeps that row. Copies share the
// table and the lock.
//
//   Storage vars(TW_TRY(kv_store_table_new(db, "extensions_variables")));
//   TW_CO_RETURN_IF_ERROR(co_await ext_variables_upsert(vars, {"ffmpeg", "preset", value}));
//   auto rows = co_await ext_variables_find_by_extension_id(vars, "ffmpeg", "preset");
#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/storage/extension.h"
#include "features/ext/storage_variables/variable_entity.h"
#include "features/ext/storage_variables/variable_rows.h"
#include "service/kv_store/kv_table.h"
#include "utils/error.h"

namespace tw::features::ext::storage_variables {

inline constexpr char kCreateTableKey[] = "store-init-cli-extensions-variables-table";
inline constexpr char kFindKey[] = "store-cli-extensions-variables-find-by-extension-id-error";
inline constexpr char kUpsertKey[] = "store-cli-extensions-variable-upsert";
inline constexpr char kRemoveByNameKey[] =
    "store-cli-extensions-variables-remove-by-extension-id-and-name-error";
inline constexpr char kRemoveByExtensionKey[] =
    "store-cli-extensions-variables-remove-by-extension-id-error";
inline constexpr char kInsertAllKey[] = "store-cli-extensions-variables-insert-all";

class Storage {
 public:
  explicit Storage(service::kv_store::KvTable table) : rows_(std::move(table)) {}
  const service::kv_store::KvTable& table() const { return rows_.table(); }
  const VariableRows& rows() const { return rows_; }

 private:
  VariableRows rows_;
};

// Creates the table when it does not exist; "store-init-cli-extensions-variables-table" over the
// store's failure.
boost::asio::awaitable<Result<void>> ext_variables_create_table(Storage store);

// Every readable row, in the table's row order.
boost::asio::awaitable<Result<std::vector<VariableEntity>>> ext_variables_find_by_extension_id(
    Storage store);
// The readable rows of one extension's variable (both names equal byte for byte).
boost::asio::awaitable<Result<std::vector<VariableEntity>>> ext_variables_find_by_extension_id(
    Storage store, std::string extension_name, std::string variable_name);

// Removes the variable's rows, then writes the entity ("store-cli-extensions-variable-upsert"
// over a failed or refused write; a failed removal is returned as it is).
boost::asio::awaitable<Result<void>> ext_variables_upsert(Storage store, VariableEntity entity);

// Deletes every row of the one variable; the first row that does not read ends the scan.
boost::asio::awaitable<Result<void>> ext_variables_remove_by_extension_and_name(
    Storage store, std::string extension_name, std::string variable_name);

// Deletes every row of the extension; the first row that does not read ends the scan.
boost::asio::awaitable<Result<void>> ext_variables_remove_by_extension_id(
    Storage store, std::string extension_name);

// Puts each external variable the record declares back to no value (embedded-dependency ones
// have no rows), in the order of its map; the first failure ends it, the variables visited before
// stay reset.
boost::asio::awaitable<Result<void>> ext_variables_insert_all(Storage store,
                                                              storage::Extension extension);

}  // namespace tw::features::ext::storage_variables
