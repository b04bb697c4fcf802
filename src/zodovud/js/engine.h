// The one facade over the JavaScript engine: nothing else in the program sees the engine.
//
// An `AsyncRuntime` is one engine instance (runtime + one global context) living on a thread of
// its own with a 32 MiB stack and its own executor. Every operation on it (creation, limit
// changes, module steps, calls, memory queries, destruction) is posted to that thread and
// returns an `Op<T>`, which a caller either awaits in an Asio coroutine (`co_await op.async()`)
// or waits for on a plain thread (`std::move(op).wait()`). An operation that awaits a script
// promise gives way while the promise is pending, so other operations on the same instance
// (a memory query during a sleep) run in between. Cancelling an awaited operation (Asio
// cancellation) or dropping the instance stops a running script through the interrupt callback.
//
// `init_process()` must run once in the process entry before any other thread starts, and
// `shutdown_process()` after the last instance is gone.
//
// Instances share the self-hosted code and permanent atoms of one parent runtime that
// init_process creates, which keeps their creation cheap.
//
//   auto rt = TW_TRY(AsyncRuntime::create().wait());
//   TW_TRY(rt->create_context().wait());
//   auto r = co_await rt->declare_module("ext", "export default {}").async();
//
// Script-observable differences from QuickJS-ng (the engine the program was designed for),
// kept here in one place:
//  - Memory: `memory_limit` (clamped to 32 bits, raised to at least kMemoryLimitFloor) caps the
//    GC heap together with what the engine counts outside it for the instance's things
//    (array-buffer and typed-array contents, string characters, elements and slots), and the
//    memory figure is that sum. The engine caps only its GC heap by itself; the host compares
//    the sum with the limit after every major collection and every 10 ms while a script runs,
//    and past the limit it collects once more in full and raises "out of memory" unless a
//    sixteenth of the limit is then free (a heap kept that full fails at once rather than being
//    collected over and over for a few bytes). Not capped: an allocation is counted only once it
//    is made, so a single native step (copying a large buffer, flattening or upper-casing a
//    large string) touches its memory before the script fails; characters of young strings are
//    counted once the collector tenures them; the nursery (up to 16 MiB), compiled code and the
//    host's own copies of texts are not counted. A script that catches "out of memory" while
//    what it holds still fills the heap may fail again in its catch block. Out of memory is
//    raised by the engine as the bare string "out of memory"; the host presents it as an
//    exception with the message "out of memory" and no stack (a script that throws that exact
//    string itself is presented the same way), and collects the heap at once so that the
//    instance stays usable.
//  - Stack: `max_stack_size` is the engine's native stack quota on the instance's thread,
//    counted from where the runtime was created rather than from each entry; values below
//    kStackQuotaFloor are raised to it, and "no limit" (0 or above 16 MiB) is the quota
//    kUnlimitedStackQuota, safely below the thread's 32 MiB stack, so deep recursion always
//    throws. The error is SpiderMonkey's InternalError "too much recursion".
//  - `gc_threshold` is rounded up to whole MiB (at least 1); the collector is SpiderMonkey's
//    (generational, incremental), so when objects are collected and when
//    FinalizationRegistry callbacks run (after the promise jobs have drained) differ.
//  - Globals: SpiderMonkey's extras are removed (Proxy, Intl, WebAssembly, uneval,
//    AsyncIterator); `Iterator` and its helpers are the engine's own; `performance` (`now`,
//    `timeOrigin`) is supplied by the host. Any further global that QuickJS-ng's groups may
//    carry beyond the host's fixed list is absent. Locale-dependent methods (toLocaleString,
//    localeCompare), Date parsing and RegExp Unicode data follow SpiderMonkey.
//  - Error texts and stacks: messages of the engine's own errors (type, syntax, reference
//    errors) have SpiderMonkey's wording; `stack` is in the V8 style ("Error: msg" then lines
//    "    at f (file:line:col)"), whose header line, columns and frames differ from
//    QuickJS-ng's stacks. A syntax error, which has no frame, is described with the one line
//    "    at file:line:col" where the engine stopped, so that no failure needs the source.
//  - Modules: an import of an undeclared module fails with "could not load module '{name}'";
//    dynamic `import()` is not available (it rejects); `import.meta` is an empty object.
//  - Host texts built from values: a number is "Int(...)" whenever it is an integral value
//    that fits 32 bits (not -0), however the engine stores it; conversion errors name numbers
//    "int" or "float"; a string holding a lone surrogate is passed to the console with the
//    surrogate replaced, where QuickJS-ng's host would drop the whole console call.
//  - Scripts: a global script has no top-level await; `evaluate_script` runs the code as it is,
//    and a caller that wants awaiting wraps the code into an async function itself (the REPL
//    does). A NUL character in a script's source is refused.
//  - Sleep: a wait longer than ten years is cut to ten years.
//  - A running script is stopped (uncatchably) when its operation is cancelled or its instance
//    dropped; the stop ends whatever script of that instance is running and fails every
//    operation of it that waits for a promise.
#pragma once

