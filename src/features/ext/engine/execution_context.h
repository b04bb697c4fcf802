// Assembling an extension instance: `engine_build_execution_context` settles the values every
// `ExecutionContext` of the instance carries (its `variables`, `userSettings` and `environment`)
// and has the script host create the instance with them.
//
// Each declared variable gets exactly one value, visited in name order: an embedded tool's
// executable path from the tools provider ("dependency-not-found extension={} dependency={}"
// when it has no such tool), else the one value the user stored ("variables-storage-multiple-
// values-for-variable {} {}" for two), else the declared default resolved by
// `ext_variables_resolve_default_value`. The first failing variable ends the build with its
// error. The three settings default to false, false and true; `osVersion` is "Unknown" when the
// running system does not tell.
//
//   auto settings = TW_TRY(co_await js_extension_new(binding, context, extension));
//   auto instance = co_await engine_build_execution_context(std::move(settings), temp_dir,
//                                                           context, extension, false, 0);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/ext/engine/engine_context.h"
#include "features/ext/jsbridge/models.h"
#include "features/ext/storage/extension.h"
#include "utils/error.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::engine {

// The variables of the context base: variable name -> text value, one per declared variable.
boost::asio::awaitable<Result<nlohmann::json>> engine_resolve_extension_variables(
    const EngineContext& context, const Extension& extension, bool allow_unresolved_variables);

boost::asio::awaitable<jsbridge::UserSettings> engine_read_context_user_settings(
    const EngineContext& context);

jsbridge::ExecutionEnvironment engine_execution_environment(
    const EngineContext& context, std::optional<std::string> temporary_directory,
    std::uint64_t job_iteration_index);

// The values every `ExecutionContext` of an instance carries, settled as the build settles them.
boost::asio::awaitable<Result<zodovud::js::ContextBase>> engine_execution_context_base(
    std::optional<std::string> temporary_directory, const EngineContext& context,
    const Extension& extension, bool allow_unresolved_variables, std::uint64_t job_iteration_index);

// The script host's instance of `extension` with `base`; the second half of the build, for a
// caller that settles the base itself. With `reserve`, on a runtime made ahead when it has one.
// Both this and the build stop a module whose top level has not ended within `module_timeout`
// (the context's in the build): "cli-extensions-new {name}: js-hook-timed-out hook=module
// timeout_ms={n}".
boost::asio::awaitable<Result<std::shared_ptr<zodovud::js::ExtensionInstance>>>
engine_new_extension_instance(
    zodovud::js::JsExtensionSettings settings, zodovud::js::ContextBase base,
    const Extension& extension, zodovud::js::RuntimeReserve* reserve = nullptr,
    std::chrono::milliseconds module_timeout = storage::kScriptStepTimeout);

boost::asio::awaitable<Result<std::shared_ptr<zodovud::js::ExtensionInstance>>>
engine_build_execution_context(zodovud::js::JsExtensionSettings settings,
                               std::optional<std::string> temporary_directory,
                               const EngineContext& context, const Extension& extension,
                               bool allow_unresolved_variables, std::uint64_t job_iteration_index);

}  // namespace tw::features::ext::engine
