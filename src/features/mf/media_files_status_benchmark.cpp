// What an emission of the media-file list costs with 10,000 tracked files, one of them running
// with a changing percentage: one emission after a progress update (every file's record rebuilt,
// the list and both combined states compared and the changed ones sent), one emission with
// nothing changed, and beside them the bare write of the same 10,000 prebuilt records as one text.
// The shell's listeners are none and its log is bounded, as in the program.
//
// Mid-batch, with 1,000 and with 10,000 tracked: the first half of the files completed with an
// output each, one running, the rest waiting; one emission after each job's end (the running job
// completes and the next one starts), as the observer has it while a batch runs. Its time at
// 10,000 against 1,000 is what the emission adds to a job as the list grows.

#include <benchmark/benchmark.h>

#include "features/mf/handler_test_support.h"
#include "features/mf/media_files_status.h"

namespace {

namespace mf = tw::features::mf;
namespace engine = tw::features::ext::engine;

constexpr int kFiles = 10'000;

struct Bench {
  Bench() {
    for (int i = 0; i < kFiles; ++i) {
      const std::string id = "file_" + std::to_string(1'000'000'000 + i);
      mf::MediaFile file =
          mf::testing::file(id, "/home/user/Videos/holiday clip " + std::to_string(i) + ".mp4");
      file.thumbnail_path = "/home/user/.local/share/com.tarnwhistle/previews-media/" + id + ".jpg";
      file.input_file_size = 123'456'789;
      mf::media_files_handler_insert_file(*f.handler_, file);
      engine::engine_jobs_insert(f.handler_->engine_state, id,
                                 engine::JobQueued{id, file.input_path});
      if (i == kFiles / 2) running = id;
    }
    const auto files = mf::media_files_handler_get_files(*f.handler_);
    const auto jobs = engine::engine_jobs_get_raw(f.handler_->engine_state);
    for (const auto& [id, file] : files)
      prebuilt.emplace(id, mf::media_file_status_dto_build(file, jobs.at(id), std::nullopt, false));
  }
  void progress(float percentage) {
    engine::engine_jobs_insert(
        f.handler_->engine_state, running,
        engine::JobRunning{running, "/in", engine::JobProgressDeterminate{percentage},
                           engine::JobStage{"encode", 0, 1, "ffmpeg"}});
  }
  mf::testing::HandlerFixture f;
  std::string running;
  std::map<std::string, mf::MediaFileDto> prebuilt;
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_EmitAfterProgressUpdate(benchmark::State& state) {
  auto& b = bench();
  float percentage = 0;
  for (auto _ : state) {
    state.PauseTiming();
    percentage = percentage >= 99 ? 0 : percentage + 1;
    b.progress(percentage);
    state.ResumeTiming();
    mf::media_files_handler_emit_state(*b.f.handler_, false);
  }
}
BENCHMARK(BM_EmitAfterProgressUpdate)->Unit(benchmark::kMillisecond);

void BM_EmitUnchanged(benchmark::State& state) {
  auto& b = bench();
  mf::media_files_handler_emit_state(*b.f.handler_, false);
  for (auto _ : state)
    mf::media_files_handler_emit_state(*b.f.handler_, false);
}
BENCHMARK(BM_EmitUnchanged)->Unit(benchmark::kMillisecond);

void BM_WritePrebuiltRecords(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    std::string text = tw::wire::write_json(b.prebuilt);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WritePrebuiltRecords)->Unit(benchmark::kMillisecond);

struct MidBatch {
  explicit MidBatch(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string id = "file_" + std::to_string(1'000'000'000 + i);
      mf::MediaFile file =
          mf::testing::file(id, "/home/user/Pictures/shot " + std::to_string(i) + ".png");
      file.thumbnail_path =
          "/home/user/.local/share/com.tarnwhistle/previews-media/" + id + ".webp";
      file.input_file_size = 251;
      mf::media_files_handler_insert_file(*f.handler_, file);
      ids.push_back(id);
      paths.push_back(file.input_path);
      if (i < count / 2)
        complete(i);
      else
        engine::engine_jobs_insert(f.handler_->engine_state, id,
                                   engine::JobQueued{id, file.input_path});
    }
    next = count / 2;
    start(next);
    mf::media_files_handler_emit_state(*f.handler_, false);
  }
  void complete(std::size_t i) {
    const std::string out = paths[i].substr(0, paths[i].size() - 4) + " 1.png";
    engine::engine_jobs_insert(
        f.handler_->engine_state, ids[i],
        engine::JobCompleted{ids[i], paths[i], engine::JobStage{"optimise", 0, 1, "image"},
                             engine::JobSharedValues{paths[i], {{{out, 180}}}}, 42});
  }
  void start(std::size_t i) {
    engine::engine_jobs_insert(
        f.handler_->engine_state, ids[i],
        engine::JobRunning{ids[i], paths[i], engine::JobProgressIndeterminate{},
                           engine::JobStage{"optimise", 0, 1, "image"}});
  }
  // The running job ends and the next starts; at the list's end the batch starts again.
  void step() {
    complete(next);
    next = next + 1 < ids.size() ? next + 1 : ids.size() / 2;
    if (next == ids.size() / 2)
      for (std::size_t i = next; i < ids.size(); ++i)
        engine::engine_jobs_insert(f.handler_->engine_state, ids[i],
                                   engine::JobQueued{ids[i], paths[i]});
    start(next);
  }
  mf::testing::HandlerFixture f;
  std::vector<std::string> ids;
  std::vector<std::string> paths;
  std::size_t next = 0;
};

void BM_EmitAfterJobEndMidBatch(benchmark::State& state) {
  MidBatch b(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    b.step();
    state.ResumeTiming();
    mf::media_files_handler_emit_state(*b.f.handler_, false);
  }
}
BENCHMARK(BM_EmitAfterJobEndMidBatch)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
