/*
 * Checks extension instances from outside by running small scripts in them and comparing the JSON
 * text or error text that comes back. Each instance works on its own engine thread, so the tests
 * block on results with wait() or block_on and use console entries as the signal that a script has
 * reached a certain point. Tests that interrupt a running script start it from a second thread,
 * act once that signal arrives, and join before reading the result. The reserve tests add a
 * one-thread pool that makes the spares, and drop the reserve before they join the pool.
 */
#include "zodovud/js/runtime.h"

#include "features/analytics/report.h"
#include "lib/runtime/block_on.h"
#include "zodovud/js/js_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

namespace tw::zodovud::js {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace testing;

// A sink recording the thread it runs on shows that the two engines have different threads,
// neither of them the test's own. The second half sets a global in one instance and looks for it
// in both.
TEST(JsRuntime, EachInstanceRunsOnItsOwnThreadAndSharesNoGlobals) {
  const std::string code = with_metadata(
      "set() { globalThis.shared = 'set'; return typeof shared; },\n"
      "get() { return typeof globalThis.shared; },\n"
      "log() { platform.console.log('x'); }");
  // The sinks hold references to the mutex and the set, so both are declared before the instances
  // and outlive them.
  std::mutex mutex;
  std::set<std::thread::id> threads;
  auto a = must_instance(code);
  auto b = must_instance(code);
  ASSERT_TRUE(a && b);
  for (auto* instance : {a.get(), b.get()}) {
    // The sink runs on the engine's thread, not the test's, hence the lock around the shared set.
    ConsoleSink sink = [&](ConsoleCall) {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    };
    // Installs over the __console global that the platform tools' console already goes through, so
    // a later log() reaches this sink. The two thread ids counted below prove that it does.
    ASSERT_TRUE(instance->runtime->install_console("__console", sink).wait());
    EXPECT_EQ(call(*instance, "log"), "undefined");
    EXPECT_FALSE(instance->runtime->on_engine_thread());
  }
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));

  // The bare name `shared` resolves to the property just set on globalThis, so set() answers
  // "string". The next call on the same instance still sees it, while the other instance answers
  // "undefined".
  EXPECT_EQ(call(*a, "set"), "\"string\"");
  EXPECT_EQ(call(*a, "get"), "\"string\"");
  EXPECT_EQ(call(*b, "get"), "\"undefined\"");
}

// Instances come from runtimes made ahead of them: each one made, whatever became of those made
// before it, starts with nothing of theirs.
TEST(JsRuntime, InstancesMadeOneAfterAnotherEachStartFresh) {
  // mark() reports the type of the global before setting it, so a runtime that had already run it
  // would answer "number" instead of "undefined".
  const std::string code = with_metadata(
      "mark() { const before = typeof globalThis.marked; globalThis.marked = 1; return before; }");
  // Holds the instances of rounds 0, 2 and 4, so that later ones are made both beside living
  // instances and after the dropped ones of rounds 1, 3 and 5.
  std::vector<std::shared_ptr<ExtensionInstance>> kept;
  for (int i = 0; i < 6; ++i) {
    auto instance = must_instance(code);
    ASSERT_TRUE(instance);
    EXPECT_EQ(call(*instance, "mark"), "\"undefined\"");
    // Every other one is dropped at once, the rest stay until the end.
    if (i % 2 == 0) kept.push_back(std::move(instance));
  }
}

// The list is exact, so a global that appears or disappears fails the test, whether it comes from
// the engine or from the platform tools. The sort is by character code: capitals first, then the
// underscore names, then lower case.
TEST(JsRuntime, GlobalsAreTheFixedSet) {
  auto instance = must_instance(with_metadata(
      "globals() { return Object.getOwnPropertyNames(globalThis).sort(); },\n"
      "probe() { return [typeof eval, typeof performance.now, typeof performance.timeOrigin,"
      " typeof WeakRef, typeof Map, typeof BigInt, typeof Proxy, typeof Iterator.from]; }"));
  ASSERT_TRUE(instance);
  EXPECT_EQ(call(*instance, "globals"),
            "[\"AggregateError\",\"Array\",\"ArrayBuffer\",\"Atomics\",\"BigInt\","
            "\"BigInt64Array\",\"BigUint64Array\",\"Boolean\",\"DataView\",\"Date\",\"Error\","
            "\"EvalError\",\"FinalizationRegistry\",\"Float32Array\",\"Float64Array\","
            "\"Function\",\"Infinity\",\"Int16Array\",\"Int32Array\",\"Int8Array\","
            "\"InternalError\",\"Iterator\",\"JSON\",\"Map\",\"Math\",\"NaN\",\"Number\","
            "\"Object\",\"Promise\",\"RangeError\",\"ReferenceError\",\"Reflect\",\"RegExp\","
            "\"Set\",\"SharedArrayBuffer\",\"String\",\"Symbol\",\"SyntaxError\",\"TypeError\","
            "\"URIError\",\"Uint16Array\",\"Uint32Array\",\"Uint8Array\",\"Uint8ClampedArray\","
            "\"WeakMap\",\"WeakRef\",\"WeakSet\",\"__console\",\"__sleep\",\"decodeURI\","
            "\"decodeURIComponent\",\"encodeURI\",\"encodeURIComponent\",\"escape\",\"eval\","
            "\"globalThis\",\"isFinite\",\"isNaN\",\"parseFloat\",\"parseInt\",\"performance\","
            "\"platform\",\"undefined\",\"unescape\"]");
  // The answers follow the order of the probe's list. The seventh, "undefined", is Proxy, which is
  // absent from the global; typeof gives that answer for a missing name instead of throwing.
  EXPECT_EQ(call(*instance, "probe"),
            "[\"function\",\"function\",\"number\",\"function\",\"function\",\"function\","
            "\"undefined\",\"function\"]");
}

