#include "features/ext/commands/extension_commands.h"

#include "features/analytics/report.h"

namespace tw::features::ext::commands {
namespace {

namespace asio = boost::asio;

using analytics::reported;

}  // namespace

asio::awaitable<Result<management::ExtensionsListResponse>> feature_ext_get_extensions_list(
    std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<deps::Provider> dependencies_provider, std::shared_ptr<platform::shell::App>) {
  co_return reported(
      co_await management::ext_management_get_extensions_list(*storage, *dependencies_provider),
      "ext-get-extensions-list-error");
}

asio::awaitable<Result<void>> feature_ext_set_preferred_extension(
    std::string extension_name, std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<platform::shell::App>) {
  co_return reported(
      co_await management::ext_management_set_preferred_extension(*storage, extension_name),
      "ext-set-preferred-extension-error");
}

asio::awaitable<Result<void>> feature_ext_delete_extension(
    std::string extension_name, std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<sql::Database> database, std::shared_ptr<platform::shell::App>) {
  co_return reported(
      co_await management::ext_management_delete_extension(*storage, *database, extension_name),
      "ext-delete-extension-error");
}

asio::awaitable<Result<management::ExtensionVariablesListResponse>>
feature_ext_get_extension_variables_list(
    std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<storage_variables::Storage> variables_storage,
    std::shared_ptr<platform::shell::App>) {
  co_return reported(
      co_await management::ext_management_get_variables_list(*storage, *variables_storage),
      "ext-get-extension-variables-list-error");
}

asio::awaitable<Result<void>> feature_ext_upsert_extension_variable_value(
    std::string extension_name, std::string variable_name,
    std::optional<management::ExtensionVariableValueInputDto> value,
    std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<storage_variables::Storage> variables_storage,
    std::shared_ptr<platform::shell::App>) {
  co_return reported(
      co_await management::ext_management_upsert_variable_value(
          *storage, *variables_storage, extension_name, variable_name, std::move(value)),
      "ext-upsert-extension-variable-value-error");
}

}  // namespace tw::features::ext::commands
