// Module loading of the JavaScript host: the platform-tools module published as a global
// through a generated loader module, the extension module declared and tested for its
// `extensionMetadata` hook, and the failure texts of every step.
//
//   TW_CO_RETURN_IF_ERROR(co_await js_module_attach(runtime, "platform", tools_code));
//   TW_CO_RETURN_IF_ERROR(co_await js_extension_module_declare(runtime, "video", extension_code));
#pragma once

#include "utils/error.h"
#include "zodovud/js/engine.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace tw::zodovud::js {

// The loader module for `name`: imports the module and stores its default export, or else its
// namespace, as the global `name`.
std::string loader_module_text(std::string_view name);

// Declares, evaluates and awaits the module, then runs its loader module "{name}_load".
boost::asio::awaitable<Result<void>> js_module_attach(AsyncRuntime& runtime, std::string name,
                                                      std::string text);

// Declares, evaluates and awaits the extension module, then checks that its default export has
// the function `extensionMetadata` (not called).
boost::asio::awaitable<Result<void>> js_extension_module_declare(AsyncRuntime& runtime,
                                                                 std::string module_name,
                                                                 std::string text);

// The failure text of an import step (default export read as an object, then `key` read as a
// function): steps 1-3 the import's own texts; step 4 "js-get {object_name}.{key}" or, when
// `function_key` is given, that key over the conversion error.
Error import_step_error(const StepFailure& failure, std::string_view object_name,
                        std::string_view key, std::string_view function_key = {});

}  // namespace tw::zodovud::js