#include "utils/error.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw::zodovud::js {

// Starts the engine for the process. Idempotent; the first call must come before any other
// thread exists. Fails with "js-engine-init" when the engine cannot start.
Result<void> init_process();
// Stops the engine once every engine thread has ended; every instance handle must be gone.
// Safe to call when never initialised.
void shutdown_process();

class AsyncRuntime;

// Keeps `runtime` for the rest of the process: a helper instance that serves every caller.
// shutdown_process drops what is kept before it waits for the engine threads.
void keep_until_shutdown(std::shared_ptr<AsyncRuntime> runtime);

// From `release_freed_after_teardown(true)` until it is called with false, every engine thread
// that ends hands the heap's free pages back once its runtime is gone. A batch's last instances
// end after the batch itself did: what their runtimes freed lies between the records the program
// keeps, out of reach of a release made when the batch ended, and stayed resident.
void release_freed_after_teardown(bool on);

// Where background host work of scripts runs (the console's channel sends). The program sets
// the application's run time here; until then a small thread of the facade serves.
void set_host_executor(boost::asio::any_io_executor executor);
boost::asio::any_io_executor host_executor();

// Limits as the engine takes them. The floors keep an instance usable whatever is stored.
inline constexpr std::uint64_t kMemoryLimitFloor = 2ull * 1024 * 1024;
inline constexpr std::uint64_t kStackQuotaFloor = 64ull * 1024;
inline constexpr std::size_t kEngineThreadStack = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kUnlimitedStackQuota = 28ull * 1024 * 1024;

// The engine wrapper's words for a value the script threw.
inline constexpr const char* kScriptException = "Exception generated by the script engine";

// What the engine's catch step took out of a failed step.
struct CaughtFailure {
  enum class Kind { kException, kValue, kError };
  Kind kind = Kind::kError;
  // kException: the Error object's message and stack, when they are texts.
  std::optional<std::string> message;
  std::optional<std::string> stack;
  // kValue: the thrown value's debug text; kError: the engine-wrapper error's debug text.
  std::string text;

  // "Exception(Exception { message: Some(\"boom\"), stack: Some(\"...\") })",
  // "Value(String(\"x\"))" or "Error(...)".
  std::string debug_text() const;
};

