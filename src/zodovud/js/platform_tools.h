// Installs the platform tools into a new runtime: the native sleep and console under the names
// the remote manifest chooses, then the manifest's module with its placeholders replaced,
// attached as the global `platform_tools_global_symbol`.
//
//   TW_CO_RETURN_IF_ERROR(co_await platform_tools_install(runtime, tools, console_sender, true));
#pragma once

#include "utils/channel.h"
#include "utils/error.h"
#include "zodovud/js/console.h"
#include "zodovud/js/engine.h"
#include "zodovud/js/platform_tools_config.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tw::zodovud::js {

inline constexpr std::string_view kConsolePlaceholder = "$$__TARNWHISTLE_INTERNAL_CONSOLE_SYMBOL";
inline constexpr std::string_view kSleepPlaceholder = "$$__TARNWHISTLE_INTERNAL_SLEEP_SYMBOL";

// The module text: the console placeholder replaced first, then the sleep placeholder.
std::string platform_tools_module_text(const PlatformToolsConfig& tools);

// Sleep and console failures are only reported ("platform-tools-utils-init-error",
// "platform-tools-console-init-error", with `has_extension_name`); a failed module attachment
// is returned with the context "js-module-attach Simple {}" (the module's name, not its text).
boost::asio::awaitable<Result<void>> platform_tools_install(
    AsyncRuntime& runtime, const PlatformToolsConfig& tools,
    std::optional<Sender<LogEntry>> console_sender, bool has_extension_name);

// The same in two halves: the steps, which only await the runtime's operations (so they may run
// on its engine thread), and what their outcomes then mean, reported on the caller's thread.
struct PlatformToolsSteps {
  Result<void> sleep;
  Result<void> console;
  Result<void> attached;
};
// `console`: the sink of the console's calls (js_console_sink).
boost::asio::awaitable<PlatformToolsSteps> platform_tools_install_steps(AsyncRuntime& runtime,
                                                                        PlatformToolsConfig tools,
                                                                        ConsoleSink console);
Result<void> platform_tools_installed(PlatformToolsSteps steps, const PlatformToolsConfig& tools,
                                      bool has_extension_name);

}  // namespace tw::zodovud::js
