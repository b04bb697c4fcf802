#include "zodovud/js/runtime.h"

#include "lib/runtime/run_on.h"
#include "lib/runtime/spawn_reported.h"
#include "zodovud/js/modules.h"
#include "zodovud/js/platform_tools.h"

#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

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
                                                 PlatformToolsConfig tools, ConsoleSink console) {
  // Before the global exists, so that the built-ins count against the memory limit too.
  co_await js_runtime_apply_limits(runtime, limits);
  GlobalSteps steps;
  steps.context = co_await runtime.create_context().async();
  if (!steps.context) co_return steps;
  steps.tools =
      co_await platform_tools_install_steps(runtime, std::move(tools), std::move(console));
  co_return steps;
}

bool every_step_succeeded(const GlobalSteps& g) {
  return g.context && g.tools->sleep && g.tools->console && g.tools->attached;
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
                            js_console_sink(std::move(settings.console_sender)));
  GlobalSteps done =
      co_await tw::runtime::run_on(runtime->executor(), std::move(steps), runtime->interrupter());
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
  // The module's top level may never end: a cancellation stops it where it runs.
  Result<void> declared = co_await tw::runtime::run_on(
      prepared.runtime->executor(), std::move(declaring), prepared.runtime->interrupter());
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
// ends there, drops what it built and says so as a failure. The cancellation also interrupts the
// script where it runs, and the interrupted step may come back as a failure of its own before
// any wait throws: that failure is the cancellation too.
template <class T>
boost::asio::awaitable<Result<T>> unless_cancelled(boost::asio::awaitable<Result<T>> creation) {
  try {
    Result<T> created = co_await std::move(creation);
    if (created) co_return std::move(created);
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() == boost::asio::cancellation_type::none) co_return std::move(created);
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

// On the runtime's thread, once the base is settled: the module, unless the settling failed.
boost::asio::awaitable<std::optional<Result<void>>> declare_once_settled(
    AsyncRuntime& runtime, Receiver<bool>& settled, const std::optional<Result<ContextBase>>& base,
    const std::string& extension_name, const std::string& module_text) {
  (void)co_await settled.async_receive();
  if (!base || !*base) co_return std::nullopt;
  co_return co_await js_extension_module_declare(runtime, extension_name, module_text);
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
  steps.global = co_await global_steps(runtime, limits, std::move(tools),
                                       js_console_sink(std::move(console_sender)));
  const GlobalSteps& g = steps.global;
  if (!every_step_succeeded(g)) co_return steps;
  steps.declared =
      co_await declare_once_settled(runtime, settled, base, extension_name, module_text);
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
    creation.steps = co_await tw::runtime::run_on((*creation.runtime)->executor(), std::move(steps),
                                                  (*creation.runtime)->interrupter());
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) throw;
    creation = SettlingCreation{};
  }
  co_return creation;
}

// --- runtimes made ahead ----------------------------------------------------------------------

// The console of a spare, whose instance is not known while it waits: what comes meanwhile is
// kept and handed on in order once the instance that takes the spare binds its channel.
class LateConsole {
 public:
  void emit(ConsoleCall call) {
    std::lock_guard lock(mutex_);
    LogEntry entry{std::move(call.level), std::move(call.args)};
    if (bound_)
      js_console_emit(sender_, std::move(entry));
    else
      held_.push_back(std::move(entry));
  }
  void bind(std::optional<Sender<LogEntry>> sender) {
    std::lock_guard lock(mutex_);
    bound_ = true;
    sender_ = std::move(sender);
    for (LogEntry& entry : held_)
      js_console_emit(sender_, std::move(entry));
    held_.clear();
  }

 private:
  std::mutex mutex_;
  bool bound_ = false;
  std::optional<Sender<LogEntry>> sender_;
  std::vector<LogEntry> held_;
};

// A module a spare compiles ahead: the one of the creation it is made behind.
struct AheadModule {
  std::string name;
  std::string text;
  bool operator==(const AheadModule&) const = default;
};

struct Spare {
  RuntimeConfig limits;
  PlatformToolsConfig tools;
  std::shared_ptr<AsyncRuntime> runtime;
  std::shared_ptr<LateConsole> console;
  AheadModule ahead;
};

}  // namespace

struct RuntimeReserve::State {
  boost::asio::any_io_executor executor;
  std::size_t capacity = 0;
  std::mutex mutex;
  bool closed = false;
  bool making = false;
  std::deque<Spare> spares;
  // The modules of the latest creations that no spare has been made behind yet, oldest first.
  std::deque<AheadModule> wanted;
};

RuntimeReserve::RuntimeReserve(boost::asio::any_io_executor executor, std::size_t capacity)
    : state_(std::make_shared<State>()) {
  state_->executor = std::move(executor);
  state_->capacity = capacity;
}

RuntimeReserve::~RuntimeReserve() {
  std::deque<Spare> dropped;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  dropped.swap(state_->spares);
}

