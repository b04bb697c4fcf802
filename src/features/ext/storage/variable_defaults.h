// The value of an extension variable that has no stored value: the extension's declared default,
// a marker for callers that allow unresolved variables, or the user-facing notice of a missing
// variable and its error.
//
// A string default is the value. A null default gives "$variable:unresolved:{extension}:{name}"
// when the caller allows unresolved variables; otherwise the MISSING_EXTENSION_VARIABLE notice is
// announced (pushed once while pending, attention asked every time, the change event sent only
// when the notice was added; failures there are dropped) and the call fails with the
// missing-variable error, which carries the kind kMissingExtensionVariable. Any other JSON kind
// fails with "variables-storage-default-value-not-supported ...". Nothing here is reported.
//
//   auto v = ext_variables_resolve_default_value(events, spec, nullptr, "ffmpeg", "preset", false);
//   if (!v && v.error().is(kMissingExtensionVariable)) { /* the user has been told */ }
#pragma once

#include "features/ext/jsbridge/variable_spec.h"
#include "features/frontend_events/state.h"
#include "utils/error.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tw::features::ext::storage {

inline constexpr ErrorKind kMissingExtensionVariable{"variables-storage-no-value-for-variable"};

struct ResolvedVariable {
  jsbridge::VariableSpec spec;
  std::string value;
  bool operator==(const ResolvedVariable&) const = default;
};

// "variables-storage-no-value-for-variable extension={extension} variable={variable}", of the kind
// kMissingExtensionVariable.
Error missing_extension_variable_error(std::string_view extension_name,
                                       std::string_view variable_name);

// "$variable:unresolved:{extension}:{variable}"
std::string unresolved_variable_marker(std::string_view extension_name,
                                       std::string_view variable_name);

Result<ResolvedVariable> ext_variables_resolve_default_value(
    frontend_events::FrontendEvents& events, const jsbridge::VariableSpec& spec,
    const nlohmann::json& default_value, std::string_view extension_name,
    std::string_view variable_name, bool allow_unresolved_variables);

}  // namespace tw::features::ext::storage
