// The extension REPL: code typed by a developer runs inside the live extension instance of a
// job, in the script context its hooks run in, and the settled value comes back as text.
//
// `jsbridge_repl_execute` runs the code as a strict global script "eval_script", so that its
// declarations stay for the next command and the job's later hooks. The engine has no top-level
// await in scripts: code that needs it is recognised by the acorn parser in a helper instance
// that serves the whole process (only after the code failed to compile as it is) and rewritten into
// an async function that resolves to {value: completion}, with its top-level declarations hoisted
// into the global scope; that wrapper alone is unwrapped. A syntax error that is not about awaiting
// is reported from the code as typed.
//
// `feature_ext_js_repl_execute_command` is the REPL command's sequence around it: the job's
// entry from the engine's REPL table, the timing, the `Result` reply and the debug trace
// `ExtensionReplCommand`, written at once.
//
//   auto output = co_await jsbridge_repl_execute(*entry.instance, "await Promise.resolve(3)");
//   // "3"
//   auto reply = co_await feature_ext_js_repl_execute_command(table, traces, "job-1", command);
//   // ExecutionSuccess{"3"}, or ExecutionError with the failure's full text
#pragma once

#include "features/ext/engine/debug_event.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/repl_table.h"
#include "utils/error.h"
#include "zodovud/js/runtime.h"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace tw::features::ext::jsbridge {

inline constexpr std::string_view kReplScriptName = "eval_script";
// The output of a value that has no JSON form (undefined, a function, a symbol).
inline constexpr std::string_view kReplNoValue = "[unknown or no value]";

// The settled value's JSON text, or the failure rewritten from the caught script exception:
// "js-ext-execute-code-catch ext.name={} error={}" (a NUL character, a syntax error),
// "js-ext-execute-code-await ext.name={}" (a throw or a rejection), "js-ext-repl-object-keys",
// "js-ext-repl-object-get-value", "js-ext-execute-code-json-stringify ext.name={} error={}"
// (a BigInt, a cyclic object) and "js-ext-execute-code-json-stringify-to-string".
boost::asio::awaitable<Result<std::string>> jsbridge_repl_execute(
    const zodovud::js::ExtensionInstance& instance, std::string code);

// The helper instance that rewrites code awaiting at its top level: made on first use (a
// context, the parser and the rewriter) and kept for the rest of the process.
boost::asio::awaitable<Result<std::shared_ptr<zodovud::js::AsyncRuntime>>> repl_await_helper();

// What the REPL command asks of the media-file handler, which holds the engine: its REPL table
// and the debug-traces store. The handler implements it once it exists.
class JobReplAccess {
 public:
  virtual ~JobReplAccess() = default;
  virtual const engine::ReplTable& repl_table() const = 0;
  virtual engine::TraceDatabase trace_database() const = 0;
};

// Fails, without running anything or writing a trace, with "ext-repl-js-extension-get-error {}"
// over the table's failure or "ext-repl-js-extension-not-found {}" (the job id). Otherwise
// replies, whatever the script did, and writes one `ExtensionReplCommand` row whose duration (in
// whole microseconds) includes the lookup and the waits for the instance.
boost::asio::awaitable<Result<engine::ExecutionResult>> feature_ext_js_repl_execute_command(
    const engine::ReplTable& table, const engine::TraceDatabase& traces, std::string job_id,
    engine::Command command);

}  // namespace tw::features::ext::jsbridge
