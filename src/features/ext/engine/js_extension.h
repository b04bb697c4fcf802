// Preparing an extension instance (`js_extension_new`) and forwarding what a job's instance
// produces into the job's debug traces.
//
// `js_extension_new` reads the user's script-runtime limits and the platform tools fresh for
// every instance. With a job binding it first starts exactly two forwarding tasks: one writes
// every console entry of the script as an `ExtensionConsoleLog` trace, the other every list of
// hook-call events it receives as one batch; every row carries the job's id, input path and the
// extension's name. The tasks end once every sender of their channel is gone (the instance and
// all its copies dropped) and the channel is drained; entries still queued are written first.
// The console channel is one unbounded FIFO queue, so a script never waits and its entries are
// written in call order; the trace channel holds one list, so a hook call waits at most for the
// list ahead of it. Without a job there are neither channels nor tasks.
//
//   auto settings = co_await js_extension_new(JobBinding{"file_1", "/in/a.mp4"}, context, ext);
//   // failure: "get-platform-tools extension=video job_id=file_1 input_file_path=/in/a.mp4"
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/debug_event.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/engine_context.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/jsbridge/call_frame.h"
#include "features/ext/storage/extension.h"
#include "utils/channel.h"
#include "zodovud/js/runtime.h"

namespace tw::features::ext::engine {

struct JobBinding {
  std::string job_id;
  std::string input_file_path;
};

struct ForwarderSenders {
  Sender<zodovud::js::LogEntry> console;
  jsbridge::TraceSender trace;
};

// Starts the console forwarder, then the trace forwarder, detached on the context's forwarding
// executor.
ForwarderSenders js_extension_start_forwarders(const EngineContext& context, std::string job_id,
                                               std::string input_file_path,
                                               std::string extension_name);

boost::asio::awaitable<void> js_extension_console_forwarder(
    TraceDatabase database, std::string job_id, std::string input_file_path,
    std::string extension_name, Receiver<zodovud::js::LogEntry> receiver);
boost::asio::awaitable<void> js_extension_trace_forwarder(
    TraceDatabase database, std::string job_id, std::string input_file_path,
    std::string extension_name, Receiver<std::vector<InnerEvent>> receiver);

// From now until the wait below, every forwarding task started for `job_id` holds a token of
// the returned receiver. A job task watches before its run and waits before its closing traces,
// so that a job's hook-call and console records are all handed over before its `JobFinished`.
Receiver<ForwardersDone> js_extension_watch_forwarders(const Engine& engine,
                                                       const std::string& job_id);
// Stops watching, then waits until every watched task has ended or `limit` has passed (false).
// The tasks end once the job's instances are released, which the run does after each iteration;
// the limit only matters when something else still holds one.
boost::asio::awaitable<bool> js_extension_wait_forwarders(const Engine& engine,
                                                          const std::string& job_id,
                                                          Receiver<ForwardersDone> done,
                                                          std::chrono::milliseconds limit);

// Forwarding tasks started and not yet ended, in the whole process.
std::size_t js_extension_forwarders_running();

boost::asio::awaitable<Result<zodovud::js::JsExtensionSettings>> js_extension_new(
    std::optional<JobBinding> job, const EngineContext& context, const Extension& extension);

}  // namespace tw::features::ext::engine
