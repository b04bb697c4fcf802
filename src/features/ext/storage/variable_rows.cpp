#include "features/ext/storage/variable_rows.h"

#include <fmt/format.h>

namespace tw::features::ext::storage {
namespace kv = service::kv_store;

std::string ext_variable_key(std::string_view extension_name, std::string_view variable_name) {
  return fmt::format("{}-{}", extension_name, variable_name);
}

VariableRows::VariableRows(kv::KvTable table)
    : table_(std::move(table)), lock_(std::make_shared<service::sql::AsyncMutex>()) {}

boost::asio::awaitable<Result<void>> ext_variables_upsert(VariableRows rows,
                                                          VariableEntity entity) {
  const std::string key = ext_variable_key(entity.extension_name, entity.variable_name);
  auto turn = co_await rows.lock().lock();
  auto stored = co_await kv::kv_store_get<VariableEntity>(rows.table(), key);
  if (stored && stored->has_value() &&
      ((*stored)->extension_name != entity.extension_name ||
       (*stored)->variable_name != entity.variable_name)) {
    co_return fail(fmt::format("store-cli-extensions-variable-key-collision key={}", key));
  }
  // A stored row that no longer reads is replaced: it names no pair that could be lost.
  if (!stored && !stored.error().message().starts_with("kv-store-get-deserialize")) {
    co_return fail(std::move(stored).error());
  }
  co_return co_await kv::kv_store_set(rows.table(), key, entity);
}

boost::asio::awaitable<Result<std::vector<VariableEntity>>> ext_variables_values(
    VariableRows rows) {
  TW_CO_ASSIGN_OR_RETURN(const auto values, co_await kv::kv_store_values(rows.table()));
  std::vector<VariableEntity> out;
  for (const auto& v : values) {
    TW_CO_ASSIGN_OR_RETURN(auto entity, wire::read_json<VariableEntity>(v.dump()),
                           "store-cli-extensions-variables-deserialize");
    out.push_back(std::move(entity));
  }

  co_return out;
}

}  // namespace tw::features::ext::storage
