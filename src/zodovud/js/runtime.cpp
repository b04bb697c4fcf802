#include "zodovud/js/runtime.h"

#include "lib/runtime/run_on.h"
#include "zodovud/js/modules.h"
#include "zodovud/js/platform_tools.h"

#include <fmt/format.h>
#include <boost/asio/error.hpp>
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

boost::asio::awaitable<Result<PreparedRuntime>> prepare_runtime(JsExtensionSettings settings,
                                                                std::string extension_name) {
  TW_CO_ASSIGN_OR_RETURN(std::shared_ptr<AsyncRuntime> runtime,
                         co_await AsyncRuntime::create().async());
  auto steps = global_steps(*runtime, settings.runtime_config, settings.platform_tools,
                            std::move(settings.console_sender));
  GlobalSteps done = co_await tw::runtime::run_on(runtime->executor(), std::move(steps));
  TW_CO_RETURN_IF_ERROR(std::move(done.context), "js-context-new");
  TW_CO_RETURN_IF_ERROR(platform_tools_installed(std::move(*done.tools), settings.platform_tools,
                                                 !extension_name.empty()),
                        fmt::format("jsext-new name={}", extension_name));
  co_return PreparedRuntime{std::move(runtime), std::move(settings.trace_sink)};
}

boost::asio::awaitable<Result<std::shared_ptr<ExtensionInstance>>> finish_instance(
    PreparedRuntime prepared, ContextBase context_base, std::string extension_name,
    std::string module_text) {
  // The failure names the module and, below it, the engine's message and place; never the
  // source, which would travel on into import details, traces and reports.
  auto declaring =
      js_extension_module_declare(*prepared.runtime, extension_name, std::move(module_text));
  TW_CO_RETURN_IF_ERROR(
      co_await tw::runtime::run_on(prepared.runtime->executor(), std::move(declaring)),
      fmt::format("js-extension-module-attach {}", extension_name));

  auto instance = std::make_shared<ExtensionInstance>();
  instance->runtime = std::move(prepared.runtime);
  instance->module_name = std::move(extension_name);
  instance->context_base = std::move(context_base);
  instance->trace_sink = std::move(prepared.trace_sink);
  co_return instance;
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

}  // namespace

boost::asio::awaitable<Result<std::shared_ptr<ExtensionInstance>>> js_runtime_new(
    JsExtensionSettings settings, ContextBase context_base, std::string extension_name,
    std::string module_text) {
  auto creation = new_instance(std::move(settings), std::move(context_base),
                               std::move(extension_name), std::move(module_text));
  co_return co_await unless_cancelled(std::move(creation));
}

boost::asio::awaitable<Result<PreparedRuntime>> js_runtime_prepare(JsExtensionSettings settings,
                                                                   std::string extension_name) {
  auto creation = prepare_runtime(std::move(settings), std::move(extension_name));
  co_return co_await unless_cancelled(std::move(creation));
}

boost::asio::awaitable<Result<std::shared_ptr<ExtensionInstance>>> js_runtime_finish(
    PreparedRuntime prepared, ContextBase context_base, std::string extension_name,
    std::string module_text) {
  auto creation = finish_instance(std::move(prepared), std::move(context_base),
                                  std::move(extension_name), std::move(module_text));
  co_return co_await unless_cancelled(std::move(creation));
}

}  // namespace tw::zodovud::js
