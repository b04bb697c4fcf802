// What a context-menu launch adds to a hand-over: 1,000 small files named on one command line,
// from the dispatch to the end of the media-file handler's intake (parse, queue, the consumer's
// items and the awaited hand-over), beside the same items handed to `handle_new_files` directly.
// Same real handler, same files; each round starts from an empty file list. The inputs are
// documents, whose preview runs no tool.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "features/fscontextmenu/handler.h"
#include "features/mf/handler_test_support.h"
#include "features/mf/intake/intake.h"
#include "features/mf/trace_database_test_support.h"
#include "lib/runtime/spawn_reported.h"

namespace {

namespace mf = tw::features::mf;
namespace menu = tw::features::fscontextmenu;
namespace engine = tw::features::ext::engine;
namespace fs = std::filesystem;
namespace asio = boost::asio;

// Both benchmarks compare the number of returned statuses with this, so a round that lost files is
// an error and not a good time.
constexpr int kFiles = 1'000;

// The real intake, and a signal once it has returned.
class SignallingMediaFiles final : public mf::Intake {
 public:
  explicit SignallingMediaFiles(std::shared_ptr<mf::Handler> handler)
      : handler_(std::move(handler)) {}
  // Succeeds with an empty list and does no work; the real handler is reached, and the counter
  // moved, by `hand_over` alone.
  asio::awaitable<std::expected<std::vector<mf::InputFile>, std::string>> check(
      std::vector<mf::ProcessFilesRequestItem>) override {
    co_return std::vector<mf::InputFile>{};
  }
  asio::awaitable<tw::Result<std::map<std::string, mf::FileAddStatus>>> hand_over(
      std::vector<mf::InputFile> items, mf::MediaFileSource from, mf::NewFilesMode mode) override {
    auto r = co_await mf::handle_new_files(*handler_, std::move(items), std::move(from), mode);
    {
      // Locked only after the co_await: a coroutine may resume on another thread, and a mutex must
      // be unlocked by the thread that locked it.
      std::lock_guard lock(mutex_);
      // A failed hand-over counts as 0 files but still raises `done_`, so the waiter wakes and
      // sees a wrong count instead of blocking.
      last_count_ = r ? r->size() : 0;
      ++done_;
    }
    cv_.notify_all();
    co_return r;
  }
  // Waits for the hand-over after the `seen`-th; its status count.
  std::size_t wait_past(int seen) {
    std::unique_lock lock(mutex_);
    // The counter decides, not the notification, so a hand-over that finished before this wait
    // began is still seen. With seen = 4 the wait ends once `done_` is 5.
    cv_.wait(lock, [&] { return done_ > seen; });
    return last_count_;
  }
  int done() {
    std::lock_guard lock(mutex_);
    return done_;
  }

 private:
  std::shared_ptr<mf::Handler> handler_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int done_ = 0;
  std::size_t last_count_ = 0;
};

// A base is built before the members and destroyed after them, so the trace database holder exists
// when `f` is initialised from it and outlives `f`.
struct Bench : mf::testing::TraceDatabaseHolder {
  Bench() : f(trace_database(true)) {
    const fs::path dir = f.f_.xdg.data() / "inputs";
    fs::create_directories(dir);
    args = {"/usr/bin/tarnwhistle", menu::kLaunchSwitch, "open-files", "--"};
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = (dir / ("doc " + std::to_string(i) + ".pdf")).string();
      std::ofstream(path) << "0123456789";
      // Both lists get the same path, so the two benchmarks add the same files. `args` ends with
      // 1,004 entries: 4 fixed ones and 1,000 paths.
      items.push_back(mf::InputFile{.absolute_path = path});
      args.push_back(path);
    }
    media_files = std::make_shared<SignallingMediaFiles>(f.handler_);
    // `media_files` must be set before this call, as the callback passes it to the event loop it
    // spawns.
    menu::fs_context_menu_start(handler, [&](tw::Receiver<menu::FsContextMenuEvent> events) {
      tw::runtime::spawn_reported(
          f.f_.rt.executor(), menu::fs_context_menu_event_loop({}, std::move(events), media_files),
          menu::kLoopTaskKey);
    });
  }
  // Rounds add the same paths again, so entries left by one would change the work of the next.
  void reset() {
    f.handler_->state->with([](mf::MediaFilesState& s) {
      s.files.clear();
      s.ids_by_input_path.clear();
    });
    f.handler_->engine_state.jobs->with([](auto& jobs) { jobs.clear(); });
    f.handler_->per_file_params->with([](auto& m) { m.clear(); });
    f.handler_->presets_override->with([](auto& m) { m.clear(); });
    f.handler_->execution_sources->with([](auto& m) { m.clear(); });
    f.run(engine::debug_trace_flush(f.handler_->engine_state.database));
  }
  mf::testing::HandlerFixture f;
  std::vector<mf::InputFile> items;
  std::vector<std::string> args;
  std::shared_ptr<SignallingMediaFiles> media_files;
  menu::Handler handler = menu::fs_context_menu_handler_new({});
};

Bench& bench() {
  // Built on the first call, which both benchmarks make before their timed loop, and then shared,
  // so writing the 1,000 files is not measured.
  static Bench b;
  return b;
}

void BM_HandleNewFilesDirectly(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    auto r = b.f.run(mf::handle_new_files(*b.f.handler_, b.items,
                                          tw::features::common::source::FsContextMenuAddFiles{},
                                          mf::NewFilesMode::just_add));
    if (!r || r->size() != kFiles)
      state.SkipWithError(r ? "not every file was added" : r.error().full_text().c_str());
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandleNewFilesDirectly)->Unit(benchmark::kMillisecond);

void BM_ContextMenuLaunch(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    // Read before the dispatch. Read after it, the count could already include this round's
    // hand-over, and `wait_past` would wait for another one.
    const int seen = b.media_files->done();
    if (!menu::fs_context_menu_dispatch_launch_args(b.handler, b.args))
      state.SkipWithError("the switch was not found");
    if (b.media_files->wait_past(seen) != kFiles) state.SkipWithError("not every file was added");
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ContextMenuLaunch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
