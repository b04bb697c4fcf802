// Each predefined extension's job on its sample through the job task, against the bare command
// lines the extension builds for the same sample, run in the same iteration: the figure is
// "ratio", the job's wall time over the bare commands', summed over the iterations.
//
// - PredefinedJobAgainstBare/0..3/0: video (the 5-second 640x360 clip at "medium"), GIF (a noisy
//   3-second 320x180 animation), image (a 1280x720 JPEG), PDF (one page with a 300 dpi image).
//   The bare run is each stage's tool unpacked from the built archive with the arguments of the
//   extension's `makeStageArgs`, one stage after the other, every output line read and dropped;
//   the job runs the same tools through the wired engine (instance, hooks for every line, traces,
//   history row), with the reserve of script runtimes made ahead that the program's start gives
//   the engine. A job's time runs from its start to its final state, when its user sees it done
//   and the next queued job may start; its history row and last traces, which the program's
//   trace writer gathers for up to three seconds before it commits them, are waited for and
//   flushed after that, untimed, so that each iteration begins with nothing left over. One job and
//   one bare run go first untimed, so that the timed jobs meet the reserve as jobs that follow one
//   another do, and neither side meets cold files; that first job also installs the extension,
//   which the timed ones find installed. Every predefined extension is installed before the first
//   case, as a user has them: a job's scheduling run makes a candidate instance of each, whichever
//   case runs first. "bare_ms", "job_ms" and their difference "overhead_ms" are the means per
//   iteration.
// - PredefinedJobAgainstBare/3/1: the PDF's images as JPEG 2000 (seven stages, two of which hand
//   qpdf's description of the document to the hooks a line at a time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "content/predefined_samples.h"
#include "content/shared_content.h"
#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/jsbridge/hooks.h"
#include "lib/runtime/block_on.h"
#include "service/sql/test_support.h"
#include "utils/wire/writer.h"
#include "zodovud/js/runtime.h"

namespace tw::testing::content {
namespace {

namespace fs = std::filesystem;
namespace engine = features::ext::engine;
namespace jsbridge = features::ext::jsbridge;
using Clock = std::chrono::steady_clock;

struct Case {
  fs::path sample;
  std::vector<StageCommand> bare;
  features::ext::storage::Extension extension;
};

// The stages' command lines one after the other, as the job runs them; the first failure ends
// the run.
Result<e2e::BareRun> run_bare_stages(const std::vector<StageCommand>& commands) {
  e2e::BareRun last;
  for (const StageCommand& command : commands) {
    last = TW_TRY(e2e::run_bare(command.program, command.args));
    if (last.exit != service::osexec::ExitOutput(service::osexec::ExitCode{0})) break;
  }
  return last;
}

class Bench {
 public:
  static Bench& get() {
    static Bench bench;
    return bench;
  }
  const std::string& problem() const { return problem_; }
  e2e::EngineHarness& harness() { return *harness_; }
  const fs::path& dir() const { return dir_.path(); }
  Result<Case> make_case(const Predefined& p, const nlohmann::json& presets) {
    const SharedContent& content = shared_content();
    const fs::path dir = dir_.path() / p.name;
    fs::create_directories(dir);
    Case c;
    c.sample = TW_TRY(make_sample(p, dir, content.tools));
    const std::string code = built_module(content.built, p.name);
    const fs::path bare_dir = dir / "bare";
    fs::create_directories(bare_dir);
    auto job = job_on(p, c.sample, dir, "bare");
    job.presets_global = presets;
    c.bare = TW_TRY(extension_stage_commands(p, code, job, content.tools, bare_dir,
                                             content.manifest.js_platform));
    c.extension = TW_TRY(e2e::extension_from_code(code));
    c.extension.kind = features::ext::storage::ExtensionKind::embedded_predefined;
    return c;
  }

 private:
  Bench() {
    const SharedContent& content = shared_content();
    if (!content.error.empty()) {
      problem_ = content.error;
      return;
    }
    auto harness = e2e::EngineHarness::create(dir_.path() / "engine");
    if (!harness) {
      problem_ = harness.error().debug_text();
      return;
    }
    harness_ = std::move(*harness);
    for (const auto& [name, path] : content.tools)
      harness_->set_tool_path(name, path);
    auto stored = harness_->store_manifest(
        {{"js_platform", wire::write_json(content.manifest.js_platform)},
         {"media_types_mapping", wire::write_json(content.manifest.media_types_mapping)},
         {"predefined_presets", wire::write_json(content.manifest.predefined_presets)}});
    if (!stored) {
      problem_ = stored.error().debug_text();
      return;
    }
    for (const Predefined& p : kPredefined) {
      auto extension = e2e::extension_from_code(built_module(content.built, p.name));
      if (!extension) {
        problem_ = extension.error().debug_text();
        return;
      }
      extension->kind = features::ext::storage::ExtensionKind::embedded_predefined;
      if (auto installed = harness_->install_preferred(*extension); !installed) {
        problem_ = installed.error().debug_text();
        return;
      }
    }
  }

