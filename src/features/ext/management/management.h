// The logic behind the settings page's extension commands: making an extension the preferred one
// of its media type, deleting an imported extension with its history and traces, and listing and
// editing the values of the extensions' external variables.
//
// Each operation reads the stores anew and holds no lock; no transaction spans its steps, so a
// failure leaves the steps before it done.
//
//   TW_CO_RETURN_IF_ERROR(co_await ext_management_set_preferred_extension(store, "sample-ext"));
//   TW_CO_RETURN_IF_ERROR(co_await ext_management_delete_extension(store, db, "sample-ext"));
//   auto vars = co_await ext_management_get_variables_list(store, variables);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/sql/database.h"
#include "features/ext/storage/storage.h"
#include "features/ext/storage_variables/storage.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::management {

inline constexpr char kDeletePredefinedForbiddenKey[] =
    "ext-management-delete-predefined-extension-forbidden";
inline constexpr char kDeleteJobsHistoryKey[] = "ext-management-delete-extension-jobs-history";
inline constexpr char kDeleteDebugTracesKey[] = "ext-management-delete-extension-debug-traces";
inline constexpr char kJobsHistoryDeleteKey[] = "jobs-history-delete-by-extension-id";
inline constexpr char kDebugTracesDeleteKey[] = "debug-trace-delete-by-extension-id";
inline constexpr char kUpsertVariableNotFoundKey[] = "ext-management-upsert-variable-not-found";
inline constexpr char kUpsertEmbeddedForbiddenKey[] =
    "ext-management-upsert-variable-embedded-dependency-forbidden";
inline constexpr char kDefaultValueNotSupportedKey[] =
    "ext-management-variable-default-value-not-supported";

inline constexpr std::string_view kJobsHistoryDeleteByExtension =
    "DELETE FROM jobs_history\nWHERE extension_name = ?;\n";
inline constexpr std::string_view kDebugTracesDeleteByExtension =
    "DELETE FROM debug_traces\nWHERE extension_name = ?;\n";

// The sort key of extension names: ASCII capitals lowered, every other byte kept. Catalogue names
// are lower-case ASCII already, so this only matters for rows written by other means, and for
// ASCII it is what full Unicode lowering gives.
std::string extension_name_lowered(std::string_view name);

// The record's store failure when it is missing; nothing written then.
boost::asio::awaitable<Result<void>> ext_management_set_preferred_extension(
    storage::Storage store, std::string extension_name);

// Refuses a predefined extension; otherwise deletes its catalogue entries, then its job-history
// rows, then its debug-trace rows, each row delete on a pooled connection of its own.
boost::asio::awaitable<Result<void>> ext_management_delete_extension(storage::Storage store,
                                                                     sql::Database database,
                                                                     std::string extension_name);

// Each runs its statement once with the name bound; the key covers the pool and the statement.
boost::asio::awaitable<Result<void>> jobs_history_delete_by_extension_id(sql::Database database,
                                                                         std::string name);
boost::asio::awaitable<Result<void>> debug_traces_delete_by_extension_id(sql::Database database,
                                                                         std::string name);

// --- variables ---------------------------------------------------------------------------------

struct ExtensionVariableValueInput {
  std::string value;
  bool operator==(const ExtensionVariableValueInput&) const = default;
};
struct ExtensionVariableValueInputDto : std::variant<ExtensionVariableValueInput> {
  using variant::variant;
};
constexpr auto wire_description(wire::For<ExtensionVariableValueInputDto>) {
  using namespace wire;
  return internally_tagged<ExtensionVariableValueInputDto>(
      "ExtensionVariableValueInputDto", "type",
      variant<ExtensionVariableValueInput>("string",
                                           field("value", &ExtensionVariableValueInput::value)));
}

struct ExtensionVariableStringValue {
  std::optional<std::string> value;
  std::optional<std::string> default_value;
};
struct ExtensionVariableValueDto : std::variant<ExtensionVariableStringValue> {
  using variant::variant;
};
constexpr auto wire_description(wire::For<ExtensionVariableValueDto>) {
  using namespace wire;
  return internally_tagged<ExtensionVariableValueDto>(
      "ExtensionVariableValueDto", "type",
      variant<ExtensionVariableStringValue>(
          "string", field("value", &ExtensionVariableStringValue::value),
          field("default_value", &ExtensionVariableStringValue::default_value)));
}

struct ExtensionVariableListItemDto {
  std::string extension_name;
  std::string variable_name;
  std::string description;
  ExtensionVariableValueDto value;
};
constexpr auto wire_description(wire::For<ExtensionVariableListItemDto>) {
  using namespace wire;
  return record("ExtensionVariableListItemDto",
                field("extension_name", &ExtensionVariableListItemDto::extension_name),
                field("variable_name", &ExtensionVariableListItemDto::variable_name),
                field("description", &ExtensionVariableListItemDto::description),
                field("value", &ExtensionVariableListItemDto::value));
}

struct ExtensionVariablesListResponse {
  std::vector<ExtensionVariableListItemDto> variables;
};
constexpr auto wire_description(wire::For<ExtensionVariablesListResponse>) {
  using namespace wire;
  return record("ExtensionVariablesListResponse",
                field("variables", &ExtensionVariablesListResponse::variables));
}

// Every external variable every record declares, with its stored value and declared default,
// sorted by lowered extension name, extension name, variable name.
boost::asio::awaitable<Result<ExtensionVariablesListResponse>> ext_management_get_variables_list(
    storage::Storage store, storage_variables::Storage variables);

// Sets the value, or removes its row when `value` is none; the record must exist and declare the
// variable as external.
boost::asio::awaitable<Result<void>> ext_management_upsert_variable_value(
    storage::Storage store, storage_variables::Storage variables, std::string extension_name,
    std::string variable_name, std::optional<ExtensionVariableValueInputDto> value);

}  // namespace tw::features::ext::management
