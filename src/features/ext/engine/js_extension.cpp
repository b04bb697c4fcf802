/*
 * Prepares the settings for a script instance and, for a job, starts two detached tasks that turn
 * its console entries and hook-call events into debug traces. The senders travel inside the
 * settings into the instance, so dropping the instance closes the channels and ends the tasks. A
 * job can watch its tasks: each one started after the watch holds a copy of a sender that is never
 * used to send, and the wait ends when the last copy is gone. The watch therefore has to come
 * before the instances are made, and the wait after they are released.
 */
#include "features/ext/engine/js_extension.h"

#include <atomic>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "features/ext/storage_js/storage.h"
#include "lib/runtime/ends_within.h"
#include "lib/runtime/spawn_reported.h"

namespace tw::features::ext::engine {
namespace {

// Atomic because a task may end on another thread than the one that started it.
std::atomic<std::size_t> forwarders_running{0};

// Counts a forwarding task from its spawn to its end, whichever way it ends.
struct RunningForwarder {
  RunningForwarder() { forwarders_running.fetch_add(1); }
  ~RunningForwarder() { forwarders_running.fetch_sub(1); }
  // A copy would lower the count at its end without having raised it, so copying is ruled out.
  RunningForwarder(const RunningForwarder&) = delete;
  RunningForwarder& operator=(const RunningForwarder&) = delete;
};

// `running` and `done` are unused in the body but live in the coroutine's frame, so they are
// released when the task ends, throws or is destroyed before it ran.
boost::asio::awaitable<void> counted(boost::asio::awaitable<void> task,
                                     [[maybe_unused]] std::shared_ptr<RunningForwarder> running,
                                     [[maybe_unused]] std::optional<Sender<ForwardersDone>> done) {
  co_await std::move(task);
}

std::optional<Sender<ForwardersDone>> watching(const Engine& engine, const std::string& job_id) {
  // Without a table, or for an id nobody watches, the task runs without a token. Otherwise it gets
  // a copy, and the table keeps its own sender for tasks started later.
  if (!engine.forwarders) return std::nullopt;
  return engine.forwarders->with([&](auto& table) -> std::optional<Sender<ForwardersDone>> {
    auto it = table.find(job_id);
    if (it == table.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace

boost::asio::awaitable<void> js_extension_console_forwarder(
    TraceDatabase database, std::string job_id, std::string input_file_path,
    std::string extension_name, Receiver<zodovud::js::LogEntry> receiver) {
  // Each entry is inserted before the next one is received, which keeps the rows in call order.
  // The loop ends when the receive yields nothing.
  while (auto entry = co_await receiver.async_receive()) {
    std::vector<Result<DebugTrace>> batch;
    batch.push_back(debug_trace_new(input_file_path, job_id, extension_name,
                                    event::ExtensionConsoleLog{std::move(*entry)}));
    co_await debug_trace_insert(database, batch);
  }
}

boost::asio::awaitable<void> js_extension_trace_forwarder(
    TraceDatabase database, std::string job_id, std::string input_file_path,
    std::string extension_name, Receiver<std::vector<InnerEvent>> receiver) {
  while (auto events = co_await receiver.async_receive()) {
    std::vector<Result<DebugTrace>> batch;
    // The whole list goes into one insert, so the events of one hook call stay together and in
    // order.
    batch.reserve(events->size());
    for (InnerEvent& event : *events)
      batch.push_back(debug_trace_new(input_file_path, job_id, extension_name, std::move(event)));
    co_await debug_trace_insert(database, batch);
  }
}

std::size_t js_extension_forwarders_running() {
  return forwarders_running.load();
}

ForwarderSenders js_extension_start_forwarders(const EngineContext& context, std::string job_id,
                                               std::string input_file_path,
                                               std::string extension_name) {
  const auto& executor = context.forwarders;
  // Unbounded: a console call never waits, and one queue keeps the entries in call order.
  auto [console_tx, console_rx] = make_unbounded_channel<zodovud::js::LogEntry>();
  auto console_task = js_extension_console_forwarder(
      context.engine.database, job_id, input_file_path, extension_name, std::move(console_rx));
  // The counter object is made before the spawn, so the running count already includes the task
  // when this function returns.
  auto console_counted = counted(std::move(console_task), std::make_shared<RunningForwarder>(),
                                 watching(context.engine, job_id));
  runtime::spawn_reported(executor, std::move(console_counted), "js-extension-console-forwarder");
  auto [trace_tx, trace_rx] = make_channel<std::vector<InnerEvent>>(1);
  // The lookup needs `job_id`, which the next statement moves away, so it has to come first.
  auto done = watching(context.engine, job_id);
  auto trace_task = js_extension_trace_forwarder(context.engine.database, std::move(job_id),
                                                 std::move(input_file_path),
                                                 std::move(extension_name), std::move(trace_rx));
  auto trace_counted =
      counted(std::move(trace_task), std::make_shared<RunningForwarder>(), std::move(done));
  runtime::spawn_reported(executor, std::move(trace_counted), "js-extension-trace-forwarder");
  return ForwarderSenders{std::move(console_tx), std::move(trace_tx)};
}

Receiver<ForwardersDone> js_extension_watch_forwarders(const Engine& engine,
                                                       const std::string& job_id) {
  auto [done_tx, done_rx] = make_channel<ForwardersDone>(1);
  // Watching an id again replaces its sender: tasks started afterwards report to the new receiver,
  // while earlier ones keep the old token.
  engine.forwarders->with([&](auto& table) { table.insert_or_assign(job_id, std::move(done_tx)); });
  // `done_rx` is a structured binding, which a return statement does not move by itself.
  return std::move(done_rx);
}

boost::asio::awaitable<bool> js_extension_wait_forwarders(const Engine& engine,
                                                          const std::string& job_id,
                                                          Receiver<ForwardersDone> done,
                                                          std::chrono::milliseconds limit) {
  // The table's own sender must go first. While it existed the channel would stay open, and the
  // wait would run to its limit even with all tasks ended.
  engine.forwarders->with([&](auto& table) { table.erase(job_id); });
  // The outer optional tells whether the receive ended, the inner one whether it brought a value.
  // Neither is read: no value is sent, so the end of the receive is itself the signal.
  std::optional<std::optional<ForwardersDone>> received;
  auto race = runtime::ends_within(done.async_receive(), received, limit);
  if (co_await std::move(race)) co_return true;
  // Something still holds one of the job's instances; its last records may follow the finish.
  spdlog::warn("job-forwarders-still-running job_id={}", job_id);
  co_return false;
}

boost::asio::awaitable<Result<zodovud::js::JsExtensionSettings>> js_extension_new(
    std::optional<JobBinding> job, const EngineContext& context, const Extension& extension) {
  const std::string context_text =
      job ? fmt::format("get-platform-tools extension={} job_id={} input_file_path={}",
                        extension.name, job->job_id, job->input_file_path)
          : fmt::format("get-platform-tools extension={}", extension.name);

  zodovud::js::JsExtensionSettings settings;
  if (job) {
    auto senders =
        js_extension_start_forwarders(context, job->job_id, job->input_file_path, extension.name);
    // Both senders are moved so that `settings` becomes their owner and its lifetime decides when
    // the forwarders end.
    settings.console_sender = std::move(senders.console);
    settings.trace_sink = jsbridge::trace_sink_of(std::move(senders.trace));
  }

  // On either failure `settings` goes with its senders, which closes both channels and lets the
  // forwarders end without writing anything.
  TW_CO_ASSIGN_OR_RETURN(settings.runtime_config, co_await context.settings.js_settings(),
                         context_text);
  // Reached only after the limits were read, so when both reads would fail the caller gets the
  // limits failure.
  TW_CO_ASSIGN_OR_RETURN(
      settings.platform_tools,
      co_await storage_js::js_storage_get_platform_tools_config(context.script_storage),
      context_text);
  co_return settings;
}

}  // namespace tw::features::ext::engine
