// Shared fixtures of the JavaScript host's tests: a small platform-tools module, instance
// creation on a plain thread and hook calls.
#pragma once

#include "lib/runtime/block_on.h"
#include "zodovud/js/platform_tools.h"
#include "zodovud/js/runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tw::zodovud::js::testing {

// The platform tools as the tests' extensions see them: `platform.sleep(ms)` and
// `platform.console`, the bridges reached only when called.
inline PlatformToolsConfig test_platform_tools() {
  return PlatformToolsConfig{
      "platform", "__console", "__sleep",
      "export default {\n"
      "  sleep: (ms) => $$__TARNWHISTLE_INTERNAL_SLEEP_SYMBOL(ms),\n"
      "  get console() { return $$__TARNWHISTLE_INTERNAL_CONSOLE_SYMBOL; },\n"
      "};\n"};
}

inline std::string with_metadata(const std::string& hooks) {
  return "export default {\n  extensionMetadata() { return {}; },\n" + hooks + "\n};\n";
}

inline Result<std::shared_ptr<ExtensionInstance>> new_instance(
    const std::string& code, RuntimeConfig config = {},
    std::optional<Sender<LogEntry>> console = std::nullopt,
    PlatformToolsConfig tools = test_platform_tools(), std::string name = "ext") {
  JsExtensionSettings settings;
  settings.platform_tools = std::move(tools);
  settings.runtime_config = config;
  settings.console_sender = std::move(console);
  return runtime::block_on(js_runtime_new(std::move(settings), {}, std::move(name), code));
}

inline std::shared_ptr<ExtensionInstance> must_instance(
    const std::string& code, RuntimeConfig config = {},
    std::optional<Sender<LogEntry>> console = std::nullopt) {
  auto r = new_instance(code, config, std::move(console));
  if (!r) ADD_FAILURE() << r.error().debug_text();
  return r ? *r : nullptr;
}

// Calls a hook of the default export; the JSON result text, "undefined", or the caught failure.
inline std::string call(const ExtensionInstance& instance, const std::string& hook,
                        std::vector<std::string> args = {}) {
  auto r =
      instance.runtime->call_default_export(instance.module_name, hook, std::move(args)).wait();
  if (!r)
    return "failed step " + std::to_string(r.error().step) + ": " + r.error().caught.debug_text();
  return r->value_or("undefined");
}

}  // namespace tw::zodovud::js::testing
