#include "features/ext/storage/variable_defaults.h"

#include <fmt/format.h>

namespace tw::features::ext::storage {

Error missing_extension_variable_error(std::string_view extension_name,
                                       std::string_view variable_name) {
  return Error(fmt::format("variables-storage-no-value-for-variable extension={} variable={}",
                           extension_name, variable_name),
               kMissingExtensionVariable);
}

std::string unresolved_variable_marker(std::string_view extension_name,
                                       std::string_view variable_name) {
  return fmt::format("$variable:unresolved:{}:{}", extension_name, variable_name);
}

Result<ResolvedVariable> ext_variables_resolve_default_value(
    frontend_events::FrontendEvents& events, const jsbridge::VariableSpec& spec,
    const nlohmann::json& default_value, std::string_view extension_name,
    std::string_view variable_name, bool allow_unresolved_variables) {
  if (default_value.is_string()) return ResolvedVariable{spec, default_value.get<std::string>()};
  if (!default_value.is_null()) {
    return fail(fmt::format(
        "variables-storage-default-value-not-supported extension={} variable={} value={}",
        extension_name, variable_name, default_value.dump()));
  }
  if (allow_unresolved_variables) {
    return ResolvedVariable{spec, unresolved_variable_marker(extension_name, variable_name)};
  }
  auto added = events.push_ack_required_event(frontend_events::MissingExtensionVariable{
      std::string(extension_name), std::string(variable_name)});
  if (added) {
    events.request_user_attention();
    if (*added) (void)events.emit_ack_required_events_changed();
  }
  return fail(missing_extension_variable_error(extension_name, variable_name));
}

}  // namespace tw::features::ext::storage
