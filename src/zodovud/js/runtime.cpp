#include "zodovud/js/runtime.h"

#include "lib/runtime/run_on.h"
#include "zodovud/js/modules.h"
#include "zodovud/js/platform_tools.h"

#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/system/system_error.hpp>

namespace tw::zodovud::js {

RuntimeConfigField runtime_config_field_from_str(std::string_view key) {
  if (key == "memory_limit") return RuntimeConfigField::kMemoryLimit;
  if (key == "max_stack_size") return RuntimeConfigField::kMaxStackSize;
  if (key == "gc_threshold") return RuntimeConfigField::kGcThreshold;
  return RuntimeConfigField::kIgnore;
}

Result<void> js_settings_check_minimums(const RuntimeConfig& config) {
  if (config.memory_limit < kMinMemoryLimit) {
    return fail("store-set-js-settings-memory-limit-too-small");
  }
  if (config.max_stack_size < kMinMaxStackSize) {
    return fail("store-set-js-settings-max-stack-size-too-small");
  }
  if (config.gc_threshold < kMinGcThreshold) {
    return fail("store-set-js-settings-gc-threshold-too-small");
  }
  return {};
}

std::uint64_t engine_stack_size(std::uint64_t max_stack_size) {
  return max_stack_size <= kLargestStackLimit ? max_stack_size : 0;
}

boost::asio::awaitable<void> js_runtime_apply_limits(AsyncRuntime& runtime,
                                                     const RuntimeConfig& config) {
  co_await runtime.set_memory_limit(config.memory_limit).async();
  co_await runtime.set_max_stack_size(engine_stack_size(config.max_stack_size)).async();
  co_await runtime.set_gc_threshold(config.gc_threshold).async();
}

namespace {

// A runtime with its limits, its global and its platform tools, waiting for the module.
struct PreparedRuntime {
  std::shared_ptr<AsyncRuntime> runtime;
  std::shared_ptr<TraceEventSink> trace_sink;
};

// What the new runtime's global went through, up to its first failure.
struct GlobalSteps {
  Result<void> context;
  std::optional<PlatformToolsSteps> tools;
};

// Only the runtime's own operations, awaited one after the other on its engine thread: made
// from the caller's thread, each of them waited there for the engine thread to wake and then for
// the caller's to wake again, a dozen times in front of every job's first command.
boost::asio::awaitable<GlobalSteps> global_steps(AsyncRuntime& runtime, RuntimeConfig limits,
                                                 PlatformToolsConfig tools,
                                                 std::optional<Sender<LogEntry>> console_sender) {
  // Before the global exists, so that the built-ins count against the memory limit too.
  co_await js_runtime_apply_limits(runtime, limits);
  GlobalSteps steps;
  steps.context = co_await runtime.create_context().async();
  if (!steps.context) co_return steps;
  steps.tools =
      co_await platform_tools_install_steps(runtime, std::move(tools), std::move(console_sender));
  co_return steps;
}

// The global's outcome, its first failure named; a failed sleep or console step is reported here.
Result<void> global_outcome(GlobalSteps& done, const PlatformToolsConfig& tools,
                            const std::string& extension_name) {
  TW_TRY(context(std::move(done.context), "js-context-new"));
  return context(platform_tools_installed(std::move(*done.tools), tools, !extension_name.empty()),
                 fmt::format("jsext-new name={}", extension_name));
}

boost::asio::awaitable<Result<PreparedRuntime>> prepare_runtime(JsExtensionSettings settings,
                                                                std::string extension_name) {
  TW_CO_ASSIGN_OR_RETURN(std::shared_ptr<AsyncRuntime> runtime,
                         co_await AsyncRuntime::create().async());
  auto steps = global_steps(*runtime, settings.runtime_config, settings.platform_tools,
                            std::move(settings.console_sender));
  GlobalSteps done = co_await tw::runtime::run_on(runtime->executor(), std::move(steps));
  TW_CO_RETURN_IF_ERROR(global_outcome(done, settings.platform_tools, extension_name));
  co_return PreparedRuntime{std::move(runtime), std::move(settings.trace_sink)};
}

// The instance once its module was declared, or the declaration's failure.
Result<std::shared_ptr<ExtensionInstance>> instance_of(PreparedRuntime prepared,
                                                       ContextBase context_base,
                                                       std::string extension_name,
                                                       Result<void> declared) {
  // The failure names the module and, below it, the engine's message and place; never the
  // source, which would travel on into import details, traces and reports.
  if (!declared) {
    return std::unexpected(std::move(declared).error().context(
        fmt::format("js-extension-module-attach {}", extension_name)));
  }
  auto instance = std::make_shared<ExtensionInstance>();
  instance->runtime = std::move(prepared.runtime);
  instance->module_name = std::move(extension_name);
  instance->context_base = std::move(context_base);
  instance->trace_sink = std::move(prepared.trace_sink);
  return instance;
}

boost::asio::awaitable<Result<std::shared_ptr<ExtensionInstance>>> finish_instance(
    PreparedRuntime prepared, ContextBase context_base, std::string extension_name,
    std::string module_text) {
  auto declaring =
      js_extension_module_declare(*prepared.runtime, extension_name, std::move(module_text));
  Result<void> declared =
      co_await tw::runtime::run_on(prepared.runtime->executor(), std::move(declaring));
  co_return instance_of(std::move(prepared), std::move(context_base), std::move(extension_name),
                        std::move(declared));
}

boost::asio::awaitable<Result<std::shared_ptr<ExtensionInstance>>> new_instance(
    JsExtensionSettings settings, ContextBase context_base, std::string extension_name,
    std::string module_text) {
  TW_CO_ASSIGN_OR_RETURN(auto prepared,
                         co_await prepare_runtime(std::move(settings), extension_name));
  co_return co_await finish_instance(std::move(prepared), std::move(context_base),
                                     std::move(extension_name), std::move(module_text));
}

// Once its caller is cancelled, the run time makes the creation's next wait throw; the creation
// ends there, drops what it built and says so as a failure.
template <class T>
boost::asio::awaitable<Result<T>> unless_cancelled(boost::asio::awaitable<Result<T>> creation) {
  try {
    co_return co_await std::move(creation);
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) throw;
  }
  co_return fail(std::string(kRuntimeNewCancelled));
}

// The settling's side of js_runtime_new_settling: its result stays in the caller's frame, and
// `settled` says it is there.
boost::asio::awaitable<void> settle_into(boost::asio::awaitable<Result<ContextBase>> settling,
                                         std::optional<Result<ContextBase>>& base,
                                         Sender<bool> settled) {
  base = co_await std::move(settling);
  (void)co_await settled.async_send(true);
}

// What the runtime's thread went through in js_runtime_new_settling.
struct ThreadSteps {
  GlobalSteps global;
  // Present when the thread declared the module itself.
  std::optional<Result<void>> declared;
};

struct SettlingCreation {
  Result<std::shared_ptr<AsyncRuntime>> runtime = fail(std::string(kRuntimeNewCancelled));
  ThreadSteps steps;
};

// On the runtime's thread: the global and, unless a step failed (its report comes first, on the
// caller's side) or the settling did, the module, once the base is settled.
boost::asio::awaitable<ThreadSteps> steps_while_settling(
    AsyncRuntime& runtime, RuntimeConfig limits, PlatformToolsConfig tools,
    std::optional<Sender<LogEntry>> console_sender, Receiver<bool>& settled,
    const std::optional<Result<ContextBase>>& base, const std::string& extension_name,
    const std::string& module_text) {
  ThreadSteps steps;
  steps.global =
      co_await global_steps(runtime, limits, std::move(tools), std::move(console_sender));
  const GlobalSteps& g = steps.global;
  if (!g.context || !g.tools->sleep || !g.tools->console || !g.tools->attached) co_return steps;
  (void)co_await settled.async_receive();
  if (!base || !*base) co_return steps;
  steps.declared = co_await js_extension_module_declare(runtime, extension_name, module_text);
  co_return steps;
}

// The creation's side of js_runtime_new_settling, on the caller's executor until it hands over to
// the runtime's thread. A cancellation ends it with kRuntimeNewCancelled and drops the runtime.
boost::asio::awaitable<SettlingCreation> create_while_settling(
    JsExtensionSettings& settings, Receiver<bool>& settled,
    const std::optional<Result<ContextBase>>& base, const std::string& extension_name,
    const std::string& module_text) {
  SettlingCreation creation;
  try {
    creation.runtime = co_await AsyncRuntime::create().async();
    if (!creation.runtime) co_return creation;
    auto steps = steps_while_settling(**creation.runtime, settings.runtime_config,
                                      settings.platform_tools, std::move(settings.console_sender),
                                      settled, base, extension_name, module_text);
    creation.steps =
        co_await tw::runtime::run_on((*creation.runtime)->executor(), std::move(steps));
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) throw;
    creation = SettlingCreation{};
  }
  co_return creation;
}

}  // namespace

