// What a scheduling run costs when it starts nothing: 10,000 queued video files, a limit of 1 and
// one video job running, so that every queued input is still checked (one metadata read, one open
// and a one-byte read on the blocking pool each) and then skipped for lack of room. The observer
// runs this after every job's end. Beside it, the bare checks alone: the same 10,000 metadata
// reads, opens and one-byte reads, each its own task on the blocking pool, awaited one after
// another as the run does. And the run again after a preview landed, which changes the tracked
// files but nothing a run reads of them.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include "features/mf/handler_test_support.h"
#include "features/mf/trigger/trigger.h"
#include "lib/runtime/runtime.h"

namespace {

namespace mf = tw::features::mf;
namespace engine = tw::features::ext::engine;
namespace fs = std::filesystem;

constexpr int kFiles = 10'000;

struct Bench {
  Bench() {
    const fs::path dir = f.f_.xdg.data() / "inputs";
    fs::create_directories(dir);
    for (int i = 0; i < kFiles; ++i) {
      const std::string id = "file_" + std::to_string(1'000'000'000 + i);
      const std::string path = (dir / ("clip " + std::to_string(i) + ".mp4")).string();
      std::ofstream(path) << "0123456789";
      mf::media_files_handler_insert_file(*f.handler_, mf::testing::file(id, path));
      engine::engine_jobs_insert(f.handler_->engine_state, id, engine::JobQueued{id, path});
      paths.push_back(path);
    }
    const std::string busy = "file_0000000000";
    mf::media_files_handler_insert_file(*f.handler_,
                                        mf::testing::file(busy, (dir / "running.mp4").string()));
    engine::engine_jobs_insert(f.handler_->engine_state, busy,
                               engine::JobRunning{busy, "/in", engine::JobProgress{},
                                                  engine::JobStage{"encode", 0, 1, "ffmpeg"}});
    auto settings = *tw::service::kv_store::kv_store_table_new(f.f_.db, "user_settings");
    (void)f.run(tw::service::kv_store::kv_store_set_text(
        settings,
        tw::features::usersettings::concurrent_jobs_key(tw::features::common::MediaType::video),
        "1"));
  }
  mf::testing::HandlerFixture f;
  std::vector<std::string> paths;
};

Bench& bench() {
  static Bench b;
  return b;
}

bool bare_check(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte = 0;
  const bool ok = ::read(fd, &byte, 1) >= 0;
  ::close(fd);
  return ok;
}

boost::asio::awaitable<int> bare_checks(tw::runtime::Runtime& rt,
                                        const std::vector<std::string>& paths) {
  int passed = 0;
  for (const std::string& path : paths) {
    auto body = [&path] { return bare_check(path); };
    auto ok = co_await tw::runtime::run_blocking(rt.blocking_executor(), std::move(body));
    passed += ok && *ok ? 1 : 0;
  }
  co_return passed;
}

void BM_NonForcedRunOverQueuedFiles(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    auto r = b.f.run(mf::media_files_trigger_execution(*b.f.handler_, false));
    if (!r) state.SkipWithError(r.error().full_text().c_str());
  }
}
BENCHMARK(BM_NonForcedRunOverQueuedFiles)->Unit(benchmark::kMillisecond);

// The same run after a preview landed for one of the files, as previews do while a large drop's
// first jobs run: against the run above, what a preview's change costs the next run.
void BM_NonForcedRunAfterAPreview(benchmark::State& state) {
  auto& b = bench();
  const auto records = b.f.handler_->thumbnail_records();
  int preview = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "file_" + std::to_string(1'000'000'000 + preview % kFiles);
    records->replace_thumbnail_path(id, fmt::format("/previews/{}-{}.webp", id, ++preview));
    state.ResumeTiming();
    auto r = b.f.run(mf::media_files_trigger_execution(*b.f.handler_, false));
    if (!r) state.SkipWithError(r.error().full_text().c_str());
  }
}
BENCHMARK(BM_NonForcedRunAfterAPreview)->Unit(benchmark::kMillisecond);

void BM_BareChecksOnTheBlockingPool(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    const int passed = b.f.run(bare_checks(b.f.f_.rt, b.paths));
    if (passed != kFiles) state.SkipWithError("a bare check failed");
  }
}
BENCHMARK(BM_BareChecksOnTheBlockingPool)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