// Compares the limits asked for with those the engine reports. The collection threshold is rounded
// up to whole MiB and is at least 1: 1048576 gives 1, 1048577 gives 2, 0 gives 1. A stack of
// 16777216 is still a limit, while 16777217 and 0 both become the unlimited quota. Memory is
// capped at 0xffffffff, which is what a request of 2^40 gets.
TEST(JsRuntime, LimitsAreAppliedWithTheStackRuleAndFloors) {
  struct Case {
    RuntimeConfig config;
    AsyncRuntime::AppliedLimits expected;
  };
  const Case cases[] = {
      {{33554432, 262144, 1048576}, {33554432, 262144, 1}},
      {{33554432, 16777216, 1048577}, {33554432, 16777216, 2}},
      {{33554432, 16777217, 0}, {33554432, kUnlimitedStackQuota, 1}},
      {{33554432, 0, 5 * 1048576}, {33554432, kUnlimitedStackQuota, 5}},
      // Stored values below the floors still give a working instance.
      {{1000, 1000, 1}, {kMemoryLimitFloor, kStackQuotaFloor, 1}},
      {{1ull << 40, 262144, 1048576}, {0xffffffffull, 262144, 1}},
  };
  for (const auto& c : cases) {
    auto instance = must_instance(with_metadata("ok() { return 1; }"), c.config);
    ASSERT_TRUE(instance);
    auto applied = instance->runtime->applied_limits().wait();
    EXPECT_EQ(applied.memory_limit, c.expected.memory_limit) << c.config.memory_limit;
    EXPECT_EQ(applied.stack_quota, c.expected.stack_quota) << c.config.max_stack_size;
    EXPECT_EQ(applied.gc_threshold_mib, c.expected.gc_threshold_mib) << c.config.gc_threshold;
    // Reading the limits back is not enough: even with the floor values the instance must still
    // have room to run a call.
    EXPECT_EQ(call(*instance, "ok"), "1");
  }
}

// grow() has no catch, so the out-of-memory error leaves the hook and fails the call. Its array is
// unreachable after that, and ok() needs memory again for its own arrays, which shows that the
// failure did not use the instance up.
TEST(JsRuntime, MemoryPastTheLimitThrowsAndTheInstanceKeepsWorking) {
  auto instance = must_instance(
      with_metadata("grow() { const a = []; for (;;) a.push({n: a.length, s: 'v' + a.length}); },\n"
                    "ok() { return [1, 2, 3].map((x) => x * 2); }"),
      RuntimeConfig{4 * 1048576, 262144, 1048576});
  ASSERT_TRUE(instance);
  EXPECT_EQ(
      call(*instance, "grow"),
      "failed step 5: Exception(Exception { message: Some(\"out of memory\"), stack: None })");
  EXPECT_EQ(call(*instance, "ok"), "[2,4,6]");
}

