#include "zodovud/js/modules.h"

#include "zodovud/js/catch.h"

#include <fmt/format.h>

namespace tw::zodovud::js {

std::string loader_module_text(std::string_view n) {
  const std::string i12(12, ' ');
  const std::string i14(14, ' ');
  std::string text;
  text += "\n";
  text += i12 + fmt::format("import * as {0} from '{0}';", n) + "\n";
  text += "\n";
  text += i12 + fmt::format("if (typeof {0}.default !== 'undefined') {{", n) + "\n";
  text += i14 + fmt::format("globalThis.{0} = {0}.default;", n) + "\n";
  text += i12 + fmt::format("}} else if (typeof {0} !== 'undefined') {{", n) + "\n";
  text += i14 + fmt::format("globalThis.{0} = {0};", n) + "\n";
  text += i12 + "} else {\n";
  text += i14 + "throw new Error('module-import-failed');\n";
  text += i12 + "}\n";
  text += std::string(10, ' ');
  return text;
}

namespace {

Error caught_text(std::string_view format_key, const StepFailure& f) {
  return Error(fmt::format("{} {}", format_key, f.caught.debug_text()));
}

}  // namespace

Error import_step_error(const StepFailure& f, std::string_view object_name, std::string_view key,
                        std::string_view function_key) {
  switch (f.step) {
    case StepFailure::kImportModule:
      return caught_text("js-extension-module-import-catch", f);
    case StepFailure::kDefaultExportObject:
      return js_error_with_context(f.caught.text, "js-extension-module-import-default-export");
    case StepFailure::kExportedFunction:
      if (!function_key.empty()) return js_error_with_context(f.caught.text, function_key);
      return js_error_with_context(f.caught.text, fmt::format("js-get {}.{}", object_name, key));
    default:
      return caught_text("js-extension-module-import-await-catch", f);
  }
}

namespace {

boost::asio::awaitable<Result<void>> attach_steps(AsyncRuntime& runtime, const std::string& name,
                                                  std::string text) {
  if (auto r = co_await runtime.declare_module(name, std::move(text)).async(); !r) {
    co_return fail(caught_text("js-module-declare-catch", r.error()));
  }
  if (auto r = co_await runtime.evaluate_module(name, false).async(); !r) {
    co_return fail(caught_text(r.error().step == StepFailure::kAwaitModuleEvaluation
                                   ? "js-module-declare-await-finish-catch"
                                   : "js-module-declare-eval-catch",
                               r.error()));
  }
  std::string loader = name + "_load";
  if (auto r = co_await runtime.declare_module(loader, loader_module_text(name)).async(); !r) {
    co_return fail(caught_text("js-module-create-global-catch", r.error()));
  }
  // A rejection of the loader stays pending, so that the catch below finds the thrown Error.
  if (auto r = co_await runtime.evaluate_module(loader, true).async(); !r) {
    if (r.error().step == StepFailure::kAwaitModuleEvaluation) {
      co_return fail(
          js_error_with_context(r.error().caught.text, "js-module-create-global-finish-error"));
    }
    co_return fail(caught_text("js-module-create-global-catch", r.error()));
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> declare_steps(AsyncRuntime& runtime,
                                                   const std::string& module_name,
                                                   std::string text) {
  if (auto r = co_await runtime.declare_module(module_name, std::move(text)).async(); !r) {
    co_return fail(caught_text("js-extension-module-declare-catch", r.error()));
  }
  if (auto r = co_await runtime.evaluate_module(module_name, false).async(); !r) {
    co_return fail(caught_text(r.error().step == StepFailure::kAwaitModuleEvaluation
                                   ? "js-extension-module-declare-await-finish-catch"
                                   : "js-extension-module-declare-eval-catch",
                               r.error()));
  }
  auto r = co_await runtime.check_default_export_function(module_name, "extensionMetadata").async();
  if (!r) {
    co_return fail(import_step_error(r.error(), module_name, "extensionMetadata",
                                     "js-extension-default-export-extension-metadata"));
  }
  co_return Result<void>{};
}

}  // namespace

boost::asio::awaitable<Result<void>> js_module_attach(AsyncRuntime& runtime, std::string name,
                                                      std::string text) {
  Result<void> result = co_await attach_steps(runtime, name, std::move(text));
  co_return co_await js_context_catch(runtime, std::move(result));
}

boost::asio::awaitable<Result<void>> js_extension_module_declare(AsyncRuntime& runtime,
                                                                 std::string module_name,
                                                                 std::string text) {
  Result<void> result = co_await declare_steps(runtime, module_name, std::move(text));
  co_return co_await js_context_catch(runtime, std::move(result));
}

}  // namespace tw::zodovud::js
