// Baselines for the engine's overhead: the exact commands the two test extensions build, run
// bare through the process runner (every line read and dropped, no hooks, no traces).
//
// - BareFfmpegClipMedium: ffmpeg re-encoding the generated 5-second 640x360 clip at quality
//   "medium", with the arguments the ffmpeg extension's `makeStageArgs` gives.
// - BareToolTenThousandLines: the test tool printing 10,000 progress lines, with the arguments the
//   line-printing extension gives.
// - BareToolTenThousandLinesCollected: the same tool run to its end with its output collected in
//   bulk rather than line by line: what the tool itself costs, without the per-line hand-over.
//
// The engine cases run the same work as whole jobs through the wired engine (the job task, its
// iteration, traces written to a real extensions database, the history row), so their figures
// compare with the bare ones of the same run:
//
// - EngineFfmpegClipMedium: the ffmpeg extension's job on the same clip at "medium".
// - EngineToolTenThousandLines: the line-printing extension's job, every line judged by its
//   `onNewLine` and traced; "rows_per_s" counts the job's trace rows per second of wall time.
//
// "trace_commits" counts the trace writer's transactions per job (without the writer each row was
// one).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>
#include <optional>

#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/jsbridge/hooks.h"
#include "lib/runtime/block_on.h"
#include "service/osexec/run_to_completion.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace jsbridge = features::ext::jsbridge;

struct Command {
  std::string program;
  std::vector<std::string> args;
};

// The stage arguments an extension builds for a job, read through its hook.
Result<std::vector<std::string>> stage_args(std::string code, nlohmann::json variables,
                                            const jsbridge::Stage& stage,
                                            const features::ext::engine::JobParams& job,
                                            const jsbridge::StageFiles& files) {
  auto instance = bare_instance(std::move(code), std::move(variables));
  if (!instance) return fail(std::move(instance).error());
  return tw::runtime::block_on(jsbridge::jsbridge_make_stage_args(
      **instance, stage, features::ext::engine::job_input_params(job), files));
}

