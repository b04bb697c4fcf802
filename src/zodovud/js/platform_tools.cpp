#include "zodovud/js/platform_tools.h"

#include "features/analytics/report.h"
#include "utils/text.h"
#include "zodovud/js/modules.h"
#include "zodovud/js/sleep.h"

#include <fmt/format.h>

namespace tw::zodovud::js {

std::string platform_tools_module_text(const PlatformToolsConfig& tools) {
  std::string text = replace_all(tools.platform_tools_code, kConsolePlaceholder,
                                 tools.console_bridge_global_symbol);
  return replace_all(text, kSleepPlaceholder, tools.sleep_bridge_global_symbol);
}

boost::asio::awaitable<PlatformToolsSteps> platform_tools_install_steps(AsyncRuntime& runtime,
                                                                        PlatformToolsConfig tools,
                                                                        ConsoleSink console) {
  PlatformToolsSteps steps;
  steps.sleep = co_await js_sleep_install(runtime, tools.sleep_bridge_global_symbol);
  steps.console =
      co_await js_console_install(runtime, tools.console_bridge_global_symbol, std::move(console));
  std::string text = platform_tools_module_text(tools);
  steps.attached = co_await js_module_attach(runtime, tools.platform_tools_global_symbol, text);
  co_return steps;
}

Result<void> platform_tools_installed(PlatformToolsSteps steps, const PlatformToolsConfig& tools,
                                      bool has_extension_name) {
  const nlohmann::json payload = {{"has_extension_name", has_extension_name}};
  if (!steps.sleep) {
    features::analytics::report_non_fatal_error("platform-tools-utils-init-error",
                                                steps.sleep.error(), payload);
  }
  if (!steps.console) {
    features::analytics::report_non_fatal_error("platform-tools-console-init-error",
                                                steps.console.error(), payload);
  }
  // As for the extension's module, the failure names the module, not its source.
  if (!steps.attached) {
    return std::unexpected(std::move(steps.attached)
                               .error()
                               .context(fmt::format("js-module-attach Simple {}",
                                                    tools.platform_tools_global_symbol)));
  }
  return {};
}

boost::asio::awaitable<Result<void>> platform_tools_install(
    AsyncRuntime& runtime, const PlatformToolsConfig& tools,
    std::optional<Sender<LogEntry>> console_sender, bool has_extension_name) {
  auto steps = co_await platform_tools_install_steps(runtime, tools,
                                                     js_console_sink(std::move(console_sender)));
  co_return platform_tools_installed(std::move(steps), tools, has_extension_name);
}

}  // namespace tw::zodovud::js
