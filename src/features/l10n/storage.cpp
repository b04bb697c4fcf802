#include "features/l10n/storage.h"

namespace tw::features::l10n {

namespace kv = service::kv_store;

Result<L10nStorage> l10n_storage_new(const kv::KvDatabase& database, std::string table_name) {
  auto table = context(kv::kv_store_table_new(database, std::move(table_name)), kStoreInitKey);
  if (!table) return fail(std::move(table).error());
  return L10nStorage(std::move(*table));
}

boost::asio::awaitable<Result<void>> l10n_storage_init_table(L10nStorage storage) {
  co_return co_await kv::kv_store_create_table(storage.table());
}

}  // namespace tw::features::l10n
