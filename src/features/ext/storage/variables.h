// What a declared default resolves to when an extension variable has no stored value (the stored
// values are the variables store's, src/features/ext/storage_variables).
//
// `ext_variables_resolve_default_value` turns a declared default into the variable's value: a
// text as it is; a null default into the placeholder "$variable:unresolved:{extension}:{variable}"
// where unresolved variables are allowed, else into `MissingExtensionVariableError` after the
// front end was asked for the user's attention; any other JSON kind fails.
//
//   auto value = ext_variables_resolve_default_value(events, nullptr, true, "video", "key");
//   // "$variable:unresolved:video:key"
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "features/frontend_events/missing_extension_variable_error.h"
#include "features/frontend_events/state.h"
#include "utils/error.h"

namespace tw::features::ext::storage {

// The error kind of a variable that has no value at all; its text is
// "variables-storage-no-value-for-variable extension={} variable={}".
using frontend_events::kMissingExtensionVariableError;
Error missing_extension_variable_error(std::string_view extension_name,
                                       std::string_view variable_name);

// Whether a declared default leaves a variable without a value when none is stored: resolving it
// then, without placeholders, shows the user that the value is missing.
inline bool ext_variables_default_is_missing(const nlohmann::json& default_value) {
  return default_value.is_null();
}

// A null default without placeholders pushes MISSING_EXTENSION_VARIABLE, asks for the user's
// attention when the push worked and announces the pending set when it changed; failures of
// these steps are dropped.
Result<std::string> ext_variables_resolve_default_value(frontend_events::FrontendEvents& events,
                                                        const nlohmann::json& default_value,
                                                        bool allow_unresolved_variables,
                                                        std::string_view extension_name,
                                                        std::string_view variable_name);

}  // namespace tw::features::ext::storage