// The process's resident memory in bytes: "VmRSS" now, or "VmHWM", its peak since
// reset_resident_peak().
std::uint64_t resident(std::string_view key) {
  // Linux writes these lines as a key, a colon, blanks and a number of kB. The colon check keeps a
  // key from matching a longer name that starts with it, and stoull skips the blanks and stops
  // before the unit: "VmRSS:  2048 kB" gives 2097152. A key that is not found gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stoull(line.substr(key.size() + 1)) * 1024;
    }
  }
  return 0;
}
// Writing 5 to clear_refs makes Linux set the peak back to the current resident size. The stream
// is a temporary, so it is flushed and closed before the function returns and the next reading
// sees the effect.
void reset_resident_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Array buffers and long strings keep their bytes outside the collector's heap, so a limit on that
// heap alone would let them through. Each script tries five allocations under a 32 MiB limit. A
// single 200 MiB buffer is already too much, while the strings, two characters repeated 10485760
// times, are 20 MiB each and pass the limit together.
TEST(JsRuntime, WhatAScriptHoldsOutsideTheGcHeapCountsAgainstTheLimit) {
  constexpr std::uint64_t kMiB = 1048576;
  struct Case {
    const char* name;
    const char* allocate;
    // Strings are counted only once the collector tenures them, so the failure can come while
    // the script's catch block runs, and then the call itself fails with "out of memory".
    bool may_fail_in_the_catch_block = false;
  } cases[] = {
      {"array buffers",
       "const b = new ArrayBuffer(200 * 1048576); new Uint8Array(b).fill(1); kept.push(b);"},
      {"typed arrays", "const a = new Uint8Array(200 * 1048576); a.fill(1); kept.push(a);"},
      {"strings", "kept.push(('y' + i).repeat(10 * 1048576).toUpperCase());", true},
  };
  for (const auto& c : cases) {
    auto instance =
        must_instance(with_metadata(std::string("hold() { const kept = [];\n"
                                                "  try { for (let i = 0; i < 5; i++) { ") +
                                    c.allocate +
                                    " } }\n"
                                    "  catch (e) { return [String(e), kept.length]; }\n"
                                    "  return ['held', kept.length]; },\n"
                                    "ok() { return 'still here'; }"),
                      RuntimeConfig{32 * kMiB, 262144, 1048576});
    ASSERT_TRUE(instance);
    // Taken once the instance exists, so that the engine's own footprint is part of the baseline
    // and not of the growth measured.
    const std::uint64_t before = resident("VmRSS");
    reset_resident_peak();
    const std::string held = call(*instance, "hold");
    if (c.may_fail_in_the_catch_block)
      EXPECT_THAT(held, HasSubstr("out of memory")) << c.name;
    else
      EXPECT_THAT(held, StartsWith("[\"out of memory\",")) << c.name;
    // A missing VmHWM line reads as 0; the current size then still stands in for the peak.
    const std::uint64_t peak = std::max(resident("VmHWM"), resident("VmRSS"));
    // The scripts fill their buffers, so one 200 MiB allocation that got through would become
    // resident and show up here even if it were released again before the call returned.
    EXPECT_LT(peak, before + 200 * kMiB) << c.name;
    EXPECT_EQ(call(*instance, "ok"), "\"still here\"") << c.name;
    // After the failure, what the instance still holds must be back under its limit.
    EXPECT_LT(instance->runtime->memory_usage().wait().current, 32 * kMiB) << c.name;
  }
}

// The buffer is hung on globalThis so that it stays reachable, and cannot be collected between the
// call and the second reading. The figure may grow by more than the 8 MiB, hence a lower bound and
// not an exact value.
TEST(JsRuntime, TheMemoryFigureCountsWhatIsHeldOutsideTheGcHeap) {
  auto instance = must_instance(with_metadata(
      "keep() { globalThis.kept = new ArrayBuffer(8 * 1048576); new Uint8Array(kept).fill(1); }"));
  ASSERT_TRUE(instance);
  const auto before = instance->runtime->memory_usage().wait();
  EXPECT_EQ(call(*instance, "keep"), "undefined");
  const auto after = instance->runtime->memory_usage().wait();
  EXPECT_GE(after.current - before.current, 8 * 1048576);
  EXPECT_EQ(after.limit, static_cast<std::int64_t>(kDefaultMemoryLimit));
}

TEST(JsRuntime, AnEndlessAllocationFailsWithinASecondAtTheDefaultLimit) {
  auto instance = must_instance(
      with_metadata("grow() { const a = []; for (;;) a.push({n: a.length, s: 'v' + a.length}); },\n"
                    "ok() { return 'still here'; }"));
  ASSERT_TRUE(instance);
  // The process's CPU time, not the wall clock: a loaded machine stretches the second without the
  // script doing more work. The sanitizers' allocator makes each of the engine's allocations
  // several times dearer, so their build allows three.
#ifdef __SANITIZE_ADDRESS__
  constexpr double kBoundSeconds = 3.0;
#else
  constexpr double kBoundSeconds = 1.0;
#endif
  // std::clock adds up the CPU time of the whole process, so work on the engine's thread counts
  // although this thread merely waits for it.
  const std::clock_t start = std::clock();
  EXPECT_EQ(
      call(*instance, "grow"),
      "failed step 5: Exception(Exception { message: Some(\"out of memory\"), stack: None })");
  EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, kBoundSeconds);
  EXPECT_EQ(call(*instance, "ok"), "\"still here\"");
}

// The limits must be in force before the module's top level runs, not just for later hook calls.
// At eight bytes an element, the 300000 elements alone would need 2400000 bytes, more than the
// 2097152 allowed. The same text loads under 64 MiB, so the first failure is the limit's doing and
// not the module's.
TEST(JsRuntime, TheModuleRunsUnderTheLimitGivenAtCreation) {
  const std::string code =
      "const kept = []; for (let i = 0; i < 300000; ++i) kept.push({i});\n" + with_metadata("");
  auto r = new_instance(code, RuntimeConfig{2 * 1048576, 262144, 1048576});
  ASSERT_FALSE(r);
  // The last entry of the chain is the innermost cause, the engine's own exception text; the
  // entries before it are contexts.
  EXPECT_THAT(r.error().chain().back(),
              StartsWith("js-context-catch-not-exception "
                         "e=js-extension-module-declare-await-finish-catch "
                         "Exception(Exception { message: Some(\"out of memory\"), stack: None })"));
  EXPECT_TRUE(new_instance(code, RuntimeConfig{64 * 1048576, 262144, 1048576}));
}