  service::sql::testing::TempDir dir_{"predefined-bench"};
  std::unique_ptr<e2e::EngineHarness> harness_;
  std::string problem_;
};

void BM_PredefinedJobAgainstBare(benchmark::State& state) {
  static std::string message;
  Bench& bench = Bench::get();
  if (!bench.problem().empty()) {
    message = bench.problem();
    state.SkipWithError(message.c_str());
    return;
  }
  const Predefined& p = kPredefined[state.range(0)];
  const nlohmann::json presets =
      state.range(1) == 1
          ? nlohmann::json{{"quality", {{"type", "medium"}}}, {"imagesFormat", {{"type", "jp2"}}}}
          : e2e::video_presets("medium");
  state.SetLabel(state.range(1) == 1 ? std::string(p.name) + " jp2" : std::string(p.name));
  auto c = bench.make_case(p, presets);
  if (!c) {
    message = c.error().debug_text();
    state.SkipWithError(message.c_str());
    return;
  }
  {
    const std::string id = std::string(p.name) + "-warm";
    auto bare = run_bare_stages(c->bare);
    auto ran = bench.harness().run_job(
        e2e::own_output(id, c->sample, bench.dir() / id, "sample-small", presets), c->extension);
    if (!bare || !ran) {
      message = !bare ? bare.error().debug_text() : ran.error().debug_text();
      state.SkipWithError(message.c_str());
      return;
    }
  }
  double bare_seconds = 0;
  double job_seconds = 0;
  int iteration = 0;
  for (auto _ : state) {
    const std::string id = std::string(p.name) + "-" + std::to_string(++iteration);
    // The two runs take turns at going first, so that neither always meets a cold cache.
    Clock::time_point bare_began, bare_ended, job_began, job_ended;
    Result<e2e::BareRun> bare = fail("not run");
    Result<void> ran = fail("not run");
    for (const bool bare_turn : {iteration % 2 == 1, iteration % 2 == 0}) {
      if (bare_turn) {
        bare_began = Clock::now();
        bare = run_bare_stages(c->bare);
        bare_ended = Clock::now();
      } else {
        job_began = Clock::now();
        ran = bench.harness().run_job(
            e2e::own_output(id, c->sample, bench.dir() / id, "sample-small", presets), c->extension,
            e2e::EngineHarness::Install::kAlready, &job_ended);
      }
    }
    if (!bare || bare->exit != service::osexec::ExitOutput(service::osexec::ExitCode{0})) {
      state.SkipWithError("the bare command failed");
      return;
    }
    auto final_state = bench.harness().job_state(id);
    if (!ran || !final_state ||
        !std::holds_alternative<engine::JobCompleted>(
            static_cast<const engine::Job::variant&>(*final_state))) {
      message = "job " + id + " did not complete";
      state.SkipWithError(message.c_str());
      return;
    }
    const double b = std::chrono::duration<double>(bare_ended - bare_began).count();
    const double j = std::chrono::duration<double>(job_ended - job_began).count();
    bare_seconds += b;
    job_seconds += j;
    state.SetIterationTime(j);
  }
  state.counters["bare_ms"] =
      benchmark::Counter(bare_seconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["job_ms"] =
      benchmark::Counter(job_seconds * 1000, benchmark::Counter::kAvgIterations);
  // What the job adds to the tool's own run, per job: mostly fixed (the instance and its module,
  // the hook calls, the traces and the history row), so it weighs most on the shortest runs.
  state.counters["overhead_ms"] =
      benchmark::Counter((job_seconds - bare_seconds) * 1000, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = bare_seconds > 0 ? job_seconds / bare_seconds : 0;
}

// The reserve lives from a benchmark's start to its end: its spares are live instances, which
// must be gone before the engine shuts down after the last benchmark.
void use_reserve(const benchmark::State&) {
  if (Bench::get().problem().empty()) Bench::get().harness().use_runtime_reserve();
}
void drop_reserve(const benchmark::State&) {
  if (Bench::get().problem().empty()) Bench::get().harness().drop_runtime_reserve();
}

BENCHMARK(BM_PredefinedJobAgainstBare)
    ->Setup(use_reserve)
    ->Teardown(drop_reserve)
    ->ArgsProduct({{0, 1, 2, 3}, {0}})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8);

// The video extension's jobs on clips named by the environment (scripts/video-benchmark makes
// them from real footage and reads the outputs): TW_VIDEO_BENCH_CLIPS holds the clips' paths,
// TW_VIDEO_BENCH_TARGETS a target size in bytes for each, both separated by ":", and
// TW_VIDEO_BENCH_OUT the folder that keeps each job's output as "<clip stem>-<preset>.mp4".
// Arguments: the clip's index, and the preset (0 high, 1 medium, 2 low, 3 the clip's target
// size). Each iteration runs the job through the wired engine and the bare command lines of
// every stage the extension builds for the same clip, in turns; "ratio" is the job's wall time
// over the bare lines', "size" the output's bytes and "under_target" how far below the target it
// landed (a fraction; negative when above).
std::vector<std::string> split_colons(const char* text) {
  std::vector<std::string> out;
  std::string rest = text == nullptr ? "" : text;
  for (std::size_t at; !rest.empty(); rest = at == std::string::npos ? "" : rest.substr(at + 1)) {
    at = rest.find(':');
    out.push_back(rest.substr(0, at));
  }
  return out;
}

void BM_VideoPresetsOnClips(benchmark::State& state) {
  static std::string message;
  const auto clips = split_colons(std::getenv("TW_VIDEO_BENCH_CLIPS"));
  const auto targets = split_colons(std::getenv("TW_VIDEO_BENCH_TARGETS"));
  const char* out = std::getenv("TW_VIDEO_BENCH_OUT");
  const auto index = static_cast<std::size_t>(state.range(0));
  if (out == nullptr || index >= clips.size() || targets.size() != clips.size()) {
    state.SkipWithError("set TW_VIDEO_BENCH_CLIPS, TW_VIDEO_BENCH_TARGETS and TW_VIDEO_BENCH_OUT");
    return;
  }
  Bench& bench = Bench::get();
  if (!bench.problem().empty()) {
    message = bench.problem();
    state.SkipWithError(message.c_str());
    return;
  }
  const Predefined& p = kPredefined[0];
  const fs::path clip = clips[index];
  const std::uint64_t target = std::stoull(targets[index]);
  const char* names[] = {"high", "medium", "low", "target"};
  const char* name = names[state.range(1)];
  nlohmann::json presets = e2e::video_presets(name);
  if (state.range(1) == 3)
    presets = {{"quality", {{"type", "target_file_size"}, {"target_file_size", target}}}};
  state.SetLabel(clip.stem().string() + " " + name);

  const SharedContent& content = shared_content();
  const std::string program = content.tools.at(p.tool);
  const std::string code = built_module(content.built, p.name);
  auto extension = e2e::extension_from_code(code);
  const fs::path dir = bench.dir() / (clip.stem().string() + "-" + name);
  fs::create_directories(dir);
  auto job = e2e::hook_job_params("bare", clip, dir, "bare", presets);
  auto lines = extension_stage_args(p, code, job, program, (dir / "bare.mp4").string(),
                                    content.manifest.js_platform);
  if (!extension || !lines) {
    message = !extension ? extension.error().debug_text() : lines.error().debug_text();
    state.SkipWithError(message.c_str());
    return;
  }
  extension->kind = features::ext::storage::ExtensionKind::embedded_predefined;
  double bare_seconds = 0;
  double job_seconds = 0;
  int iteration = 0;
  fs::path output;
  for (auto _ : state) {
    const std::string id = clip.stem().string() + "-" + name + "-" + std::to_string(++iteration);
    for (const bool bare_turn : {iteration % 2 == 1, iteration % 2 == 0}) {
      const auto began = Clock::now();
      if (bare_turn) {
        if (!run_all_ok(program, *lines)) {
          state.SkipWithError("the bare command lines failed");
          return;
        }
        bare_seconds += std::chrono::duration<double>(Clock::now() - began).count();
        continue;
      }
      auto ran = bench.harness().run_job(
          e2e::own_output(id, clip, bench.dir() / id, "out", presets), *extension);
      const double took = std::chrono::duration<double>(Clock::now() - began).count();
      auto final_state = bench.harness().job_state(id);
      const auto* completed = final_state
                                  ? std::get_if<engine::JobCompleted>(
                                        &static_cast<const engine::Job::variant&>(*final_state))
                                  : nullptr;
      if (!ran || !completed || !completed->shared_values ||
          !completed->shared_values->output_files) {
        message = "job " + id + " did not complete";
        state.SkipWithError(message.c_str());
        return;
      }
      output = completed->shared_values->output_files->front().path;
      job_seconds += took;
      state.SetIterationTime(took);
    }
  }
  const fs::path kept = fs::path(out) / (clip.stem().string() + "-" + name + ".mp4");
  fs::copy_file(output, kept, fs::copy_options::overwrite_existing);
  const auto size = static_cast<double>(fs::file_size(kept));
  state.counters["size"] = size;
  state.counters["ratio"] = bare_seconds > 0 ? job_seconds / bare_seconds : 0;
  state.counters["bare_ms"] =
      benchmark::Counter(bare_seconds * 1000, benchmark::Counter::kAvgIterations);
  state.counters["job_ms"] =
      benchmark::Counter(job_seconds * 1000, benchmark::Counter::kAvgIterations);
  if (state.range(1) == 3) state.counters["under_target"] = 1 - size / static_cast<double>(target);
}

BENCHMARK(BM_VideoPresetsOnClips)
    ->Setup(use_reserve)
    ->Teardown(drop_reserve)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2);

}  // namespace
}  // namespace tw::testing::content
