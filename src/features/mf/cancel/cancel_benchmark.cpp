// What a cancel-all from the front end costs with nothing busy and 10,000 idle files: every file's
// job removal with its `JobCancelled` trace (handed to the group-commit writer, not awaited), its
// per-file stores, its record and its pop-over notice. Beside it, the floor: erasing 10,000 records
// from a copy of the handler's map and writing 10,000 trace rows in one transaction.

#include <benchmark/benchmark.h>

#include "features/mf/cancel/cancel.h"
#include "features/mf/trigger/trigger_test_support.h"

namespace {

namespace mf = tw::features::mf;
namespace engine = tw::features::ext::engine;

constexpr int kFiles = 10'000;

struct Bench : mf::testing::TraceDatabaseHolder, mf::testing::HandlerFixture {
  Bench() : HandlerFixture(trace_database(true)) {}
  void track_all() {
    for (int i = 0; i < kFiles; ++i) {
      const std::string id = "file_" + std::to_string(1'000'000'000 + i);
      mf::media_files_handler_insert_file(
          *handler_, mf::testing::file(id, "/home/user/Videos/clip " + std::to_string(i) + ".mp4"));
    }
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void BM_CancelAllIdleFiles(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    b.track_all();
    state.ResumeTiming();
    auto r = b.run(mf::media_files_handler_cancel_all_files(
        *b.handler_, engine::cancel_job_reason_new("cancel-all-from-frontend"), false, true));
    if (!r) state.SkipWithError(r.error().full_text().c_str());
    state.PauseTiming();
    b.run(engine::debug_trace_flush(b.handler_->engine_state.database));
    if (!mf::media_files_handler_get_files(*b.handler_).empty()) state.SkipWithError("files left");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CancelAllIdleFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EraseRecordsAndWriteTracesInOneTransaction(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    b.track_all();
    auto files = mf::media_files_handler_get_files(*b.handler_);
    engine::TraceDatabase one_transaction = b.trace_database(false);
    state.ResumeTiming();
    std::vector<tw::Result<engine::DebugTrace>> batch;
    batch.reserve(files.size());
    for (auto it = files.begin(); it != files.end();) {
      batch.push_back(engine::debug_trace_new(
          it->second.input_path, it->first, std::nullopt,
          engine::event::JobCancelled{engine::cancel_job_reason_new("remove_idle_job")}));
      it = files.erase(it);
    }
    b.run(engine::debug_trace_insert(one_transaction, batch));
    state.PauseTiming();
    b.handler_->state->with([](mf::MediaFilesState& s) { s = {}; });
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EraseRecordsAndWriteTracesInOneTransaction)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
