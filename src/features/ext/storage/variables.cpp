#include "features/ext/storage/variables.h"

#include <fmt/format.h>

namespace tw::features::ext::storage {

Error missing_extension_variable_error(std::string_view extension_name,
                                       std::string_view variable_name) {
  return Error(fmt::format("variables-storage-no-value-for-variable extension={} variable={}",
                           extension_name, variable_name),
               kMissingExtensionVariableError);
}

Result<std::string> ext_variables_resolve_default_value(frontend_events::FrontendEvents& events,
                                                        const nlohmann::json& default_value,
                                                        bool allow_unresolved_variables,
                                                        std::string_view extension_name,
                                                        std::string_view variable_name) {
  if (default_value.is_string()) return default_value.get<std::string>();
  if (!ext_variables_default_is_missing(default_value)) {
    return fail(fmt::format(
        "variables-storage-default-value-not-supported extension={} variable={} value={}",
        extension_name, variable_name, default_value.dump()));
  }
  if (allow_unresolved_variables) {
    return fmt::format("$variable:unresolved:{}:{}", extension_name, variable_name);
  }
  // Failures of these three steps are dropped: the missing value is the error that matters.
  auto pushed = events.push_ack_required_event(frontend_events::MissingExtensionVariable{
      std::string(extension_name), std::string(variable_name)});
  if (pushed) {
    events.request_user_attention();
    if (*pushed) (void)events.emit_ack_required_events_changed();
  }
  return fail(missing_extension_variable_error(extension_name, variable_name));
}

}  // namespace tw::features::ext::storage
