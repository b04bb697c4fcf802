// The native console of extension scripts: an object of the class `Console` whose methods
// debug, log, warn and error turn their arguments into texts and send one LogEntry on the
// console channel, each from its own background task, so that a script never waits.
//
//   auto [tx, rx] = tw::make_channel<LogEntry>(1);
//   TW_CO_RETURN_IF_ERROR(co_await js_console_install(runtime, "__console", js_console_sink(tx)));
//   // script: __console.warn("a", 1.5) -> {"warn", ["a", "RustParsingError, debug fmt:
//   Float(1.5)"]}
#pragma once

#include "utils/channel.h"
#include "utils/error.h"
#include "zodovud/js/engine.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tw::zodovud::js {

struct LogEntry {
  std::string level;  // "debug", "log", "warn" or "error"
  std::vector<std::string> args;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// {"level": …, "args": […]}, in that order.
void to_json(nlohmann::ordered_json& json, const LogEntry& entry);

// Installs the console as the global `name`, its calls going to `sink` (an empty one takes
// nothing). Failures pass through js_context_catch and carry the context "init-console {name}".
boost::asio::awaitable<Result<void>> js_console_install(AsyncRuntime& runtime, std::string name,
                                                        ConsoleSink sink);
// The sink that sends each call's entry to `sender` (js_console_emit); empty without one.
ConsoleSink js_console_sink(std::optional<Sender<LogEntry>> sender);

// Sends one entry from a background task on the host executor; never waits, never reports.
void js_console_emit(const std::optional<Sender<LogEntry>>& sender, LogEntry entry);

}  // namespace tw::zodovud::js
