// VariableSpec: one variable that an extension declares (its `extensionVariables` hook returns a
// map of them, and the stored extension record keeps that map). Tagged by "type": "external"
// (a text the user may set, with the extension's default) or "embeddedDependencyExecutable"
// (the executable of a tool the program manages).
//
//   auto v = tw::wire::read_json<VariableSpec>(
//       R"({"type":"external","format":"string","description":"API key"})");
//   tw::wire::write_json(*v);
//   // {"type":"external","format":"string","defaultValue":null,"description":"API key"}
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "utils/wire/defaulted.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::jsbridge {

// The value kind of an external variable; text is the only one.
enum class VariableFormat : std::uint8_t { string };

constexpr auto wire_description(wire::For<VariableFormat>) {
  return wire::names<VariableFormat>("VariableFormat", "string");
}

struct ExternalVariable {
  VariableFormat format = VariableFormat::string;
  // Exactly as the extension declared it, whatever JSON kind; null when it declared none.
  wire::Defaulted<nlohmann::json> default_value;
  std::string description;
  bool operator==(const ExternalVariable&) const = default;
};

struct EmbeddedDependencyExecutableVariable {
  std::string dependency_name;
  std::string description;
  bool operator==(const EmbeddedDependencyExecutableVariable&) const = default;
};

struct VariableSpec : std::variant<ExternalVariable, EmbeddedDependencyExecutableVariable> {
  using variant::variant;
};

constexpr auto wire_description(wire::For<VariableSpec>) {
  using namespace wire;
  return internally_tagged<VariableSpec>(
      "VariableSpec", "type",
      variant<ExternalVariable>("external", field("format", &ExternalVariable::format),
                                field("defaultValue", &ExternalVariable::default_value),
                                field("description", &ExternalVariable::description)),
      variant<EmbeddedDependencyExecutableVariable>(
          "embeddedDependencyExecutable",
          field("dependencyName", &EmbeddedDependencyExecutableVariable::dependency_name),
          field("description", &EmbeddedDependencyExecutableVariable::description)));
}

// Variable name to declaration. Sorted by name: the declarations' own order is not kept.
using VariableSpecs = std::map<std::string, VariableSpec>;

}  // namespace tw::features::ext::jsbridge
