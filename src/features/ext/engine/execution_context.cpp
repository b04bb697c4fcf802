#include "features/ext/engine/execution_context.h"

#include <sys/utsname.h>

#include <fmt/format.h>

#include "features/ext/jsbridge/context.h"
#include "features/usersettings/user_settings_readers.h"
#include "service/kv_store/kv_table.h"

namespace tw::features::ext::engine {
namespace {

std::optional<std::string> kernel_version() {
  utsname u{};
  if (uname(&u) != 0) return std::nullopt;
  return engine_os_version_from_release(u.release);
}

// The value of one external variable: the one stored value, else its declared default.
boost::asio::awaitable<Result<std::string>> external_variable_value(
    const EngineServices& services, const Extension& extension, const std::string& name,
    const jsbridge::ExternalVariable& spec, bool allow_unresolved_variables) {
  engine_require_service(services.variables.has_value(), "extension variables storage");
  TW_CO_ASSIGN_OR_RETURN(const auto stored,
                         co_await service::kv_store::kv_store_values(*services.variables));
  auto found = storage::ext_variables_find_by_extension(stored, extension.name, name);
  if (found.size() > 1) {
    co_return std::unexpected(Error(
        fmt::format("variables-storage-multiple-values-for-variable {} {}", extension.name, name)));
  }
  if (found.size() == 1 && found.front().variable_value) {
    co_return std::get<storage::VariableEntityString>(*found.front().variable_value).value;
  }
  engine_require_service(services.frontend_events != nullptr, "front-end events");
  co_return storage::ext_variables_resolve_default_value(
      *services.frontend_events, spec.default_value.value, allow_unresolved_variables,
      extension.name, name);
}

boost::asio::awaitable<Result<std::string>> embedded_variable_value(
    const EngineServices& services, const Extension& extension,
    const jsbridge::EmbeddedDependencyExecutableVariable& spec) {
  engine_require_service(services.tools != nullptr, "external-tools provider");
  TW_CO_ASSIGN_OR_RETURN(
      auto path, co_await services.tools->deps_provider_get_executable_path(spec.dependency_name));
  if (!path) {
    co_return std::unexpected(Error(fmt::format("dependency-not-found extension={} dependency={}",
                                                extension.name, spec.dependency_name)));
  }
  co_return std::move(*path);
}

}  // namespace

boost::asio::awaitable<Result<nlohmann::json>> engine_resolve_extension_variables(
    const EngineServices& services, const Extension& extension, bool allow_unresolved_variables) {
  nlohmann::json variables = nlohmann::json::object();
  // VariableSpecs is ordered by name, which makes the order (and the reported failure) fixed.
  for (const auto& [name, spec] : extension.variables) {
    Result<std::string> value;
    if (const auto* embedded = std::get_if<jsbridge::EmbeddedDependencyExecutableVariable>(&spec)) {
      value = co_await embedded_variable_value(services, extension, *embedded);
    } else {
      const auto& external = std::get<jsbridge::ExternalVariable>(spec);
      value = co_await external_variable_value(services, extension, name, external,
                                               allow_unresolved_variables);
    }
    TW_CO_ASSIGN_OR_RETURN(variables[name], std::move(value));
  }
  co_return variables;
}

boost::asio::awaitable<jsbridge::UserSettings> engine_read_context_user_settings(
    const EngineServices& services) {
  engine_require_service(services.user_settings.has_value(), "user-settings storage");
  jsbridge::UserSettings settings;
  settings.hardware_acceleration_enabled =
      co_await usersettings::usersettings_get_hardware_acceleration_enabled(
          *services.user_settings);
  settings.debug_mode_enabled =
      co_await usersettings::usersettings_get_jobs_debug_mode_enabled(*services.user_settings);
  settings.retry_larger_outputs_enabled =
      co_await usersettings::usersettings_get_retry_larger_outputs_enabled(*services.user_settings);
  co_return settings;
}

jsbridge::ExecutionEnvironment engine_execution_environment(
    const EngineServices& services, std::optional<std::string> temporary_directory,
    std::uint64_t job_iteration_index) {
  jsbridge::ExecutionEnvironment environment;
  // This platform's own name and architecture, constants like the original platform's.
  environment.os_name = "linux";
  environment.os_arch = "x86_64";
  const auto version = services.os_version ? services.os_version() : kernel_version();
  environment.os_version = version ? *version : "Unknown";
  environment.temporary_directory = std::move(temporary_directory);
  environment.job_iteration_index = job_iteration_index;
  return environment;
}

boost::asio::awaitable<Result<std::shared_ptr<zodovud::js::ExtensionInstance>>>
engine_build_execution_context(zodovud::js::JsExtensionSettings settings,
                               std::optional<std::string> temporary_directory,
                               const EngineServices& services, const Extension& extension,
                               bool allow_unresolved_variables, std::uint64_t job_iteration_index) {
  TW_CO_ASSIGN_OR_RETURN(auto variables, co_await engine_resolve_extension_variables(
                                             services, extension, allow_unresolved_variables));
  const jsbridge::UserSettings user_settings = co_await engine_read_context_user_settings(services);
  const jsbridge::ExecutionEnvironment environment =
      engine_execution_environment(services, std::move(temporary_directory), job_iteration_index);
  zodovud::js::ContextBase base =
      jsbridge::context_base_of(environment, user_settings, std::move(variables));
  TW_CO_ASSIGN_OR_RETURN(auto instance,
                         co_await zodovud::js::js_runtime_new(std::move(settings), std::move(base),
                                                              extension.name, extension.code_js),
                         fmt::format("cli-extensions-new {}", extension.name));
  co_return std::move(instance);
}

}  // namespace tw::features::ext::engine