// 262144 and 16777216 are real stack limits, 16777217 and 0 mean none. Endless recursion must end
// in the same catchable error in all four cases, not in a crash of the process. The addition after
// the inner call keeps it from being a tail call, so each level needs a frame of its own.
TEST(JsRuntime, DeepRecursionThrowsWithAndWithoutAStackLimit) {
  const std::string code = with_metadata(
      "deep() { function f(n) { return f(n + 1) + 1; }"
      " try { f(0); } catch (e) { return String(e); } }");
  for (std::uint64_t stack : {262144ull, 16777216ull, 16777217ull, 0ull}) {
    auto instance = must_instance(code, RuntimeConfig{33554432, stack, 1048576});
    ASSERT_TRUE(instance);
    EXPECT_EQ(call(*instance, "deep"), "\"InternalError: too much recursion\"") << stack;
  }
}

// The instance starts under the default limit, and the new one arrives from this thread while
// grow() sleeps for 100 ms. Applying limits must therefore not have to wait until the pending hook
// is done, and the loop after the sleep must meet the smaller limit.
TEST(JsRuntime, LimitsChangedWhileAHookWaitsTakeEffectForTheRestOfIt) {
  auto instance = must_instance(with_metadata(
      "async grow() { await platform.sleep(100);"
      " const a = []; for (let i = 0; i < 200000; ++i) a.push({i}); return a.length; }"));
  ASSERT_TRUE(instance);
  auto op = instance->runtime->call_default_export("ext", "grow", {});
  std::optional<StepResult<std::optional<std::string>>> result;
  // wait() blocks until the hook ends, so it gets a thread of its own and leaves this one free to
  // change the limits. The result is read after the join.
  std::thread caller([&] { result = std::move(op).wait(); });
  runtime::block_on(
      js_runtime_apply_limits(*instance->runtime, RuntimeConfig{2 * 1048576, 262144, 1048576}));
  caller.join();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().caught.message, "out of memory");
}

// Cancelling the awaited call has to interrupt script code that gives control back to nobody. The
// loop comes after an await, so it runs in a resumed hook and not in the call's first stretch.
TEST(JsRuntime, CancellingStopsAnEndlessLoop) {
  auto [tx, rx] = make_channel<LogEntry>(1);
  auto instance = must_instance(
      with_metadata("async spin() { await platform.sleep(0); platform.console.log('spinning');"
                    " for (;;) {} },\n"
                    "ok() { return 'still here'; }"),
      {}, tx);
  ASSERT_TRUE(instance);
  // The call races a stop request; the request's arrival cancels the awaited call.
  auto stop = make_channel<int>(1);
  std::optional<StepResult<std::optional<std::string>>> result;
  // The lambdas that are coroutines are named locals because a coroutine reads its captures
  // through the closure object, which must live until the coroutine ends.
  auto call_spin = [&]() -> boost::asio::awaitable<void> {
    result = co_await instance->runtime->call_default_export("ext", "spin", {}).async();
  };
  auto until_stopped = [&]() -> boost::asio::awaitable<void> {
    co_await stop.second.async_receive();
  };
  auto race = [&]() -> boost::asio::awaitable<void> {
    using namespace boost::asio::experimental::awaitable_operators;
    // The operator cancels the side still running once the other succeeds, and then waits for it
    // to end. The race thus finishes only when the interrupted call has stored its result.
    co_await (call_spin() || until_stopped());
  };
  std::thread runner([&] { runtime::block_on(race()); });
  // The entry proves that the script is past its sleep and about to loop. A stop sent earlier
  // could cancel a call that had not got that far.
  auto entry = rx.receive();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->args, std::vector<std::string>{"spinning"});
  ASSERT_EQ(stop.first.try_send(0), SendStatus::kOk);
  runner.join();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().caught.debug_text(), "Error(Interrupted)");
  EXPECT_EQ(call(*instance, "ok"), "\"still here\"");
}

