#include "zodovud/js/console.h"

#include "lib/runtime/spawn_reported.h"
#include "zodovud/js/catch.h"

#include <fmt/format.h>

namespace tw::zodovud::js {

void to_json(nlohmann::ordered_json& json, const LogEntry& entry) {
  json = nlohmann::ordered_json::object();
  json["level"] = entry.level;
  json["args"] = entry.args;
}

namespace {

boost::asio::awaitable<void> send_when_room(Sender<LogEntry> tx, LogEntry entry) {
  co_await tx.async_send(std::move(entry));
}

}  // namespace

void js_console_emit(const std::optional<Sender<LogEntry>>& sender, LogEntry entry) {
  if (!sender) return;
  // A channel with room takes the entry at once, so entries into an unbounded channel keep the
  // order of the calls. Only a full one hands the entry to a task of its own that waits for room;
  // a closed channel drops it silently.
  Sender<LogEntry> tx = *sender;
  if (tx.try_send(entry) != SendStatus::kFull) return;
  runtime::spawn_reported(host_executor(), send_when_room(std::move(tx), std::move(entry)),
                          "js-console-send-task-failed");
}

ConsoleSink js_console_sink(std::optional<Sender<LogEntry>> sender) {
  if (!sender) return {};
  return [sender = std::move(sender)](ConsoleCall call) {
    js_console_emit(sender, LogEntry{std::move(call.level), std::move(call.args)});
  };
}

boost::asio::awaitable<Result<void>> js_console_install(AsyncRuntime& runtime, std::string name,
                                                        ConsoleSink sink) {
  auto result = co_await runtime.install_console(name, std::move(sink)).async();
  if (result) co_return result;
  auto rewritten = co_await js_context_catch(runtime, std::optional<Error>(result.error()));
  co_return fail(std::move(*rewritten).context(fmt::format("init-console {}", name)));
}

}  // namespace tw::zodovud::js
