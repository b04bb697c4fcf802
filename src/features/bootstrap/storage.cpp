#include "features/bootstrap/storage.h"

#include "features/bootstrap/bootstrapper.h"

namespace tw::features::bootstrap {
namespace kv = service::kv_store;

Result<Storage> bootstrap_store_new(const kv::KvDatabase& database, std::string table_name) {
  auto table = kv::kv_store_table_new(database, std::move(table_name));
  if (!table) return fail(std::move(table).error().context("bootstrapper-store-init"));
  return Storage(std::move(*table));
}

boost::asio::awaitable<Result<void>> bootstrap_store_init_table(Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_create_table(store.table()),
                        "bootstrapper-store-init-table");
  co_return Result<void>();
}

boost::asio::awaitable<Result<bool>> bootstrap_store_get_cached_validation_success(Storage store) {
  TW_CO_ASSIGN_OR_RETURN(auto stored,
                         co_await kv::kv_store_get<bool>(store.table(), kValidationResultCachedKey),
                         "bootstrapper-store-get-cached-validation-success");
  co_return stored.value_or(false);
}

boost::asio::awaitable<void> bootstrap_store_set_cached_validation_success(
    Bootstrapper bootstrapper, bool value) {
  auto written = co_await kv::kv_store_set<bool>(bootstrapper.store().table(),
                                                 kValidationResultCachedKey, value);
  if (written) co_return;
  bootstrap_report_stage_error(
      bootstrapper,
      std::move(written).error().context("bootstrapper-store-set-cached-validation-success"),
      {{"stage", "cache_validation_success"}, {"success", value}});
}

}  // namespace tw::features::bootstrap