class Baselines {
 public:
  static Baselines& get() {
    static Baselines baselines;
    return baselines;
  }
  const std::optional<Command>& ffmpeg() const { return ffmpeg_; }
  const std::optional<Command>& tool() const { return tool_; }
  const std::string& problem() const { return problem_; }
  const fs::path& dir() const { return dir_; }
  ~Baselines() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  Baselines()
      : dir_(fs::temp_directory_path() / ("tw-e2e-baseline-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
    auto path = find_executable("ffmpeg");
    auto clip = path ? make_test_clip(dir_) : fail(path.error());
    if (!clip) {
      problem_ = clip.error().debug_text();
    } else {
      const auto job =
          hook_job_params("baseline", *clip, dir_, "clip-small", video_presets("medium"));
      auto args =
          stage_args(ffmpeg_video_extension_code(), {{std::string(kFfmpegPathVariable), *path}},
                     {"encode", "ffmpeg"}, job,
                     {{"input", clip->string()},
                      {std::string(kVideoOutputFileKey), (dir_ / "clip-small.mp4").string()}});
      if (args)
        ffmpeg_ = Command{*path, *args};
      else
        problem_ = args.error().debug_text();
    }
    const auto job =
        hook_job_params("baseline-lines", "/in/a.mp4", dir_, "a", {{"lines", kToolDefaultLines}});
    auto args = stage_args(tool_lines_extension_code(),
                           {{std::string(kToolPathVariable), test_tool_path()}}, {"lines", "tool"},
                           job, {});
    if (args) tool_ = Command{test_tool_path(), *args};
  }

  fs::path dir_;
  std::optional<Command> ffmpeg_;
  std::optional<Command> tool_;
  std::string problem_;
};

void run_bare_command(benchmark::State& state, const std::optional<Command>& command,
                      std::size_t expected_stdout_lines) {
  if (!command) {
    state.SkipWithError(Baselines::get().problem().c_str());
    return;
  }
  std::size_t lines = 0;
  for (auto _ : state) {
    auto run = run_bare(command->program, command->args);
    if (!run || run->exit != service::osexec::ExitOutput(service::osexec::ExitCode{0})) {
      static std::string message;
      message = run ? "the command failed" : run.error().debug_text();
      state.SkipWithError(message.c_str());
      return;
    }
    if (expected_stdout_lines != 0 && run->stdout_lines != expected_stdout_lines) {
      state.SkipWithError("the tool printed another number of lines");
      return;
    }
    lines += run->stdout_lines + run->stderr_lines;
  }
  state.counters["lines"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kAvgIterations);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

void BM_BareToolTenThousandLinesCollected(benchmark::State& state) {
  const auto& command = Baselines::get().tool();
  if (!command) {
    state.SkipWithError("no tool command");
    return;
  }
  boost::asio::thread_pool pool(2);
  for (auto _ : state) {
    auto out = tw::runtime::block_on(pool.get_executor(), service::osexec::executor_execute_command(
                                                              command->program, command->args));
    if (!out || !out->success) {
      state.SkipWithError("the tool failed");
      return;
    }
  }
}

void BM_BareFfmpegClipMedium(benchmark::State& state) {
  run_bare_command(state, Baselines::get().ffmpeg(), 0);
}
void BM_BareToolTenThousandLines(benchmark::State& state) {
  run_bare_command(state, Baselines::get().tool(), kToolDefaultLines);
}
// One harness for all engine cases, its traces kept for the whole run.
class EngineBench {
 public:
  static EngineBench& get() {
    static EngineBench bench;
    return bench;
  }
  EngineHarness* harness() { return harness_.get(); }
  const std::string& problem() const { return problem_; }
  std::string next_id(std::string_view prefix) {
    return std::string(prefix) + "-" + std::to_string(++jobs_);
  }

 private:
  EngineBench() {
    auto harness = EngineHarness::create(Baselines::get().dir() / "engine");
    if (!harness) {
      problem_ = harness.error().debug_text();
      return;
    }
    harness_ = std::move(*harness);
    auto stored = harness_->store_variable(kToolExtensionName, kToolPathVariable, test_tool_path());
    if (stored) {
      auto ffmpeg = find_executable("ffmpeg");
      if (ffmpeg)
        stored = harness_->store_variable(kFfmpegExtensionName, kFfmpegPathVariable, *ffmpeg);
    }
    if (!stored) problem_ = stored.error().debug_text();
  }
  std::unique_ptr<EngineHarness> harness_;
  std::string problem_;
  int jobs_ = 0;
};

// Runs one job per iteration; false (with the benchmark skipped) when a job did not complete.
bool run_engine_job(benchmark::State& state, EngineHarness& harness, const TrackedFile& job,
                    const features::ext::storage::Extension& extension) {
  auto ran = harness.run_job(job, extension);
  static std::string message;
  if (!ran) {
    message = ran.error().debug_text();
    state.SkipWithError(message.c_str());
    return false;
  }
  auto final_state = harness.job_state(job.id);
  if (!final_state || !std::holds_alternative<features::ext::engine::JobCompleted>(
                          static_cast<const features::ext::engine::Job::variant&>(*final_state))) {
    message = "job " + job.id + " did not complete";
    state.SkipWithError(message.c_str());
    return false;
  }
  return true;
}

void BM_EngineFfmpegClipMedium(benchmark::State& state) {
  EngineBench& bench = EngineBench::get();
  const fs::path clip = Baselines::get().dir() / "clip.mp4";
  auto extension = extension_from_code(ffmpeg_video_extension_code());
  if (!bench.harness() || !Baselines::get().ffmpeg() || !extension) {
    state.SkipWithError("no engine or no ffmpeg command");
    return;
  }
  const std::size_t commits_before = bench.harness()->trace_commits();
  std::vector<std::string> ids;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = bench.next_id("ffmpeg");
    ids.push_back(id);
    const fs::path out_dir = Baselines::get().dir() / id;
    const auto job = own_output(id, clip, out_dir, "clip-small", video_presets("medium"));
    state.ResumeTiming();
    if (!run_engine_job(state, *bench.harness(), job, *extension)) return;
  }
  state.counters["trace_commits"] =
      benchmark::Counter(static_cast<double>(bench.harness()->trace_commits() - commits_before),
                         benchmark::Counter::kAvgIterations);
  std::size_t rows = 0;
  for (const std::string& job_id : ids) {
    auto traces = bench.harness()->traces(job_id);
    if (traces) rows += traces->size();
  }
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void BM_EngineToolTenThousandLines(benchmark::State& state) {
  EngineBench& bench = EngineBench::get();
  auto extension = extension_from_code(tool_lines_extension_code());
  if (!bench.harness() || !extension) {
    state.SkipWithError(bench.problem().empty() ? "no extension" : bench.problem().c_str());
    return;
  }
  const fs::path input = Baselines::get().dir() / "lines-input.mp4";
  std::ofstream(input) << "input";
  std::vector<std::string> ids;
  const std::size_t commits_before = bench.harness()->trace_commits();
  for (auto _ : state) {
    state.PauseTiming();
    ids.push_back(bench.next_id("lines"));
    const auto job = own_output(ids.back(), input, Baselines::get().dir() / "lines-out", "a",
                                {{"lines", kToolDefaultLines}});
    state.ResumeTiming();
    if (!run_engine_job(state, *bench.harness(), job, *extension)) return;
  }
  state.counters["trace_commits"] =
      benchmark::Counter(static_cast<double>(bench.harness()->trace_commits() - commits_before),
                         benchmark::Counter::kAvgIterations);
  std::size_t rows = 0;
  for (const std::string& id : ids) {
    auto traces = bench.harness()->traces(id);
    if (traces) rows += traces->size();
  }
  state.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BareFfmpegClipMedium)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_BareToolTenThousandLines)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_BareToolTenThousandLinesCollected)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_EngineFfmpegClipMedium)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
// Each job writes some 30,000 trace rows, one awaited write at a time: a few runs suffice.
BENCHMARK(BM_EngineToolTenThousandLines)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace tw::testing::e2e