// Cancellation must come back as an ordinary error value, so the exception handed to the
// completion handler has to be empty. The module would sleep for a minute; the join returns early
// because the cancellation cuts the creation short.
TEST(JsRuntime, CancellingACreationGivesAnErrorAndThrowsNothing) {
  auto [tx, rx] = make_channel<LogEntry>(1);
  // The module waits at its top level, so that the cancellation finds the creation under way.
  const std::string code =
      "platform.console.log('loading');\nawait platform.sleep(60000);\n" + with_metadata("");
  JsExtensionSettings settings;
  settings.platform_tools = test_platform_tools();
  settings.console_sender = tx;
  boost::asio::io_context io;
  boost::asio::cancellation_signal cancel;
  std::optional<Result<std::shared_ptr<ExtensionInstance>>> result;
  std::exception_ptr thrown;
  auto create = [&]() -> boost::asio::awaitable<void> {
    result = co_await js_runtime_new(std::move(settings), {}, "ext", code);
  };
  boost::asio::co_spawn(io, create(),
                        boost::asio::bind_cancellation_slot(
                            cancel.slot(), [&](std::exception_ptr e) { thrown = std::move(e); }));
  std::thread runner([&] { io.run(); });
  ASSERT_TRUE(rx.receive());
  // A cancellation signal must not be emitted while another thread works with its slot, so the
  // emit is posted to the context that runs the coroutine.
  boost::asio::post(io, [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
  runner.join();
  EXPECT_FALSE(thrown);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().debug_text(), kRuntimeNewCancelled);
}

// The pending call must end with an interruption when its instance goes. If the loop ran on, the
// join below would not return.
TEST(JsRuntime, DroppingTheInstanceStopsAnEndlessLoop) {
  auto [tx, rx] = make_channel<LogEntry>(1);
  auto instance = must_instance(
      with_metadata("spin() { platform.console.log('spinning'); for (;;) {} }"), {}, tx);
  ASSERT_TRUE(instance);
  auto op = instance->runtime->call_default_export("ext", "spin", {});
  std::optional<StepResult<std::optional<std::string>>> result;
  std::thread caller([&] { result = std::move(op).wait(); });
  // Waits until the script has printed, so that the instance is dropped with the call under way
  // and not before it began.
  ASSERT_TRUE(rx.receive());
  instance.reset();
  caller.join();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().caught.debug_text(), "Error(Interrupted)");
}

// The tools' module text breaks off in the middle of an object, so the creation fails before the
// extension's module. The chain runs from the outside in: the extension's name, the module being
// attached, then the engine's error.
TEST(JsRuntime, CreationFailuresCarryTheirContexts) {
  auto bad_tools = test_platform_tools();
  bad_tools.platform_tools_code = "export default {";
  auto r = new_instance(with_metadata(""), {}, std::nullopt, bad_tools, "video");
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().chain().size(), 3u);
  EXPECT_EQ(r.error().chain()[0], "jsext-new name=video");
  EXPECT_EQ(r.error().chain()[1], "js-module-attach Simple platform");
  EXPECT_THAT(
      r.error().chain()[2],
      StartsWith(
          "js-context-catch-not-exception e=js-module-declare-catch "
          "Exception(Exception { message: Some(\"expected property name, got end of script\")"));
  EXPECT_THAT(r.error().chain()[2], HasSubstr(", value=Uninitialized"));
}

TEST(JsRuntime, ConfigFieldNamesAreExact) {
  EXPECT_EQ(runtime_config_field_from_str("memory_limit"), RuntimeConfigField::kMemoryLimit);
  EXPECT_EQ(runtime_config_field_from_str("max_stack_size"), RuntimeConfigField::kMaxStackSize);
  EXPECT_EQ(runtime_config_field_from_str("gc_threshold"), RuntimeConfigField::kGcThreshold);
  EXPECT_EQ(runtime_config_field_from_str("memoryLimit"), RuntimeConfigField::kIgnore);
  // The boundary is inclusive: 16 MiB passes through unchanged, and one byte more becomes 0, no
  // limit.
  EXPECT_EQ(engine_stack_size(16777216), 16777216u);
  EXPECT_EQ(engine_stack_size(16777217), 0u);
}

