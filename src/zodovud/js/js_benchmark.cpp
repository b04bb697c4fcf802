// Benchmarks of the JavaScript host: creating and dropping instances, and the round trip of a
// trivial async hook call through the instance's engine thread.
#include "lib/runtime/block_on.h"
#include "zodovud/js/platform_tools.h"
#include "zodovud/js/runtime.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

namespace tw::zodovud::js {
namespace {

PlatformToolsConfig tools() {
  return PlatformToolsConfig{"platform", "__console", "__sleep",
                             "export default { sleep: (ms) => "
                             "$$__TARNWHISTLE_INTERNAL_SLEEP_SYMBOL(ms) };"};
}

const char* const kCode =
    "export default { extensionMetadata() { return {}; }, async ping(x) { return x; } };";

std::shared_ptr<ExtensionInstance> create() {
  JsExtensionSettings settings;
  settings.platform_tools = tools();
  auto r = runtime::block_on(js_runtime_new(std::move(settings), {}, "bench", kCode));
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().debug_text().c_str());
    std::abort();
  }
  return *r;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// CPU time of the whole process (every thread), in ms: unlike wall time it hardly moves when
// other work shares the machine.
double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

void BM_CreateAndDropInstance(benchmark::State& state) {
  create();
  double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    auto instance = create();
    benchmark::DoNotOptimize(instance.get());
  }
  state.counters["process_cpu_ms"] = (process_cpu_ms() - cpu_before) / state.iterations();
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_CreateAndDropInstance)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_TrivialAsyncHookFromThread(benchmark::State& state) {
  auto instance = create();
  for (auto _ : state) {
    auto r = instance->runtime->call_default_export("bench", "ping", {"1"}).wait();
    if (!r) std::abort();
  }
}
BENCHMARK(BM_TrivialAsyncHookFromThread)->Unit(benchmark::kMicrosecond)->Iterations(10000);

boost::asio::awaitable<void> call_loop(benchmark::State& state, ExtensionInstance& instance) {
  const std::string name = "bench";
  const std::string hook = "ping";
  const std::vector<std::string> args(1, "1");
  while (state.KeepRunning()) {
    auto r = co_await instance.runtime->call_default_export(name, hook, args).async();
    if (!r) std::abort();
  }
}

void BM_TrivialAsyncHookFromCoroutine(benchmark::State& state) {
  auto instance = create();
  runtime::block_on(call_loop(state, *instance));
}
BENCHMARK(BM_TrivialAsyncHookFromCoroutine)->Unit(benchmark::kMicrosecond)->Iterations(10000);

}  // namespace
}  // namespace tw::zodovud::js

namespace tw::zodovud::js {
void BM_NoopRoundTrip(benchmark::State& state) {
  auto instance = create();
  for (auto _ : state)
    instance->runtime->applied_limits().wait();
}
BENCHMARK(BM_NoopRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(10000);
}  // namespace tw::zodovud::js
namespace tw::zodovud::js {
void BM_Phases(benchmark::State& state) {
  create();
  double t[5] = {0};
  for (auto _ : state) {
    auto a = std::chrono::steady_clock::now();
    auto rt = *AsyncRuntime::create().wait();
    auto b = std::chrono::steady_clock::now();
    rt->create_context().wait();
    auto c = std::chrono::steady_clock::now();
    runtime::block_on(platform_tools_install(*rt, tools(), std::nullopt, true));
    auto d = std::chrono::steady_clock::now();
    rt.reset();
    auto e = std::chrono::steady_clock::now();
    t[0] += std::chrono::duration<double, std::milli>(b - a).count();
    t[1] += std::chrono::duration<double, std::milli>(c - b).count();
    t[2] += std::chrono::duration<double, std::milli>(d - c).count();
    t[3] += std::chrono::duration<double, std::milli>(e - d).count();
  }
  state.counters["runtime"] = t[0] / state.iterations();
  state.counters["context"] = t[1] / state.iterations();
  state.counters["tools"] = t[2] / state.iterations();
  state.counters["drop"] = t[3] / state.iterations();
}
BENCHMARK(BM_Phases)->Unit(benchmark::kMillisecond)->Iterations(50);
}  // namespace tw::zodovud::js
