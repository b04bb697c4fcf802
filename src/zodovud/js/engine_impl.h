// The engine instance behind `AsyncRuntime`, shared by the files that make it up: the engine
// thread and the instance's life (engine_thread.cpp), value conversion and the catch step
// (engine_values.cpp), module loading and script runs (engine_modules.cpp), the natives the host
// installs (engine_natives.cpp), and the posting facade (engine.cpp). Only these files include
// the engine's headers. Everything of `Impl` runs on the instance's engine thread unless a
// comment says otherwise.
#pragma once

#include "zodovud/js/engine.h"

// g++ 12 takes the engine's stack rooting (a Rooted links itself into a list on the context and
// unlinks in its destructor) for a dangling pointer.
#pragma GCC diagnostic ignored "-Wdangling-pointer"

#include "zodovud/js/value_debug.h"

#include <pthread.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <js/GCAPI.h>
#include <js/RootingAPI.h>
#include <js/TypeDecls.h>
#include <js/Value.h>
#include <jspubtd.h>

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace tw::zodovud::js {

inline constexpr const char* kAllocationFailed = "Allocation failed";

// ---- value conversion (engine_values.cpp) ---------------------------------------------------

// The UTF-8 text of an engine string; empty when it cannot be encoded.
std::string to_utf8(JSContext* cx, JSString* str);
JSString* new_string(JSContext* cx, std::string_view text);
// Builds an error of class `key` (TypeError, ...) with `message`.
bool make_error(JSContext* cx, JSProtoKey key, const std::string& message,
                JS::MutableHandleValue out);
// Leaves a TypeError pending and answers false, as a failing native does.
bool throw_type_error(JSContext* cx, const std::string& message);
// Assigns a global the way a strict-mode script would: a read-only global is an error.
bool set_global(JSContext* cx, JS::HandleObject global, const std::string& name,
                JS::HandleValue value);
ValueView view_of(JSContext* cx, JS::HandleValue v);
std::string type_name_of(JSContext* cx, JS::HandleValue v);
// What the catch step makes of a thrown value.
CaughtFailure describe_thrown(JSContext* cx, JS::HandleValue v);
// The engine's "out of memory", after a collection of what the failed script left.
CaughtFailure out_of_memory_failure(JSContext* cx);
CaughtFailure error_failure(std::string text);

enum class Settled { kFulfilled, kRejected, kInterrupted };

// ---- spare runtimes (engine.cpp) ---------------------------------------------------------------

// From init_process on, instances are made from runtimes made ahead; shutdown_process drops
// those not taken before it waits for the engine threads.
void open_spare_runtimes();
void close_spare_runtimes();

// ---- the instance ----------------------------------------------------------------------------

class AsyncRuntime::Impl : public std::enable_shared_from_this<Impl> {
 public:
  using Continuation = std::move_only_function<void(Settled, JS::HandleValue)>;

  // Any thread: queues `fn` on the engine thread unless the instance is closed.
  bool post(std::move_only_function<void()> fn);

  // Any thread: stops a running script and fails operations waiting for promises.
  void cancel();

  void request_interrupt();

  // Why the memory figures are to be looked at, at the next interrupt check.
  enum MemoryCheck : int { kCheckTick = 1, kCheckAfterCollection = 2 };
  // Any thread.
  void request_memory_check(MemoryCheck why);

  void start_thread(std::shared_ptr<Impl> self);
  bool thread_started() const { return thread_started_; }

  // Called by the owner's destructor, on any thread. The engine thread frees the engine and
  // ends by itself; the owner does not wait for it (shutdown_process does).
  void shut_down_from_owner();

  bool on_thread() const { return thread_started_ && pthread_equal(pthread_self(), thread_); }
  bool closing() const { return closing_; }

  // ---- engine-thread operations ----

  Result<void> init_engine();

  void set_memory_limit(std::uint64_t bytes);
  void set_stack_quota(std::uint64_t bytes);
  void set_gc_threshold(std::uint64_t bytes);
  AppliedLimits applied() const { return applied_; }

  Result<void> create_context();

  Result<void> install_sleep(const std::string& name);

  Result<void> install_console(const std::string& name, ConsoleSink sink);

  StepResult<> declare_module(const std::string& name, const std::string& text);

  // Compiles `text` as the module `name` to come, which a later declare_module of the same name
  // and text takes instead of compiling; a failure leaves nothing behind.
  bool precompile_module(const std::string& name, const std::string& text);

  void evaluate_module(const std::string& name, bool leave_pending,
                       std::move_only_function<void(StepResult<>)> done);

  // Steps 1-4 of an import and property read; on success `fn` and `this_obj` hold the function.
  StepResult<> import_function(const std::string& name, const std::string& key,
                               JS::MutableHandleObject this_obj, JS::MutableHandleObject fn);

  void check_function(const std::string& name, const std::string& key,
                      std::move_only_function<void(StepResult<>)> done);

  void call_default_export(
      const std::string& name, const std::string& key, const std::vector<std::string>& args_json,
      std::move_only_function<void(StepResult<std::optional<std::string>>)> done);

  // The JSON text of `value`: `throw_step` when the stringification throws, `text_step` when
  // its text cannot be made.
  StepResult<std::optional<std::string>> stringify(
      JS::HandleValue value, StepFailure::Step throw_step = StepFailure::kCallResultJson,
      StepFailure::Step text_step = StepFailure::kCallResultJson);

  void evaluate_script(const std::string& name, const std::string& code, bool await_completion,
                       std::move_only_function<void(StepResult<std::optional<std::string>>)> done);

  PendingValue take_pending();

  MemoryFigures memory_usage();

  // Drains promise jobs and finalisation callbacks, then resumes operations whose promises
  // settled, until nothing moves.
  void after_work();

 private:
  struct ModuleEntry {
    std::unique_ptr<JS::PersistentRootedObject> module;
    std::unique_ptr<JS::PersistentRootedObject> evaluation;
  };
  struct Await {
    std::unique_ptr<JS::PersistentRootedObject> promise;
    Continuation next;
  };
  struct Sleep {
    std::unique_ptr<JS::PersistentRootedObject> promise;
    std::unique_ptr<boost::asio::steady_timer> timer;
  };

  static void* thread_main(void* arg);

  void begin_close();

  void destroy_engine();

  Result<void> allocation_failure();

  Result<void> caught_error(std::string context_text);

  // The catch step: takes the pending exception, or describes a failure that left none.
  CaughtFailure catch_pending();

  std::unexpected<StepFailure> step_failure(StepFailure::Step step);
  std::unexpected<StepFailure> interrupted_failure(StepFailure::Step step);

  void await_promise(JS::HandleObject promise, Continuation next);

  bool settle_awaits();

  void fail_awaits();

  void run_cleanups();

  bool define_performance(JS::HandleObject global);

  // The instance whose engine context `cx` is.
  static Impl* of(JSContext* cx);

  static bool on_interrupt(JSContext* cx);

  static void on_gc(JSContext* cx, JSGCStatus status, JS::GCReason reason, void* data);

  // The GC heap and what the engine counts outside it (array-buffer contents, string characters,
  // elements and slots), all of it against `memory_limit`.
  std::uint64_t held_bytes();

  // Past the limit: one last full collection, then "out of memory" unless it left a sixteenth of
  // the limit free. False when the running script is to fail.
  bool check_memory();

  static void on_cleanup(JSFunction* do_cleanup, JSObject*, void* data);

  static JSObject* resolve_module(JSContext* cx, JS::HandleValue referencing,
                                  JS::HandleObject request);

  static bool performance_now(JSContext* cx, unsigned argc, JS::Value* vp);

  static bool sleep_native(JSContext* cx, unsigned argc, JS::Value* vp);

  void start_sleep(JS::HandleObject promise, std::int64_t ms);

  void finish_sleep(std::uint64_t id, std::int64_t ms);

 public:
  boost::asio::io_context io_;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{
      io_.get_executor()};
  pthread_t thread_{};
  bool thread_started_ = false;
  std::mutex post_mutex_;
  bool closed_ = false;
  std::mutex cx_mutex_;
  JSContext* cx_ = nullptr;
  std::atomic<bool> interrupt_requested_{false};
  std::atomic<bool> closing_{false};
  bool terminated_by_interrupt_ = false;
  std::atomic<int> memory_check_{0};
  bool collecting_for_check_ = false;
  // The check made the running script fail; the catch step reports it even if the engine lost
  // the exception on its way out.
  bool memory_exhausted_ = false;
  // The engine's memory figures (an object of its own, never shown to scripts).
  std::unique_ptr<JS::PersistentRootedObject> memory_info_;
  bool realm_entered_ = false;
  AppliedLimits applied_;
  std::chrono::steady_clock::time_point time_origin_ = std::chrono::steady_clock::now();
  std::unique_ptr<JS::PersistentRootedObject> global_;
  std::unique_ptr<JS::PersistentRootedObject> console_proto_;
  // The sinks of the consoles installed; closing empties them, so that whoever listens to a
  // console hears its end when no script can run any more, not after the engine's teardown.
  std::vector<std::weak_ptr<ConsoleSink>> console_sinks_;
  std::unique_ptr<JS::PersistentRootedValue> pending_;
  std::map<std::string, ModuleEntry> modules_;
  // The one module compiled ahead, not declared yet.
  struct Precompiled {
    std::string name;
    std::string text;
    std::unique_ptr<JS::PersistentRootedObject> module;
  };
  std::optional<Precompiled> precompiled_;
  std::list<Await> awaits_;
  std::map<std::uint64_t, Sleep> sleeps_;
  std::uint64_t next_sleep_id_ = 1;
  std::vector<std::unique_ptr<JS::PersistentRootedObject>> cleanups_;
};

}  // namespace tw::zodovud::js
