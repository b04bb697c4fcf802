// The values users store for extension variables, and what a declared default resolves to.
//
// The variables table of the key-value store holds one `VariableEntity` JSON text per stored
// value: {"extensionName","variableName","variableValue":{"type":"String","value":…} or null}.
// `ext_variables_find_by_extension` picks the entries of one extension's variable (exact names;
// unreadable entries skipped). `ext_variables_resolve_default_value` turns a declared default into
// the variable's value: a text as it is; a null default into the placeholder
// "$variable:unresolved:{extension}:{variable}" where unresolved variables are allowed, else into
// `MissingExtensionVariableError` after the front end was asked for the user's attention; any
// other JSON kind fails.
//
//   auto found = ext_variables_find_by_extension(values, "video", "api_key");
//   auto value = ext_variables_resolve_default_value(events, nullptr, true, "video", "key");
//   // "$variable:unresolved:video:key"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/ext/jsbridge/variable_spec.h"
#include "features/frontend_events/state.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::storage {

struct VariableEntityString {
  std::string value;
  bool operator==(const VariableEntityString&) const = default;
};
struct VariableEntityValue : std::variant<VariableEntityString> {
  using variant::variant;
};

struct VariableEntity {
  std::string extension_name;
  std::string variable_name;
  std::optional<VariableEntityValue> variable_value;
  bool operator==(const VariableEntity&) const = default;
};

constexpr auto wire_description(wire::For<VariableEntityValue>) {
  using namespace wire;
  return internally_tagged<VariableEntityValue>(
      "VariableEntityValue", "type",
      variant<VariableEntityString>("String", field("value", &VariableEntityString::value)));
}

constexpr auto wire_description(wire::For<VariableEntity>) {
  using namespace wire;
  return record("VariableEntity", field("extensionName", &VariableEntity::extension_name),
                field("variableName", &VariableEntity::variable_name),
                field("variableValue", &VariableEntity::variable_value));
}

std::vector<VariableEntity> ext_variables_find_by_extension(
    const std::vector<nlohmann::json>& stored, std::string_view extension_name,
    std::string_view variable_name);

// The error kind of a variable that has no value at all; its text is
// "variables-storage-no-value-for-variable extension={} variable={}".
extern const ErrorKind kMissingExtensionVariableError;
Error missing_extension_variable_error(std::string_view extension_name,
                                       std::string_view variable_name);

// A null default without placeholders pushes MISSING_EXTENSION_VARIABLE, asks for the user's
// attention when the push worked and announces the pending set when it changed; failures of
// these steps are dropped.
Result<std::string> ext_variables_resolve_default_value(frontend_events::FrontendEvents& events,
                                                        const nlohmann::json& default_value,
                                                        bool allow_unresolved_variables,
                                                        std::string_view extension_name,
                                                        std::string_view variable_name);

}  // namespace tw::features::ext::storage