// An operation step that failed, with what the catch step took.
struct StepFailure {
  // Each operation numbers its own steps (see each operation), so a number names a step only
  // together with its operation. Callers choose their error texts by these numbers.
  enum Step : int {
    kInstanceEnded = 0,  // the instance was gone before the operation ran
    // declare_module
    kCompileModule = 1,
    // evaluate_module
    kEvaluateModule = 2,
    kAwaitModuleEvaluation = 3,
    // the import that check_default_export_function and call_default_export begin with
    kImportModule = 1,
    kModuleNamespace = 2,
    kDefaultExportObject = 3,
    kExportedFunction = 4,
    // call_default_export after the import
    kCallFunction = 5,
    kAwaitCallResult = 6,
    kCallResultJson = 7,
    // evaluate_script
    kCompileScript = 1,
    kRunScript = 2,
    kListCompletionKeys = 3,
    kReadCompletionValue = 4,
    kStringifyCompletion = 5,
    kReadCompletionJson = 6,
  };
  Step step = kInstanceEnded;
  CaughtFailure caught;
};
template <class T = void>
using StepResult = std::expected<T, StepFailure>;

// What js_context_catch finds pending: an Error object, another value, or nothing
// (the engine's uninitialised value, debug text "Uninitialized").
struct PendingValue {
  bool is_error = false;
  std::optional<std::string> message;
  std::optional<std::string> stack;
  std::string debug_text = "Uninitialized";
};

struct MemoryFigures {
  std::int64_t current = 0;
  std::int64_t limit = 0;
};

// One console call of a script (level "debug", "log", "warn" or "error"; one text per argument).
struct ConsoleCall {
  std::string level;
  std::vector<std::string> args;
};
using ConsoleSink = std::function<void(ConsoleCall)>;

// A posted operation: awaited once, from a coroutine or a plain thread.
template <class T>
class Op {
 public:
  using Done = std::move_only_function<void(T)>;
  using Start = std::move_only_function<void(Done)>;

  Op(Start start, std::function<void()> cancel)
      : start_(std::move(start)), cancel_(std::move(cancel)) {}

  // Blocks the calling thread until the operation ends. Never call it on the engine thread.
  T wait() && {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> result;
    std::move(start_)([&](T value) {
      std::lock_guard lock(mutex);
      result.emplace(std::move(value));
      cv.notify_one();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return result.has_value(); });
    return std::move(*result);
  }

  // The coroutine form; a cancellation of the awaiting coroutine stops the operation.
  boost::asio::awaitable<T> async() && {
    auto start = std::move(start_);
    auto cancel = std::move(cancel_);
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
        [&start, &cancel](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected() && cancel) {
            slot.assign([cancel](boost::asio::cancellation_type) { cancel(); });
          }
          auto executor = boost::asio::get_associated_executor(handler);
          std::move(start)([handler = std::move(handler), executor, slot](T value) mutable {
            boost::asio::post(
                executor, [handler = std::move(handler), slot, value = std::move(value)]() mutable {
                  // A later cancellation of the coroutine must not reach this finished operation.
                  if (slot.is_connected()) slot.clear();
                  std::move(handler)(std::move(value));
                });
          });
        },
        boost::asio::use_awaitable);
  }

 private:
  Start start_;
  std::function<void()> cancel_;
};

class AsyncRuntime {
 public:
  class Impl;

  // Starts the engine thread and creates the engine runtime there. Fails with "js-runtime-new"
  // over the engine's allocation error.
  static Op<Result<std::shared_ptr<AsyncRuntime>>> create();

  // Dropping the last handle stops a running script and fails pending operations; the engine
  // is then freed on its own thread, which ends without the dropping caller waiting for it.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Each limit is its own section. `bytes` is clamped to the floor and to 32 bits.
  Op<bool> set_memory_limit(std::uint64_t bytes);
  // 0 means "no limit": the thread-safe quota kUnlimitedStackQuota.
  Op<bool> set_max_stack_size(std::uint64_t bytes);
  Op<bool> set_gc_threshold(std::uint64_t bytes);
  // The values last passed to the engine (after clamping).
  struct AppliedLimits {
    std::uint64_t memory_limit = 0;
    std::uint64_t stack_quota = 0;
    std::uint64_t gc_threshold_mib = 0;
  };
  Op<AppliedLimits> applied_limits();

