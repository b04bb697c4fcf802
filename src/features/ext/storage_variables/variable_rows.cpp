/*
 * Writes extension variables into a key-value table without letting two pairs overwrite each
 * other: the write builds the joined key, waits for its turn, reads the row under that key, and
 * stores the new one unless the old names another pair.
 */
#include "features/ext/storage_variables/variable_rows.h"

#include <fmt/format.h>

namespace tw::features::ext::storage_variables {
namespace kv = service::kv_store;

std::string ext_variables_key(std::string_view extension_name, std::string_view variable_name) {
  return fmt::format("{}-{}", extension_name, variable_name);
}

// The mutex is created here, so writers exclude one another when they work on copies of one
// object, not on objects constructed separately.
VariableRows::VariableRows(kv::KvTable table)
    : table_(std::move(table)), lock_(std::make_shared<service::sql::AsyncMutex>()) {}

boost::asio::awaitable<Result<void>> ext_variables_write_row(VariableRows rows,
                                                             VariableEntity entity) {
  const std::string key = ext_variables_key(entity.extension_name, entity.variable_name);
  // `turn` lives until the coroutine ends, which keeps the read and the write below under one
  // lock.
  auto turn = co_await rows.lock().lock();
  auto stored = co_await kv::kv_store_get<VariableEntity>(rows.table(), key);
  if (stored && stored->has_value() &&
      ((*stored)->extension_name != entity.extension_name ||
       (*stored)->variable_name != entity.variable_name)) {
    co_return fail(fmt::format("store-cli-extensions-variable-key-collision key={}", key));
  }
  // Any other read error leaves the row's owner unknown, so it is returned before anything is
  // written.
  if (!stored && !stored.error().message().starts_with("kv-store-get-deserialize")) {
    co_return fail(std::move(stored).error());
  }
  co_return co_await kv::kv_store_set(rows.table(), key, entity);
}

}  // namespace tw::features::ext::storage_variables
