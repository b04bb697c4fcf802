// What the all-extensions health check costs per installed extension: 20 extensions, each
// declaring the scripted test tool with no steps (it exits at once), checked through the command
// table from a window of the headless shell, against the same 20 programs run bare with
// `executor_execute_command` in the same iterations (the counter `ratio` is command / bare).
//
// Where the cost goes, per extension: `BM_HealthcheckInstances` makes the check's script instance
// and its execution context (record read, temporary directory, runtime, module, variables) and
// drops it; `BM_HealthcheckScripts` runs the one-extension command with an executable id that no
// extension declares, so everything up to and including the `prepareExecutables` hook runs but
// no process. The hook is the difference of the two, the process the rest of the command.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "features/ext/commands/command_app_test_support.h"
#include "features/ext/engine/engine_access.h"
#include "features/ext/engine/fakes_test_support.h"
#include "features/ext/engine/healthcheck.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/job_steps.h"
#include "lib/runtime/block_on.h"
#include "service/osexec/run_to_completion.h"
#include "support/test_paths.h"
#include "zodovud/js/engine.h"

namespace tw::features::ext::commands {
namespace {

using Json = nlohmann::json;
constexpr int kExtensions = 20;

struct StepsAccess : engine::EngineAccess {
  Result<std::shared_ptr<engine::EngineJobSteps>> job_steps() const override { return steps; }
  std::shared_ptr<engine::EngineJobSteps> steps;
};

// The engine's context of the tests, set up once for the run, with the 20 extensions stored.
class Installed : public engine::testing::InstanceFixture {
 public:
  Installed() {
    SetUp();
    app.emplace(runtime_);
    auto access = std::make_shared<StepsAccess>();
    access->steps = std::make_shared<engine::EngineJobSteps>(context(), media_files);
    app->app->manage(std::shared_ptr<engine::EngineAccess>(access));
    for (int i = 0; i < kExtensions; ++i) {
      const std::string prepare =
          "prepareExecutables() { return {tool: {absolutePath: " + Json(tool).dump() +
          ", healthcheck: {args: [], exitCode: 0}}}; },";
      storage::Extension e{.name = name(i),
                           .code_js = zodovud::js::testing::with_metadata(prepare)};
      if (!await(storage::ext_store_upsert_extension(context().extensions, std::move(e)))) {
        throw std::runtime_error("the extensions could not be stored");
      }
    }
  }
  ~Installed() override {
    app.reset();
    TearDown();
  }
  void TestBody() override {}

  static std::string name(int i) { return "ext-" + std::to_string(100 + i); }
  bool run_bare() {
    for (int i = 0; i < kExtensions; ++i) {
      auto ran = await(service::osexec::executor_execute_command(tool, {}));
      if (!ran || ran->code != 0) return false;
    }
    return true;
  }
  bool make_instances() {
    engine::EngineHealthcheckHost host(context());
    for (int i = 0; i < kExtensions; ++i) {
      auto extension = await(host.get_extension(name(i)));
      if (!extension) return false;
      auto dir = await(host.create_temp_dir(engine::healthcheck_run_name_prefix(name(i)) + "_b"));
      auto settings = await(host.new_instance(*extension));
      if (!dir || !settings) return false;
      auto instance = await(host.build_context(std::move(*settings), *dir, *extension));
      if (!instance || !*instance) return false;
    }
    return true;
  }

  engine::testing::FakeMediaFiles media_files;
  std::optional<testing::CommandTableApp> app;
  const std::string tool = tw::testing::test_tool_path();
};

Installed& installed() {
  static Installed c;
  return c;
}

void BM_HealthcheckAllCommand(benchmark::State& state) {
  auto& c = installed();
  double command_seconds = 0;
  double bare_seconds = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto r = c.app->call("feature_ext_healthcheck_all_extensions_executables");
    const auto checked = std::chrono::steady_clock::now();
    if (!r || (*r)["items"].size() != kExtensions ||
        (*r)["items"][0]["items"][0]["result"]["type"] != "success") {
      state.SkipWithError(r ? "unexpected report" : r.error().message().c_str());
      break;
    }
    if (!c.run_bare()) {
      state.SkipWithError("a bare run failed");
      break;
    }
    const double command = std::chrono::duration<double>(checked - began).count();
    command_seconds += command;
    bare_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - checked).count();
    state.SetIterationTime(command);
  }
  if (bare_seconds > 0) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare_seconds * 1000 / n;
    state.counters["ratio"] = command_seconds / bare_seconds;
    state.counters["per_extension_ms"] = command_seconds * 1000 / n / kExtensions;
  }
}

void BM_HealthcheckBarePrograms(benchmark::State& state) {
  auto& c = installed();
  for (auto _ : state) {
    if (!c.run_bare()) {
      state.SkipWithError("a bare run failed");
      break;
    }
  }
}

void BM_HealthcheckInstances(benchmark::State& state) {
  auto& c = installed();
  for (auto _ : state) {
    if (!c.make_instances()) {
      state.SkipWithError("an instance could not be made");
      break;
    }
  }
}

void BM_HealthcheckScripts(benchmark::State& state) {
  auto& c = installed();
  for (auto _ : state) {
    for (int i = 0; i < kExtensions; ++i) {
      auto r = c.app->call("feature_ext_healthcheck_extension_executables",
                           {{"extensionName", Installed::name(i)}, {"executableId", "none"}});
      if (!r || !(*r)["item"].contains("error")) {
        state.SkipWithError("unexpected report");
        return;
      }
    }
  }
}

BENCHMARK(BM_HealthcheckAllCommand)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HealthcheckBarePrograms)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HealthcheckInstances)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HealthcheckScripts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw::features::ext::commands