  // Creates the global object with the host's fixed set of built-ins. Fails with the engine's
  // allocation error text.
  Op<Result<void>> create_context();

  // Installs the native sleep function as the global `name`. Failures are the host's texts
  // ("js-new-function sleep", "js-new-function sleep: {}", "init-utils-sleep {}").
  Op<Result<void>> install_sleep(std::string name);
  // Installs a native Console object as the global `name`; `sink` (may be empty) receives every
  // call. Fails with the engine's error text.
  Op<Result<void>> install_console(std::string name, ConsoleSink sink);

  // Compiles `text` as a module named `name` (step 1) without running it.
  Op<StepResult<>> declare_module(std::string name, std::string text);
  // Compiles `text` ahead for a declare_module of the same name and text to come, which then
  // only takes it: made while nothing waits for the runtime, it spares that wait the compiling.
  // Nothing of it runs, and a text that does not compile leaves nothing: its declaration
  // compiles and reports it as without. Another declaration drops it. True when it compiled.
  Op<bool> precompile_module(std::string name, std::string text);
  // Links and evaluates a declared module (step 2) and awaits its evaluation promise (step 3).
  // With `leave_rejection_pending`, a rejection reason stays pending for take_pending().
  Op<StepResult<>> evaluate_module(std::string name, bool leave_rejection_pending);
  // Imports the module `name` and checks that its default export is an object (steps 1-3 of
  // the import; step 3 fails with the conversion error to "object"), then that its property
  // `key` is a function (step 4, conversion error to "function").
  Op<StepResult<>> check_default_export_function(std::string name, std::string key);
  // Imports module `name`, reads `key` of its default export as a function (steps 1-4 as
  // above), calls it with the JSON texts as arguments (step 5), awaits a returned promise
  // (step 6) and gives the result as JSON text, or nullopt for undefined (step 7).
  Op<StepResult<std::optional<std::string>>> call_default_export(
      std::string name, std::string key, std::vector<std::string> args_json);

  // Runs `code` as a global script in strict mode, named `name` in stacks and error texts; its
  // top-level declarations stay in the global scope for later scripts and hooks. Step 1: the
  // source holds a NUL character or does not compile. Step 2: the run throws, or, with
  // `await_completion`, the promise that the completion value is rejects. With
  // `await_completion` the settled value is unwrapped once: an object whose only own enumerable
  // string key is "value" gives that property's value (step 3: listing the keys, step 4: reading
  // it). The value's JSON text follows (step 5: the stringification throws; step 6: the text
  // cannot be read back), nullopt when it has no JSON form (undefined, a function, a symbol).
  Op<StepResult<std::optional<std::string>>> evaluate_script(std::string name, std::string code,
                                                             bool await_completion);

  // Takes (and clears) what is pending for js_context_catch.
  Op<PendingValue> take_pending();

  // `current`: the GC heap and what the engine counts outside it; `limit`: the memory limit.
  Op<MemoryFigures> memory_usage();

  // True when called on this instance's engine thread.
  bool on_engine_thread() const;

  // Stops a script running on this instance, from any thread, as a cancellation of an awaited
  // operation does; it holds the instance only weakly. A task on the engine thread (`executor()`)
  // takes a cancellation only between its steps, so this is the one way to stop a step that
  // never returns (`runtime::run_on`'s on_cancel).
  std::function<void()> interrupter() const;

  // The engine thread's executor, for a task made only of this instance's operations (run with
  // `runtime::run_on`): each operation then starts and resumes on the engine thread, and the
  // task crosses between threads twice instead of twice an operation. Nothing else may run there.
  boost::asio::any_io_executor executor() const;

 private:
  explicit AsyncRuntime(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  static void make(std::move_only_function<void(Result<std::shared_ptr<AsyncRuntime>>)> done);
  static void make_spares();
  std::shared_ptr<Impl> impl_;
};

}  // namespace tw::zodovud::js
