// VariableEntity: the user's value of one external variable of one extension, as a row of the
// variables store holds it: {"extensionName":…,"variableName":…,"variableValue":null} or with
// {"type":"String","value":…} ("" is a value; null or a missing member is none).
//
//   auto e = ext_variable_entity_from_json(stored_value);
//   // failure: "store-cli-extensions-variables-entity-from-json-value-error" over the reader's
//   text
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::storage_variables {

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

inline constexpr char kEntityFromJsonKey[] =
    "store-cli-extensions-variables-entity-from-json-value-error";

inline Result<VariableEntity> ext_variable_entity_from_json(const nlohmann::json& value) {
  return context(wire::read_value<VariableEntity>(value), kEntityFromJsonKey);
}

}  // namespace tw::features::ext::storage_variables
