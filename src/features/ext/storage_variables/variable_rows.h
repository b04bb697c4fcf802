// The stored rows of extension variables in the "extensions_variables" table, and the one write
// that keeps two extension/variable pairs from sharing a row.
//
// A row's key is the extension name, "-" and the variable name, joined without escaping (the
// stored form, which rows already written rely on); its value is a `VariableEntity`. Because two
// pairs can join to one key ("a-b" + "c" and "a" + "b-c"), a write is refused when the row under
// its key names another pair: the check and the write run under the rows' own lock, which every
// copy shares, so no other write of this store slips between them.
//
//   VariableRows rows(TW_TRY(kv_store_table_new(db, "extensions_variables")));
//   co_await ext_variables_write_row(rows, {"ffmpeg", "preset", VariableEntityString{"fast"}});
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/ext/storage_variables/variable_entity.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/async_once_cell.h"
#include "utils/error.h"

namespace tw::features::ext::storage_variables {

// extension name + "-" + variable name.
std::string ext_variables_key(std::string_view extension_name, std::string_view variable_name);

class VariableRows {
 public:
  explicit VariableRows(service::kv_store::KvTable table);
  const service::kv_store::KvTable& table() const { return table_; }
  service::sql::AsyncMutex& lock() const { return *lock_; }

 private:
  service::kv_store::KvTable table_;
  std::shared_ptr<service::sql::AsyncMutex> lock_;
};

// Upserts the row under the entity's key; "store-cli-extensions-variable-key-collision key={key}"
// when the stored row there belongs to another extension/variable pair. A stored row that does
// not read is replaced: it names no pair that could be lost.
boost::asio::awaitable<Result<void>> ext_variables_write_row(VariableRows rows,
                                                             VariableEntity entity);

}  // namespace tw::features::ext::storage_variables
