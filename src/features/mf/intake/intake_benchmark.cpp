// What a large drop costs: 10,000 files handed in directly while one job runs, so that every file
// is filtered, registered with its traces (through the group-commit writer), its per-file values
// and its preview request, and queued behind the running job. Beside it, the floor: the same
// number of prebuilt records inserted into the handler's map one by one, as the intake inserts
// them. The inputs are documents, whose preview is a marker and runs no ffmpeg, so that the
// previews made in the background do not load the machine during the measurement.

#include <benchmark/benchmark.h>

#include <fstream>

#include "features/mf/handler_test_support.h"
#include "features/mf/intake/intake.h"
#include "features/mf/trace_database_test_support.h"

namespace {

namespace mf = tw::features::mf;
namespace engine = tw::features::ext::engine;
namespace fs = std::filesystem;

constexpr int kFiles = 10'000;
const std::string kBusy = "file_0000000000";

struct Bench : mf::testing::TraceDatabaseHolder {
  Bench() : f(trace_database(true)) {
    const fs::path dir = f.f_.xdg.data() / "inputs";
    fs::create_directories(dir);
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = (dir / ("doc " + std::to_string(i) + ".pdf")).string();
      std::ofstream(path) << "0123456789";
      items.push_back(mf::InputFile{.absolute_path = path});
      mf::MediaFile record = mf::testing::file("file_" + std::to_string(1'000'000'000 + i), path);
      record.media_type = tw::features::common::MediaType::pdf;
      records.push_back(std::move(record));
    }
    const std::string running = (dir / "running.mp4").string();
    std::ofstream(running) << "0123456789";
    mf::media_files_handler_insert_file(*f.handler_, mf::testing::file(kBusy, running));
    engine::engine_jobs_insert(f.handler_->engine_state, kBusy,
                               engine::JobRunning{kBusy, running, engine::JobProgress{},
                                                  engine::JobStage{"encode", 0, 1, "ffmpeg"}});
  }
  // Back to the one running file.
  void reset() {
    f.handler_->state->with([](mf::MediaFilesState& s) {
      auto busy = s.files.extract(kBusy);
      s.files.clear();
      s.ids_by_input_path.clear();
      const auto kept = s.files.insert(std::move(busy)).position;
      s.ids_by_input_path.emplace(kept->second.input_path, kBusy);
    });
    f.handler_->engine_state.jobs->with(
        [](auto& jobs) { std::erase_if(jobs, [](const auto& j) { return j.first != kBusy; }); });
    f.handler_->per_file_params->with([](auto& m) { m.clear(); });
    f.handler_->presets_override->with([](auto& m) { m.clear(); });
    f.handler_->execution_sources->with([](auto& m) { m.clear(); });
    f.run(engine::debug_trace_flush(f.handler_->engine_state.database));
  }
  mf::testing::HandlerFixture f;
  std::vector<mf::InputFile> items;
  std::vector<mf::MediaFile> records;
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_HandInTenThousandFilesWhileAJobRuns(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    auto r = b.f.run(mf::handle_new_files(*b.f.handler_, b.items,
                                          tw::features::common::source::AppMenu{},
                                          mf::NewFilesMode::just_add));
    if (!r || r->size() != kFiles)
      state.SkipWithError(r ? "not every file was added" : r.error().full_text().c_str());
    state.PauseTiming();
    if (engine::engine_jobs_get_raw(b.f.handler_->engine_state).size() != kFiles + 1)
      state.SkipWithError("not every file was queued");
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandInTenThousandFilesWhileAJobRuns)->Unit(benchmark::kMillisecond);

void BM_InsertTenThousandPrebuiltRecords(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    std::size_t inserted = 0;
    for (const mf::MediaFile& record : b.records)
      inserted += mf::media_files_handler_insert_file(*b.f.handler_, record) ? 1 : 0;
    if (inserted != kFiles) state.SkipWithError("a record was not inserted");
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InsertTenThousandPrebuiltRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
