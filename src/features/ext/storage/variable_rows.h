// The stored rows of extension variables in the "extensions_variables" table.
//
// A row's key is the extension name, "-" and the variable name, joined without escaping (the
// stored form, which rows already written rely on); its value is a `VariableEntity`:
// {"extensionName":…,"variableName":…,"variableValue":null} or with
// {"type":"String","value":…}. Because two pairs can join to one key ("a-b" + "c" and "a" + "b-c"),
// a write is refused when the row under its key names another pair: the check and the write run
// under the rows' own lock, so no other write of this store slips between them.
//
//   VariableRows rows(TW_TRY(kv_store_table_new(db, "extensions_variables")));
//   co_await ext_variables_upsert(rows, {"ffmpeg", "preset", VariableEntityString{"fast"}});
#pragma once

#include "features/ext/storage/variables.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/async_once_cell.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::features::ext::storage {

// extension name + "-" + variable name.
std::string ext_variable_key(std::string_view extension_name, std::string_view variable_name);

class VariableRows {
 public:
  explicit VariableRows(service::kv_store::KvTable table);
  const service::kv_store::KvTable& table() const { return table_; }
  service::sql::AsyncMutex& lock() const { return *lock_; }

 private:
  service::kv_store::KvTable table_;
  std::shared_ptr<service::sql::AsyncMutex> lock_;
};

// Upserts the row; "store-cli-extensions-variable-key-collision key={key}" when the stored row
// under the key belongs to another extension/variable pair.
boost::asio::awaitable<Result<void>> ext_variables_upsert(VariableRows rows, VariableEntity entity);
// Every stored row; the first that does not read as a VariableEntity fails the call
// ("store-cli-extensions-variables-deserialize").
boost::asio::awaitable<Result<std::vector<VariableEntity>>> ext_variables_values(VariableRows rows);

}  // namespace tw::features::ext::storage
