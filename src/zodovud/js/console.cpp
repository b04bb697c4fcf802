#include "zodovud/js/console.h"

#include "zodovud/js/catch.h"

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace tw::zodovud::js {

void to_json(nlohmann::ordered_json& json, const LogEntry& entry) {
  json = nlohmann::ordered_json::object();
  json["level"] = entry.level;
  json["args"] = entry.args;
}

void js_console_emit(const std::optional<Sender<LogEntry>>& sender, LogEntry entry) {
  if (!sender) return;
  // A channel with room takes the entry at once, so entries into an unbounded channel keep the
  // order of the calls. Only a full one hands the entry to a task of its own that waits for room;
  // a closed channel drops it silently.
  Sender<LogEntry> tx = *sender;
  if (tx.try_send(entry) != SendStatus::kFull) return;
  boost::asio::co_spawn(
      host_executor(),
      [tx = std::move(tx), entry = std::move(entry)]() mutable -> boost::asio::awaitable<void> {
        co_await tx.async_send(std::move(entry));
      },
      boost::asio::detached);
}

boost::asio::awaitable<Result<void>> js_console_install(AsyncRuntime& runtime, std::string name,
                                                        std::optional<Sender<LogEntry>> sender) {
  ConsoleSink sink;
  if (sender) {
    sink = [sender = std::move(sender)](ConsoleCall call) {
      js_console_emit(sender, LogEntry{std::move(call.level), std::move(call.args)});
    };
  }
  auto result = co_await runtime.install_console(name, std::move(sink)).async();
  if (result) co_return result;
  auto rewritten = co_await js_context_catch(runtime, std::optional<Error>(result.error()));
  co_return fail(std::move(*rewritten).context(fmt::format("init-console {}", name)));
}

}  // namespace tw::zodovud::js