// Covers the form of the text and the range of the numbers, not the minimums: a memory_limit of 0
// is read without complaint. 18446744073709551615 is the largest value accepted, and one more is
// refused.
TEST(JsRuntime, ConfigReadsAnObjectOrATripleAndNamesWhatIsWrong) {
  const RuntimeConfig config{384000, 256000, 512000};
  struct Case {
    std::string_view text;
    std::optional<RuntimeConfig> read;
    std::string_view error_part;  // a part of the refusal's text
  } cases[] = {
      {R"({"memory_limit":384000,"max_stack_size":256000,"gc_threshold":512000})", config, ""},
      {R"({"gc_threshold":512000,"extra":[1],"max_stack_size":256000,"memory_limit":384000})",
       config, ""},
      {"[384000,256000,512000]", config, ""},
      {R"({"memory_limit":0,"max_stack_size":18446744073709551615,"gc_threshold":1})",
       RuntimeConfig{0, 18446744073709551615u, 1}, ""},
      {R"({"memory_limit":384000,"max_stack_size":256000})", std::nullopt, "`gc_threshold`"},
      {R"({"memory_limit":1,"memory_limit":2,"max_stack_size":3,"gc_threshold":4})", std::nullopt,
       "duplicate field `memory_limit`"},
      {R"({"memory_limit":-1,"max_stack_size":256000,"gc_threshold":512000})", std::nullopt, "-1"},
      {R"({"memory_limit":384000,"max_stack_size":1.5,"gc_threshold":512000})", std::nullopt,
       "1.5"},
      {R"({"memory_limit":384000,"max_stack_size":256000,"gc_threshold":"1"})", std::nullopt,
       "invalid type"},
      {R"({"memory_limit":18446744073709551616,"max_stack_size":1,"gc_threshold":1})", std::nullopt,
       ""},
      {"[384000,256000]", std::nullopt, "invalid length 2"},
      {"[384000,256000,512000,1]", std::nullopt, "4"},
      {"null", std::nullopt, "expected struct RuntimeConfig"},
      {"384000", std::nullopt, "expected struct RuntimeConfig"},
      {R"("384000")", std::nullopt, "expected struct RuntimeConfig"},
  };
  for (const auto& c : cases) {
    auto r = wire::read_json<RuntimeConfig>(c.text);
    if (c.read) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message();
      EXPECT_EQ(*r, *c.read) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      // An empty error_part is found in every text, so for such a row just the refusal is checked,
      // not its wording.
      EXPECT_THAT(r.error().message(), HasSubstr(std::string(c.error_part))) << c.text;
    }
  }
  // Writing gives the object form in member order, whichever form or order was read.
  EXPECT_EQ(wire::write_json(config),
            R"({"memory_limit":384000,"max_stack_size":256000,"gc_threshold":512000})");
}

// The first row sits exactly on all three minimums and passes. In {384000, 255999, 0} the memory
// limit is fine, the stack is one short and gets reported, and the threshold, also too small, is
// not mentioned. The 20000000 row shows that a stack size above the largest limit is no error.
TEST(JsRuntime, MinimumsAreCheckedInMemberOrderAndAnEqualValuePasses) {
  struct Case {
    RuntimeConfig config;
    std::string_view error;  // empty: accepted
  } cases[] = {
      {{384000, 256000, 512000}, ""},
      {{384000, 20000000, 512000}, ""},
      {{kDefaultMemoryLimit, kDefaultMaxStackSize, kDefaultGcThreshold}, ""},
      {{383999, 256000, 512000}, "store-set-js-settings-memory-limit-too-small"},
      {{0, 0, 0}, "store-set-js-settings-memory-limit-too-small"},
      {{384000, 255999, 0}, "store-set-js-settings-max-stack-size-too-small"},
      {{384000, 256000, 511999}, "store-set-js-settings-gc-threshold-too-small"},
  };
  for (const auto& c : cases) {
    auto r = js_settings_check_minimums(c.config);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().debug_text(), c.error);
    }
  }
}