std::size_t RuntimeReserve::spares() const {
  std::lock_guard lock(state_->mutex);
  return state_->spares.size();
}

namespace {

bool made_for(const Spare& spare, const RuntimeConfig& limits, const PlatformToolsConfig& tools) {
  return spare.limits == limits && spare.tools == tools;
}

// A spare made for these settings, the one with `module` ahead when there is one; the spares made
// for others are dropped.
std::optional<Spare> take_spare(RuntimeReserve::State& state, const RuntimeConfig& limits,
                                const PlatformToolsConfig& tools, const AheadModule& module) {
  std::deque<Spare> dropped;
  std::lock_guard lock(state.mutex);
  auto taken = state.spares.end();
  for (auto it = state.spares.begin(); it != state.spares.end(); ++it) {
    if (!made_for(*it, limits, tools))
      dropped.push_back(std::move(*it));
    else if (taken == state.spares.end() || (it->ahead == module && !(taken->ahead == module)))
      taken = it;
  }
  std::optional<Spare> out;
  if (taken != state.spares.end()) out = std::move(*taken);
  std::erase_if(state.spares, [](const Spare& spare) { return !spare.runtime; });
  return out;
}

// The global steps, then the module compiled ahead when they all succeeded.
boost::asio::awaitable<GlobalSteps> spare_steps(AsyncRuntime& runtime, RuntimeConfig limits,
                                                PlatformToolsConfig tools, ConsoleSink console,
                                                const AheadModule& module) {
  GlobalSteps done =
      co_await global_steps(runtime, std::move(limits), std::move(tools), std::move(console));
  if (every_step_succeeded(done))
    (void)co_await runtime.precompile_module(module.name, module.text).async();
  co_return done;
}

// One spare, or none when a step failed.
boost::asio::awaitable<std::optional<Spare>> make_spare(RuntimeConfig limits,
                                                        PlatformToolsConfig tools,
                                                        const AheadModule& module) {
  auto runtime = co_await AsyncRuntime::create().async();
  if (!runtime) co_return std::nullopt;
  auto console = std::make_shared<LateConsole>();
  auto steps = spare_steps(
      **runtime, limits, tools, [console](ConsoleCall call) { console->emit(std::move(call)); },
      module);
  const GlobalSteps done = co_await tw::runtime::run_on((*runtime)->executor(), std::move(steps));
  if (!every_step_succeeded(done)) co_return std::nullopt;
  co_return Spare{std::move(limits), std::move(tools), std::move(*runtime), std::move(console),
                  module};
}

// The making's end, under the reserve's lock where the making decides to stop, so that a creation
// that wants a spare just after that decision begins a making of its own; on any other way out
// (the making's coroutine dropped) when it goes.
class MakingEnds {
 public:
  explicit MakingEnds(std::shared_ptr<RuntimeReserve::State> state) : state_(std::move(state)) {}
  MakingEnds(const MakingEnds&) = delete;
  MakingEnds& operator=(const MakingEnds&) = delete;
  ~MakingEnds() {
    if (ended_) return;
    std::lock_guard lock(state_->mutex);
    state_->making = false;
  }
  // With the reserve's lock held.
  void end_locked() {
    state_->making = false;
    ended_ = true;
  }

 private:
  std::shared_ptr<RuntimeReserve::State> state_;
  bool ended_ = false;
};

// Spares for these settings, one after another, one for each wanted module until none is left or
// the reserve is full; a failed step or a closed reserve ends the making.
boost::asio::awaitable<void> fill(std::shared_ptr<RuntimeReserve::State> state,
                                  RuntimeConfig limits, PlatformToolsConfig tools) {
  MakingEnds ends(state);
  for (;;) {
    AheadModule module;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed || state->wanted.empty() || state->spares.size() >= state->capacity) {
        ends.end_locked();
        co_return;
      }
      module = std::move(state->wanted.front());
      state->wanted.pop_front();
    }
    std::optional<Spare> made = co_await make_spare(limits, tools, module);
    std::lock_guard lock(state->mutex);
    if (!made || state->closed) {
      ends.end_locked();
      co_return;
    }
    state->spares.push_back(std::move(*made));
  }
}

// Wants a spare with `module` ahead, and has the wanted ones made for these settings unless they
// are being made already. Only the latest creations' modules are kept: as many as the reserve
// holds.
void refill(const std::shared_ptr<RuntimeReserve::State>& state, const RuntimeConfig& limits,
            const PlatformToolsConfig& tools, AheadModule module) {
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) return;
    state->wanted.push_back(std::move(module));
    while (state->wanted.size() > state->capacity)
      state->wanted.pop_front();
    if (state->making || state->spares.size() >= state->capacity) return;
    state->making = true;
  }
  tw::runtime::spawn_reported(state->executor, fill(state, limits, tools),
                              "js-runtime-reserve-task-failed");
}

