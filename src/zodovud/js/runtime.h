// Extension instances: `js_runtime_new` builds one from scratch (engine runtime on its own
// thread, the user's limits, the global with its fixed built-ins, the platform tools and the
// extension's module), and `js_runtime_apply_limits` changes the limits of a live one.
//
//   auto instance = co_await js_runtime_new(std::move(settings), base, "video", code_js);
//   co_await js_runtime_apply_limits(*(*instance)->runtime, new_limits);
#pragma once

#include "utils/channel.h"
#include "utils/error.h"
#include "utils/wire/wire.h"
#include "zodovud/js/console.h"
#include "zodovud/js/engine.h"
#include "zodovud/js/platform_tools_config.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::zodovud::js {

inline constexpr std::uint64_t kDefaultMemoryLimit = 33554432;
inline constexpr std::uint64_t kDefaultMaxStackSize = 262144;
inline constexpr std::uint64_t kDefaultGcThreshold = 1048576;
// Stack sizes up to this are limits; larger ones mean "no limit", as 0 does.
inline constexpr std::uint64_t kLargestStackLimit = 16777216;

struct RuntimeConfig {
  std::uint64_t memory_limit = kDefaultMemoryLimit;
  std::uint64_t max_stack_size = kDefaultMaxStackSize;
  std::uint64_t gc_threshold = kDefaultGcThreshold;

  friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

// One reader for the IPC argument, the stored user setting and the setting's command: an object
// with the three members (others ignored; a missing or repeated one refused, naming it) or an
// array of the three in member order, each an integer from 0 to 2^64-1; anything else is refused
// with a text expecting "struct RuntimeConfig".
constexpr auto wire_description(wire::For<RuntimeConfig>) {
  using namespace wire;
  return record("RuntimeConfig", field("memory_limit", &RuntimeConfig::memory_limit),
                field("max_stack_size", &RuntimeConfig::max_stack_size),
                field("gc_threshold", &RuntimeConfig::gc_threshold));
}

// Decimal sizes, not binary ones: 384000, not 393216.
inline constexpr std::uint64_t kMinMemoryLimit = 384000;
inline constexpr std::uint64_t kMinMaxStackSize = 256000;
inline constexpr std::uint64_t kMinGcThreshold = 512000;

// The first limit below its minimum, checked in member order: "store-set-js-settings-memory-limit-
// too-small", "...-max-stack-size-too-small" or "...-gc-threshold-too-small". No upper bound.
Result<void> js_settings_check_minimums(const RuntimeConfig& config);

enum class RuntimeConfigField { kMemoryLimit, kMaxStackSize, kGcThreshold, kIgnore };
// The member a JSON key names; any other key is skipped by the reader.
RuntimeConfigField runtime_config_field_from_str(std::string_view key);

// The engine's stack setting for a stored `max_stack_size`: the value itself up to 16 MiB,
// else 0 (no limit).
std::uint64_t engine_stack_size(std::uint64_t max_stack_size);

// A batch of an instance's trace records. The host never looks inside: only the extension
// bridge, which writes the records, completes this type.
struct TraceBatch;

// Where an instance's trace records go; the extension bridge implements it over the engine's
// trace channel.
class TraceEventSink {
 public:
  virtual ~TraceEventSink() = default;
  // Hands the batch on; a receiver that is gone takes nothing.
  virtual boost::asio::awaitable<void> send(std::unique_ptr<TraceBatch> batch) = 0;
};

struct JsExtensionSettings {
  PlatformToolsConfig platform_tools;
  RuntimeConfig runtime_config;
  std::optional<Sender<LogEntry>> console_sender;
  std::shared_ptr<TraceEventSink> trace_sink;
};

// `environment`, `userSettings` and `variables` of every ExecutionContext of the instance.
struct ContextBase {
  nlohmann::json environment;
  nlohmann::json user_settings;
  nlohmann::json variables;
};

struct ExtensionInstance {
  std::shared_ptr<AsyncRuntime> runtime;
  std::string module_name;
  ContextBase context_base;
  std::shared_ptr<TraceEventSink> trace_sink;
};

// What a creation that its caller's cancellation stopped returns.
inline constexpr std::string_view kRuntimeNewCancelled = "js-runtime-new-cancelled";

// Runtimes made ahead, each with its limits, its global and the platform tools, for instances
// that follow one another with the same settings (a job's instance at every job's start, the
// candidates' at every scheduling run). A creation given a reserve takes a spare made with the
// creation's limits and platform tools when there is one; otherwise it makes its own runtime as
// without one. Either way one spare is made behind it (one spare at a time, while the reserve
// holds fewer than `capacity`; of a burst of creations larger than that, the latest ones'). Spares
// made with other settings are dropped. Only a spare whose every step succeeded is kept, so a
// creation that meets a failing step makes its own and reports it as always. What the platform
// tools write to the console while a spare waits reaches the console channel of the instance that
// takes it, in order, before anything of its module. A spare's `performance.timeOrigin` is when
// the spare was made. A spare also has the module of the creation it was made behind compiled
// ahead (nothing of it run), which a creation of the same module name and text takes instead of
// compiling; any other creation compiles its own as without. A creation takes a spare with its
// own module ahead before any other, so that a scheduling run, whose candidates and job declare
// several extensions' modules, finds each of them ahead when the one before it had the same.
//
// Dropping the reserve drops its spares; one still being made is dropped when it is done. The
// reserve must go before the engine is shut down, since a spare is a live instance.
class RuntimeReserve {
 public:
  // `executor`: where the spares are begun. The default holds what a scheduling run that starts
  // one job takes with the four predefined extensions installed: a candidate instance for each and
  // the job's instance (a spare weighs about a megabyte).
  explicit RuntimeReserve(boost::asio::any_io_executor executor, std::size_t capacity = 5);
  ~RuntimeReserve();
  RuntimeReserve(const RuntimeReserve&) = delete;
  RuntimeReserve& operator=(const RuntimeReserve&) = delete;

  // The spares waiting to be taken.
  std::size_t spares() const;

  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Never throws: a cancellation of the awaiting coroutine ends the creation with
// kRuntimeNewCancelled.
// With `reserve`, the runtime is a spare of it when it has one for these settings (above).
boost::asio::awaitable<Result<std::shared_ptr<ExtensionInstance>>> js_runtime_new(
    JsExtensionSettings settings, ContextBase context_base, std::string extension_name,
    std::string module_text, RuntimeReserve* reserve = nullptr);

// `js_runtime_new` for a caller whose context base is still being settled: `settling` runs on
// the caller's executor while the runtime, its limits, its global and the platform tools are
// made on the runtime's thread, and that thread then declares the module as soon as the base is
// settled, without handing back to the caller in between. The module is declared only once
// `settling` has succeeded, and a failed platform-tools step is reported before it. The outer
// failure is the settling's, which comes first when the creation failed too; the inner one is
// the creation's, as js_runtime_new gives it. Only the creation's side is turned into
// kRuntimeNewCancelled; whatever `settling` throws comes through.
// With `reserve`, the runtime is a spare of it when it has one for these settings (above).
boost::asio::awaitable<Result<Result<std::shared_ptr<ExtensionInstance>>>> js_runtime_new_settling(
    JsExtensionSettings settings, boost::asio::awaitable<Result<ContextBase>> settling,
    std::string extension_name, std::string module_text, RuntimeReserve* reserve = nullptr);

// Three separate sections (memory, stack, collection threshold); never fails.
boost::asio::awaitable<void> js_runtime_apply_limits(AsyncRuntime& runtime,
                                                     const RuntimeConfig& config);

}  // namespace tw::zodovud::js