// A context base that settles with one variable, or fails with "settle-failed".
// True once `ready` is, within `limit`.
template <class F>
bool eventually(F ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the clock is looked at, so it is evaluated at least once.
  // Expecting false costs the full `limit`, which is why such a caller passes a short one.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Has nothing to wait for, so it completes as soon as it is awaited; an asio awaitable does not
// begin before that.
boost::asio::awaitable<Result<ContextBase>> settled_as(bool succeeds) {
  if (!succeeds) co_return fail("settle-failed");
  ContextBase base;
  // nlohmann::json reads a list of pairs whose first parts are strings as an object, so this is
  // {"v":"1"} and not a nested array.
  base.variables = {{"v", "1"}};
  co_return base;
}

TEST(JsRuntime, AModuleCreatedWhileItsBaseSettlesRunsOnlyOnceTheBaseIsThere) {
  // A module that prints at its top level: the console channel tells whether it ran.
  const std::string printing =
      "platform.console.log('ran');\n" + with_metadata("ok() { return 1; }");
  auto broken_tools = test_platform_tools();
  broken_tools.platform_tools_code = "export default {";
  auto failing_installs = test_platform_tools();
  // NaN and Infinity are read-only, non-configurable properties of the global object, so neither
  // bridge can be installed under these names. That accounts for the two reports expected of this
  // case.
  failing_installs.console_bridge_global_symbol = "NaN";
  failing_installs.sleep_bridge_global_symbol = "Infinity";
  struct Case {
    const char* name;
    bool settles;
    PlatformToolsConfig tools;
    std::string code;
    std::string outer_failure;  // empty: the settling's side succeeded
    std::string inner_failure;  // empty: an instance came out
    // Whether an entry came through the console channel. It is false in the last row as well,
    // where the module does run but prints nothing.
    bool ran;
    std::size_t reports;
  };
  const Case cases[] = {
      {"settled", true, test_platform_tools(), printing, "", "", true, 0},
      {"settling failed", false, test_platform_tools(), printing, "settle-failed", "", false, 0},
      {"both failed", false, broken_tools, printing, "settle-failed", "", false, 0},
      {"tools failed", true, broken_tools, printing, "", "jsext-new name=ext", false, 0},
      // On the spare, after a compiling ahead that failed and left nothing.
      {"does not compile", true, test_platform_tools(), "export default {", "",
       "js-extension-module-attach ext", false, 0},
      // The reports go first and the module is still declared.
      {"installs failed", true, failing_installs, with_metadata("ok() { return 1; }"), "", "",
       false, 2},
  };
  // Each case without a reserve, then twice on one: first on a runtime of its own, then, when
  // the platform tools could be installed, on the spare made behind it. All three come out alike.
  boost::asio::thread_pool pool(1);
  for (const Case& c : cases) {
    // A failed ASSERT inside this lambda returns from the lambda alone, so the remaining passes of
    // the case still run.
    const auto create_and_check = [&](RuntimeReserve* reserve) {
      features::analytics::ScopedRecordingReports reports;
      auto [tx, rx] = make_channel<LogEntry>(8);
      JsExtensionSettings settings;
      settings.platform_tools = c.tools;
      // The sender is given away, not copied, so that the test keeps no sender that would hold the
      // channel open below.
      settings.console_sender = std::move(tx);
      auto created = runtime::block_on(js_runtime_new_settling(
          std::move(settings), settled_as(c.settles), "ext", c.code, reserve));
      if (!c.outer_failure.empty()) {
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message(), c.outer_failure);
      } else if (!c.inner_failure.empty()) {
        ASSERT_TRUE(created);
        ASSERT_FALSE(*created);
        EXPECT_EQ(created->error().message(), c.inner_failure);
      } else {
        ASSERT_TRUE(created && *created) << (created ? created->error().debug_text() : "");
        EXPECT_EQ((**created)->context_base.variables, nlohmann::json({{"v", "1"}}));
        EXPECT_EQ(call(***created, "ok"), "1");
      }
      EXPECT_EQ(reports.reports().size(), c.reports);
      // Overwriting the result drops the instance and its console sender. If nothing was printed,
      // the receive that follows then ends empty instead of waiting for an entry.
      created = fail("dropped");
      const auto first = runtime::block_on(rx.async_receive());
      EXPECT_EQ(first.has_value(), c.ran);
    };
    SCOPED_TRACE(c.name);
    create_and_check(nullptr);
    // A new reserve for each case, so no spare of an earlier case can be taken.
    RuntimeReserve reserve(pool.get_executor());
    create_and_check(&reserve);
    // A spare whose tools failed is never kept: a short look cannot see one that is.
    const bool tools_work = c.tools == test_platform_tools();
    const auto spare = [&] { return reserve.spares() > 0; };
    if (tools_work)
      EXPECT_TRUE(eventually(spare));
    else
      EXPECT_FALSE(eventually(spare, std::chrono::milliseconds(300)));
    create_and_check(&reserve);
  }
  // The spares still being made end on the pool before it goes.
  pool.join();
}

// What the platform tools print while a spare waits reaches the instance that takes the spare,
// before what its module prints; spares made with other settings are dropped for a runtime of the
// creation's own.
TEST(JsRuntime, ASpareTakesItsInstancesConsoleAndOnlyTheSettingsItWasMadeWith) {
  auto tools = test_platform_tools();
  // Prints whenever the tools' module is run, which for a spare is before there is an instance to
  // receive the entry.
  tools.platform_tools_code =
      "$$__TARNWHISTLE_INTERNAL_CONSOLE_SYMBOL.log('tools');\n" + tools.platform_tools_code;
  const std::string code =
      "platform.console.log('module');\n" + with_metadata("ok() { return 1; }");
  boost::asio::thread_pool pool(1);
  // Held in an optional so that the reserve can be destroyed before the pool is joined.
  std::optional<RuntimeReserve> kept(std::in_place, pool.get_executor());
  RuntimeReserve& reserve = *kept;
  // The two differ in the memory limit alone, so the limit read back from an instance tells which
  // settings its runtime was made with.
  const RuntimeConfig small{16 * 1048576, 262144, 1048576};
  const RuntimeConfig large{64 * 1048576, 262144, 1048576};
  const auto create = [&](const RuntimeConfig& limits) {
    auto [tx, rx] = make_unbounded_channel<LogEntry>();
    JsExtensionSettings settings;
    settings.platform_tools = tools;
    settings.runtime_config = limits;
    settings.console_sender = std::move(tx);
    auto created = runtime::block_on(
        js_runtime_new_settling(std::move(settings), settled_as(true), "ext", code, &reserve));
    EXPECT_TRUE(created && *created) << (created ? created->error().debug_text() : "");
    std::uint64_t applied = 0;
    if (created && *created) applied = (**created)->runtime->applied_limits().wait().memory_limit;
    // Dropping the instance closes the channel, and that is what ends the loop below. Entries
    // already sent are still received first.
    created = fail("dropped");
    std::vector<std::string> printed;
    while (auto entry = runtime::block_on(rx.async_receive()))
      printed.push_back(entry->args.at(0));
    EXPECT_THAT(printed, ::testing::ElementsAre("tools", "module"));
    return applied;
  };
  const auto full = [&] { return reserve.spares() == 1; };
  EXPECT_EQ(create(small), small.memory_limit);
  ASSERT_TRUE(eventually(full));
  // On a spare; the one taken is made again behind it, and no other.
  EXPECT_EQ(create(small), small.memory_limit);
  ASSERT_TRUE(eventually(full));
  // Gives a surplus spare time to appear; the check before it would pass as soon as the first one
  // was there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reserve.spares(), 1u);
  // Not on the spares made with the smaller limit, which go.
  EXPECT_EQ(create(large), large.memory_limit);
  ASSERT_TRUE(eventually(full));
  // This time the waiting spare was made behind the previous creation, with the large limit, so it
  // fits.
  EXPECT_EQ(create(large), large.memory_limit);
  kept.reset();
  pool.join();
}