boost::asio::awaitable<Result<std::shared_ptr<ExtensionInstance>>> js_runtime_new(
    JsExtensionSettings settings, ContextBase context_base, std::string extension_name,
    std::string module_text) {
  auto creation = new_instance(std::move(settings), std::move(context_base),
                               std::move(extension_name), std::move(module_text));
  co_return co_await unless_cancelled(std::move(creation));
}

boost::asio::awaitable<Result<Result<std::shared_ptr<ExtensionInstance>>>> js_runtime_new_settling(
    JsExtensionSettings settings, boost::asio::awaitable<Result<ContextBase>> settling,
    std::string extension_name, std::string module_text) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Created = Result<std::shared_ptr<ExtensionInstance>>;
  std::optional<Result<ContextBase>> base;
  auto [settled_tx, settled_rx] = make_channel<bool>(1);
  auto settle = settle_into(std::move(settling), base, std::move(settled_tx));
  auto create = create_while_settling(settings, settled_rx, base, extension_name, module_text);
  SettlingCreation creation = co_await (std::move(settle) && std::move(create));

  // The reports of a failed sleep or console step come before anything else is decided, as in a
  // creation that waited for nothing.
  Result<void> global;
  if (creation.runtime)
    global = global_outcome(creation.steps.global, settings.platform_tools, extension_name);
  if (!*base) co_return std::unexpected(std::move(*base).error());
  if (!creation.runtime) co_return Created(std::unexpected(std::move(creation.runtime).error()));
  if (!global) co_return Created(std::unexpected(std::move(global).error()));
  PreparedRuntime prepared{std::move(*creation.runtime), std::move(settings.trace_sink)};
  if (creation.steps.declared) {
    co_return instance_of(std::move(prepared), std::move(**base), std::move(extension_name),
                          std::move(*creation.steps.declared));
  }
  // The runtime's thread left the module to this side, after the reports above.
  auto finishing = finish_instance(std::move(prepared), std::move(**base),
                                   std::move(extension_name), std::move(module_text));
  co_return co_await unless_cancelled(std::move(finishing));
}

}  // namespace tw::zodovud::js
