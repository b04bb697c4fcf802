#include "features/ext/engine/execution_context.h"

#include <fmt/format.h>

#include "features/ext/jsbridge/context.h"
#include "features/ext/storage/variables.h"
#include "features/ext/storage_variables/storage.h"
#include "lib/runtime/ends_within.h"

namespace tw::features::ext::engine {
namespace {

// The value of one external variable: the one stored value, else its declared default.
boost::asio::awaitable<Result<std::string>> external_variable_value(
    const EngineContext& context, const Extension& extension, const std::string& name,
    const jsbridge::ExternalVariable& spec, bool allow_unresolved_variables) {
  TW_CO_ASSIGN_OR_RETURN(const auto found,
                         co_await storage_variables::ext_variables_find_by_extension_id(
                             context.variables, extension.name, name));
  if (found.size() > 1) {
    co_return std::unexpected(Error(
        fmt::format("variables-storage-multiple-values-for-variable {} {}", extension.name, name)));
  }
  if (found.size() == 1 && found.front().variable_value) {
    co_return std::get<storage_variables::VariableEntityString>(*found.front().variable_value)
        .value;
  }
  co_return storage::ext_variables_resolve_default_value(
      context.frontend_events, spec.default_value.value, allow_unresolved_variables, extension.name,
      name);
}

boost::asio::awaitable<Result<std::string>> embedded_variable_value(
    const EngineContext& context, const Extension& extension,
    const jsbridge::EmbeddedDependencyExecutableVariable& spec) {
  TW_CO_ASSIGN_OR_RETURN(
      auto path, co_await context.tools.deps_provider_get_executable_path(spec.dependency_name));
  if (!path) {
    co_return std::unexpected(Error(fmt::format("dependency-not-found extension={} dependency={}",
                                                extension.name, spec.dependency_name)));
  }
  co_return std::move(*path);
}

}  // namespace

boost::asio::awaitable<Result<nlohmann::json>> engine_resolve_extension_variables(
    const EngineContext& context, const Extension& extension, bool allow_unresolved_variables) {
  nlohmann::json variables = nlohmann::json::object();
  // VariableSpecs is ordered by name, which makes the order (and the reported failure) fixed.
  for (const auto& [name, spec] : extension.variables) {
    Result<std::string> value;
    if (const auto* embedded = std::get_if<jsbridge::EmbeddedDependencyExecutableVariable>(&spec)) {
      value = co_await embedded_variable_value(context, extension, *embedded);
    } else {
      const auto& external = std::get<jsbridge::ExternalVariable>(spec);
      value = co_await external_variable_value(context, extension, name, external,
                                               allow_unresolved_variables);
    }
    TW_CO_ASSIGN_OR_RETURN(variables[name], std::move(value));
  }
  co_return variables;
}

boost::asio::awaitable<jsbridge::UserSettings> engine_read_context_user_settings(
    const EngineContext& context) {
  co_return co_await context.settings.context_user_settings();
}

jsbridge::ExecutionEnvironment engine_execution_environment(
    const EngineContext& context, std::optional<std::string> temporary_directory,
    std::uint64_t job_iteration_index) {
  jsbridge::ExecutionEnvironment environment;
  // This platform's own name and architecture, constants like the original platform's.
  environment.os_name = "linux";
  environment.os_arch = "x86_64";
  const auto version = context.os_version();
  environment.os_version = version ? *version : "Unknown";
  environment.temporary_directory = std::move(temporary_directory);
  environment.job_iteration_index = job_iteration_index;
  return environment;
}

boost::asio::awaitable<Result<zodovud::js::ContextBase>> engine_execution_context_base(
    std::optional<std::string> temporary_directory, const EngineContext& context,
    const Extension& extension, bool allow_unresolved_variables,
    std::uint64_t job_iteration_index) {
  TW_CO_ASSIGN_OR_RETURN(auto variables, co_await engine_resolve_extension_variables(
                                             context, extension, allow_unresolved_variables));
  const jsbridge::UserSettings user_settings = co_await engine_read_context_user_settings(context);
  const jsbridge::ExecutionEnvironment environment =
      engine_execution_environment(context, std::move(temporary_directory), job_iteration_index);
  co_return jsbridge::context_base_of(environment, user_settings, std::move(variables));
}

boost::asio::awaitable<Result<std::shared_ptr<zodovud::js::ExtensionInstance>>>
engine_new_extension_instance(zodovud::js::JsExtensionSettings settings,
                              zodovud::js::ContextBase base, const Extension& extension,
                              zodovud::js::RuntimeReserve* reserve,
                              std::chrono::milliseconds module_timeout) {
  auto creating = zodovud::js::js_runtime_new(std::move(settings), std::move(base), extension.name,
                                              extension.code_js, reserve);
  TW_CO_ASSIGN_OR_RETURN(
      auto instance,
      co_await storage::script_step_bounded(std::move(creating), "module", module_timeout),
      fmt::format("cli-extensions-new {}", extension.name));
  co_return std::move(instance);
}

// The instance's runtime is prepared while the values are settled: both wait mostly on others
// (the engine thread, the stores), and one after the other they sat in front of every job's
// first command. The extension's own module runs only once the values are settled, so that an
// extension whose variables fail has run none of its code, and the failure is the values' first.
// The runtime's thread goes straight on to the module once they are, rather than handing back
// here and being woken again.
boost::asio::awaitable<Result<std::shared_ptr<zodovud::js::ExtensionInstance>>>
engine_build_execution_context(zodovud::js::JsExtensionSettings settings,
                               std::optional<std::string> temporary_directory,
                               const EngineContext& context, const Extension& extension,
                               bool allow_unresolved_variables, std::uint64_t job_iteration_index) {
  auto settling = engine_execution_context_base(std::move(temporary_directory), context, extension,
                                                allow_unresolved_variables, job_iteration_index);
  auto creating =
      zodovud::js::js_runtime_new_settling(std::move(settings), std::move(settling), extension.name,
                                           extension.code_js, context.runtime_reserve.get());
  // Past the bound the creation is cancelled, which stops the module where it runs; the bound's
  // failure is the instance's, the settling's come through unchanged.
  std::optional<Result<Result<std::shared_ptr<zodovud::js::ExtensionInstance>>>> ended;
  auto race = runtime::ends_within(std::move(creating), ended, context.module_timeout);
  if (!co_await std::move(race)) {
    co_return std::unexpected(storage::script_step_timed_out("module", context.module_timeout)
                                  .context(fmt::format("cli-extensions-new {}", extension.name)));
  }
  TW_CO_ASSIGN_OR_RETURN(auto created, std::move(*ended));
  if (!created) {
    co_return std::unexpected(
        std::move(created).error().context(fmt::format("cli-extensions-new {}", extension.name)));
  }
  co_return std::move(*created);
}

}  // namespace tw::features::ext::engine
