// The extension page's catalogue commands: the extensions list, the preferred extension, deleting
// an extension, and the variables list and upsert.
//
// A failure is reported as a non-fatal error under the command's key and answered with the
// failure itself, whose report text the command road sends to the front end.
//
//   co_await feature_ext_set_preferred_extension("sample-ext", storage, app);   // null
//   co_await feature_ext_delete_extension("sample-ext", storage, database, app);
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/deps/provider.h"
#include "features/ext/management/extensions_list.h"
#include "features/ext/management/management.h"
#include "features/ext/sql/database.h"
#include "features/ext/storage/storage.h"
#include "features/ext/storage_variables/storage.h"
#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::ext::commands {

boost::asio::awaitable<Result<management::ExtensionsListResponse>> feature_ext_get_extensions_list(
    std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<deps::Provider> dependencies_provider,
    std::shared_ptr<platform::shell::App> app);

boost::asio::awaitable<Result<void>> feature_ext_set_preferred_extension(
    std::string extension_name, std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<platform::shell::App> app);

boost::asio::awaitable<Result<void>> feature_ext_delete_extension(
    std::string extension_name, std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<sql::Database> database, std::shared_ptr<platform::shell::App> app);

boost::asio::awaitable<Result<management::ExtensionVariablesListResponse>>
feature_ext_get_extension_variables_list(
    std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<storage_variables::Storage> variables_storage,
    std::shared_ptr<platform::shell::App> app);

boost::asio::awaitable<Result<void>> feature_ext_upsert_extension_variable_value(
    std::string extension_name, std::string variable_name,
    std::optional<management::ExtensionVariableValueInputDto> value,
    std::shared_ptr<storage::Storage> storage,
    std::shared_ptr<storage_variables::Storage> variables_storage,
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::ext::commands
