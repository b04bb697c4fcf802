/*
 * Implements the variables store as coroutines that read the whole table and filter in memory.
 * Both public finds share one helper, and upsert and reset run the per-variable removal before
 * handing a row to ext_variables_write_row. Failures of the table reads and deletes go up without
 * an added key, while unreadable rows in a removal and failed writes get the operation's key.
 * Nothing here undoes earlier steps, so a failure midway leaves the deletes and writes already
 * done.
 */
#include "features/ext/storage_variables/storage.h"

#include <optional>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace tw::features::ext::storage_variables {

namespace asio = boost::asio;
namespace kv = service::kv_store;

namespace {

// Without names every readable row is returned; with them, both the extension and the variable
// name must be equal.
asio::awaitable<Result<std::vector<VariableEntity>>> find(
    Storage store, std::optional<std::pair<std::string, std::string>> names) {
  TW_CO_ASSIGN_OR_RETURN(const auto values, co_await kv::kv_store_values(store.table()));
  std::vector<VariableEntity> found;
  for (const nlohmann::json& value : values) {
    // A row of another shape belongs to no variable: the find passes over it unreported.
    auto entity = context(ext_variable_entity_from_json(value), kFindKey);
    if (!entity) continue;
    if (names &&
        (entity->extension_name != names->first || entity->variable_name != names->second)) {
      continue;
    }
    found.push_back(std::move(*entity));
  }
  co_return found;
}

}  // namespace

asio::awaitable<Result<void>> ext_variables_create_table(Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_create_table(store.table()), kCreateTableKey);
  co_return Result<void>();
}

asio::awaitable<Result<std::vector<VariableEntity>>> ext_variables_find_by_extension_id(
    Storage store) {
  co_return co_await find(std::move(store), std::nullopt);
}

asio::awaitable<Result<std::vector<VariableEntity>>> ext_variables_find_by_extension_id(
    Storage store, std::string extension_name, std::string variable_name) {
  auto names =
      std::make_optional(std::make_pair(std::move(extension_name), std::move(variable_name)));
  co_return co_await find(std::move(store), std::move(names));
}

asio::awaitable<Result<void>> ext_variables_remove_by_extension_and_name(
    Storage store, std::string extension_name, std::string variable_name) {
  // The loop runs over values read beforehand, so deleting rows does not disturb the iteration.
  TW_CO_ASSIGN_OR_RETURN(const auto values, co_await kv::kv_store_values(store.table()));
  for (const nlohmann::json& value : values) {
    // Each row is converted before its names are compared, so an unreadable row stops the removal
    // even if it concerns another extension. Matching rows met earlier are already deleted.
    TW_CO_ASSIGN_OR_RETURN(const auto entity, ext_variable_entity_from_json(value),
                           kRemoveByNameKey);
    if (entity.extension_name != extension_name || entity.variable_name != variable_name) {
      continue;
    }
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(
        store.table(), ext_variables_key(entity.extension_name, entity.variable_name)));
  }
  co_return Result<void>();
}

asio::awaitable<Result<void>> ext_variables_remove_by_extension_id(Storage store,
                                                                   std::string extension_name) {
  TW_CO_ASSIGN_OR_RETURN(const auto entries, co_await kv::kv_store_entries(store.table()));
  for (const auto& [key, value] : entries) {
    TW_CO_ASSIGN_OR_RETURN(const auto entity, ext_variable_entity_from_json(value),
                           kRemoveByExtensionKey);
    if (entity.extension_name != extension_name) continue;
    TW_CO_RETURN_IF_ERROR(co_await kv::kv_store_delete(
        store.table(), ext_variables_key(entity.extension_name, entity.variable_name)));
  }
  co_return Result<void>();
}

asio::awaitable<Result<void>> ext_variables_upsert(Storage store, VariableEntity entity) {
  // Passes copies of the names, because the entity is still needed whole for the write below. If
  // the removal fails, nothing is written and its error keeps its own key instead of kUpsertKey.
  TW_CO_RETURN_IF_ERROR(co_await ext_variables_remove_by_extension_and_name(
      store, entity.extension_name, entity.variable_name));
  TW_CO_RETURN_IF_ERROR(co_await ext_variables_write_row(store.rows(), std::move(entity)),
                        kUpsertKey);
  co_return Result<void>();
}

asio::awaitable<Result<void>> ext_variables_insert_all(Storage store,
                                                       storage::Extension extension) {
  // The extension is a by-value parameter and lives in the coroutine frame, so these references
  // stay valid across each co_await.
  for (const auto& [name, spec] : extension.variables) {
    if (!std::holds_alternative<jsbridge::ExternalVariable>(spec)) continue;
    TW_CO_RETURN_IF_ERROR(
        co_await ext_variables_remove_by_extension_and_name(store, extension.name, name));
    // The reset stores a row with an empty value instead of leaving the variable without a row, so
    // a later find returns an entity holding nullopt.
    VariableEntity reset{extension.name, name, std::nullopt};
    TW_CO_RETURN_IF_ERROR(co_await ext_variables_write_row(store.rows(), std::move(reset)),
                          kInsertAllKey);
  }
  co_return Result<void>();
}

}  // namespace tw::features::ext::storage_variables