// A spare has the module of the creation it was made behind compiled ahead; a creation takes that
// only for the same name and text, and declares its own module otherwise.
TEST(JsRuntime, ASpareCompiledAheadServesOnlyTheSameModule) {
  // The two modules differ just in the number they return, so the answer shows whose code was run.
  const std::string one = with_metadata("ok() { return 1; }");
  const std::string two = with_metadata("ok() { return 2; }");
  struct Case {
    const char* name;
    std::string module_name;
    // A reference to one of the two strings above, which outlive the table.
    const std::string& code;
    const char* answer;
  };
  const Case cases[] = {
      {"the same module", "ext", one, "1"},
      {"another text", "ext", two, "2"},
      {"another name", "other", one, "1"},
  };
  boost::asio::thread_pool pool(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty reserve, the creation of "ext" with the first text leaves the one
    // spare that the case's own creation meets.
    std::optional<RuntimeReserve> kept(std::in_place, pool.get_executor());
    RuntimeReserve& reserve = *kept;
    const auto create = [&](const std::string& module_name, const std::string& code) {
      JsExtensionSettings settings;
      settings.platform_tools = test_platform_tools();
      auto created = runtime::block_on(js_runtime_new_settling(
          std::move(settings), settled_as(true), module_name, code, &reserve));
      EXPECT_TRUE(created && *created) << (created ? created->error().debug_text() : "");
      // EXPECT_TRUE does not stop the test, so a failed creation must not be dereferenced here;
      // "none" matches no expected answer.
      return created && *created ? call(***created, "ok") : std::string("none");
    };
    EXPECT_EQ(create("ext", one), "1");
    ASSERT_TRUE(eventually([&] { return reserve.spares() > 0; }));
    EXPECT_EQ(create(c.module_name, c.code), c.answer);
    kept.reset();
  }
  pool.join();
}

// A scheduling run declares several modules one after another (a candidate of each extension,
// then the job's): each creation takes the spare made behind the last creation of its own module,
// not merely the oldest one, and a burst of creations leaves spares for its latest ones only, as
// many as the reserve holds.
TEST(JsRuntime, ACreationTakesTheSpareMadeBehindItsOwnModule) {
  // A runtime's timeOrigin is the moment it was made, so it tells an older spare from a younger
  // one.
  const std::string code = with_metadata("origin() { return performance.timeOrigin; }");
  boost::asio::thread_pool pool(1);
  std::optional<RuntimeReserve> kept(std::in_place, pool.get_executor(), 2);
  RuntimeReserve& reserve = *kept;
  const auto create = [&](const std::string& module_name) {
    JsExtensionSettings settings;
    settings.platform_tools = test_platform_tools();
    auto created = runtime::block_on(js_runtime_new_settling(std::move(settings), settled_as(true),
                                                             module_name, code, &reserve));
    EXPECT_TRUE(created && *created) << (created ? created->error().debug_text() : "");
    return created && *created ? std::stod(call(***created, "origin")) : 0.0;
  };
  // The reserve's executor is held until all three have asked, so that none finds a spare.
  std::promise<void> release;
  // The pool has a single thread, and this task occupies it until the promise is set. No spare can
  // be made in the meantime, so the three creations all make their own runtimes.
  boost::asio::post(pool, [held = release.get_future().share()] { held.wait(); });
  for (const char* name : {"a", "b", "c"})
    create(name);
  release.set_value();
  // Three creations asked but the reserve holds two, so the spares left are those behind "b" and
  // "c"; none is kept for "a".
  ASSERT_TRUE(eventually([&] { return reserve.spares() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reserve.spares(), 2u);
  // Made one after the other, "b"'s spare first: the later "c" takes the younger one.
  const double c = create("c");
  const double b = create("b");
  EXPECT_GT(c, b);
  kept.reset();
  pool.join();
}

}  // namespace
}  // namespace tw::zodovud::js