// A spare of the reserve for these settings, if any, preferably one with this module compiled
// ahead; another spare with this module ahead is made behind it.
std::optional<Spare> spare_for(RuntimeReserve* reserve, const JsExtensionSettings& settings,
                               const std::string& module_name, const std::string& module_text) {
  if (!reserve) return std::nullopt;
  auto spare = take_spare(*reserve->state(), settings.runtime_config, settings.platform_tools,
                          AheadModule{module_name, module_text});
  refill(reserve->state(), settings.runtime_config, settings.platform_tools,
         AheadModule{module_name, module_text});
  return spare;
}

// What the spare's thread went through for its instance: nothing when the settling failed.
struct SpareSteps {
  bool cancelled = false;
  std::optional<Result<void>> declared;
};

// On the spare's thread: the instance's console bound, then the module once the base is settled.
boost::asio::awaitable<std::optional<Result<void>>> declare_on_spare(
    AsyncRuntime& runtime, LateConsole& console, std::optional<Sender<LogEntry>> sender,
    Receiver<bool>& settled, const std::optional<Result<ContextBase>>& base,
    const std::string& extension_name, const std::string& module_text) {
  console.bind(std::move(sender));
  co_return co_await declare_once_settled(runtime, settled, base, extension_name, module_text);
}

boost::asio::awaitable<SpareSteps> finish_spare(Spare& spare,
                                                std::optional<Sender<LogEntry>> sender,
                                                Receiver<bool>& settled,
                                                const std::optional<Result<ContextBase>>& base,
                                                const std::string& extension_name,
                                                const std::string& module_text) {
  SpareSteps steps;
  try {
    auto declaring = declare_on_spare(*spare.runtime, *spare.console, std::move(sender), settled,
                                      base, extension_name, module_text);
    steps.declared = co_await tw::runtime::run_on(spare.runtime->executor(), std::move(declaring),
                                                  spare.runtime->interrupter());
  } catch (const boost::system::system_error& e) {
    if (e.code() != boost::asio::error::operation_aborted) throw;
    steps.cancelled = true;
  }
  co_return steps;
}

boost::asio::awaitable<Result<ContextBase>> ready(ContextBase base) {
  co_return std::move(base);
}

// js_runtime_new_settling on a spare, whose every global step succeeded already.
boost::asio::awaitable<Result<Result<std::shared_ptr<ExtensionInstance>>>> new_on_spare(
    JsExtensionSettings settings, boost::asio::awaitable<Result<ContextBase>> settling,
    std::string extension_name, std::string module_text, Spare spare) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Created = Result<std::shared_ptr<ExtensionInstance>>;
  std::optional<Result<ContextBase>> base;
  auto [settled_tx, settled_rx] = make_channel<bool>(1);
  auto settle = settle_into(std::move(settling), base, std::move(settled_tx));
  auto finish = finish_spare(spare, std::move(settings.console_sender), settled_rx, base,
                             extension_name, module_text);
  SpareSteps steps = co_await (std::move(settle) && std::move(finish));
  if (!*base) co_return std::unexpected(std::move(*base).error());
  if (steps.cancelled || !steps.declared)
    co_return Created(fail(std::string(kRuntimeNewCancelled)));
  PreparedRuntime prepared{std::move(spare.runtime), std::move(settings.trace_sink)};
  co_return instance_of(std::move(prepared), std::move(**base), std::move(extension_name),
                        std::move(*steps.declared));
}

}  // namespace

boost::asio::awaitable<Result<std::shared_ptr<ExtensionInstance>>> js_runtime_new(
    JsExtensionSettings settings, ContextBase context_base, std::string extension_name,
    std::string module_text, RuntimeReserve* reserve) {
  if (auto spare = spare_for(reserve, settings, extension_name, module_text)) {
    // The base is there already: the settling's side never fails.
    auto created =
        co_await new_on_spare(std::move(settings), ready(std::move(context_base)),
                              std::move(extension_name), std::move(module_text), std::move(*spare));
    if (!created) co_return std::unexpected(std::move(created).error());
    co_return std::move(*created);
  }
  auto creation = new_instance(std::move(settings), std::move(context_base),
                               std::move(extension_name), std::move(module_text));
  co_return co_await unless_cancelled(std::move(creation));
}

boost::asio::awaitable<Result<Result<std::shared_ptr<ExtensionInstance>>>> js_runtime_new_settling(
    JsExtensionSettings settings, boost::asio::awaitable<Result<ContextBase>> settling,
    std::string extension_name, std::string module_text, RuntimeReserve* reserve) {
  using namespace boost::asio::experimental::awaitable_operators;
  using Created = Result<std::shared_ptr<ExtensionInstance>>;
  if (auto spare = spare_for(reserve, settings, extension_name, module_text)) {
    co_return co_await new_on_spare(std::move(settings), std::move(settling),
                                    std::move(extension_name), std::move(module_text),
                                    std::move(*spare));
  }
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
