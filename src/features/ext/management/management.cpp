#include "features/ext/management/management.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "features/usersettings/storage.h"
#include "service/sql/connection.h"

namespace tw::features::ext::management {
namespace {

namespace asio = boost::asio;
using service::sql::Connection;
using service::sql::Query;

asio::awaitable<Result<void>> delete_rows(sql::Database database, std::string_view statement,
                                          const char* key, std::string name) {
  TW_CO_ASSIGN_OR_RETURN(const auto pool, sql::ext_sql_get_pool(database), key);
  auto run = [text = std::string(statement),
              name = std::move(name)](Connection& c) -> Result<void> {
    Query q{text};
    q.bind(name);
    TW_TRY(c.execute(q));
    return {};
  };
  TW_CO_RETURN_IF_ERROR(co_await pool->run<void>(std::move(run)), key);
  co_return Result<void>{};
}

}  // namespace

std::string extension_name_lowered(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

asio::awaitable<Result<void>> ext_management_set_preferred_extension(storage::Storage store,
                                                                     std::string extension_name) {
  TW_CO_ASSIGN_OR_RETURN(const auto record,
                         co_await storage::ext_store_get_extension(store, extension_name));
  TW_CO_RETURN_IF_ERROR(co_await usersettings::storage::usersettings_set_preferred_extension(
      store.user_settings(), record.supported_media_type, std::move(extension_name)));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> jobs_history_delete_by_extension_id(sql::Database database,
                                                                  std::string name) {
  return delete_rows(std::move(database), kJobsHistoryDeleteByExtension, kJobsHistoryDeleteKey,
                     std::move(name));
}

asio::awaitable<Result<void>> debug_traces_delete_by_extension_id(sql::Database database,
                                                                  std::string name) {
  return delete_rows(std::move(database), kDebugTracesDeleteByExtension, kDebugTracesDeleteKey,
                     std::move(name));
}

asio::awaitable<Result<void>> ext_management_delete_extension(storage::Storage store,
                                                              sql::Database database,
                                                              std::string extension_name) {
  TW_CO_ASSIGN_OR_RETURN(const auto record,
                         co_await storage::ext_store_get_extension(store, extension_name));
  if (record.kind == storage::ExtensionKind::embedded_predefined) {
    co_return fail(Error(kDeletePredefinedForbiddenKey));
  }
  TW_CO_RETURN_IF_ERROR(co_await storage::ext_store_delete_extension(store, extension_name));
  // Rows of the extension's finished jobs may still wait in the trace writer's queue; written
  // after the deletes they would outlive the extension.
  co_await sql::ext_sql_flush_traces(database);
  TW_CO_RETURN_IF_ERROR(co_await jobs_history_delete_by_extension_id(database, extension_name),
                        kDeleteJobsHistoryKey);
  TW_CO_RETURN_IF_ERROR(co_await debug_traces_delete_by_extension_id(database, extension_name),
                        kDeleteDebugTracesKey);
  co_return Result<void>{};
}

asio::awaitable<Result<ExtensionVariablesListResponse>> ext_management_get_variables_list(
    storage::Storage store, storage_variables::Storage variables) {
  TW_CO_ASSIGN_OR_RETURN(auto rows,
                         co_await storage_variables::ext_variables_find_by_extension_id(variables));
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> stored;
  for (auto& row : rows) {
    std::optional<std::string> value;
    if (row.variable_value) value = std::get<0>(*row.variable_value).value;
    stored[{std::move(row.extension_name), std::move(row.variable_name)}] = std::move(value);
  }
  TW_CO_ASSIGN_OR_RETURN(const auto records, co_await storage::ext_store_list_extensions(store));

  ExtensionVariablesListResponse out;
  for (const auto& [key, record] : records) {
    for (const auto& [variable_name, spec] : record.variables) {
      const auto* external = std::get_if<jsbridge::ExternalVariable>(&spec);
      if (!external) continue;
      const nlohmann::json& declared = external->default_value.value;
      std::optional<std::string> default_value;
      if (declared.is_string()) {
        default_value = declared.get<std::string>();
      } else if (!declared.is_null()) {
        co_return fail(Error(kDefaultValueNotSupportedKey));
      }
      std::optional<std::string> value;
      if (auto it = stored.find({record.name, variable_name}); it != stored.end()) {
        value = it->second;
      }
      out.variables.push_back(
          {record.name, variable_name, external->description,
           ExtensionVariableStringValue{std::move(value), std::move(default_value)}});
    }
  }
  auto sort_key = [](const ExtensionVariableListItemDto& item) {
    return std::make_tuple(extension_name_lowered(item.extension_name), item.extension_name,
                           item.variable_name);
  };
  std::stable_sort(out.variables.begin(), out.variables.end(),
                   [&](const auto& a, const auto& b) { return sort_key(a) < sort_key(b); });
  co_return out;
}

asio::awaitable<Result<void>> ext_management_upsert_variable_value(
    storage::Storage store, storage_variables::Storage variables, std::string extension_name,
    std::string variable_name, std::optional<ExtensionVariableValueInputDto> value) {
  TW_CO_ASSIGN_OR_RETURN(const auto record,
                         co_await storage::ext_store_get_extension(store, extension_name));
  const auto declared = record.variables.find(variable_name);
  if (declared == record.variables.end()) co_return fail(Error(kUpsertVariableNotFoundKey));
  if (std::holds_alternative<jsbridge::EmbeddedDependencyExecutableVariable>(declared->second)) {
    co_return fail(Error(kUpsertEmbeddedForbiddenKey));
  }
  if (!value) {
    TW_CO_RETURN_IF_ERROR(co_await storage_variables::ext_variables_remove_by_extension_and_name(
        variables, std::move(extension_name), std::move(variable_name)));
    co_return Result<void>{};
  }
  storage_variables::VariableEntity entity{
      std::move(extension_name), std::move(variable_name),
      storage_variables::VariableEntityValue(
          storage_variables::VariableEntityString{std::get<0>(*value).value})};
  TW_CO_RETURN_IF_ERROR(
      co_await storage_variables::ext_variables_upsert(variables, std::move(entity)));
  co_return Result<void>{};
}

}  // namespace tw::features::ext::management
