// New files copied into a watched folder at once, over real inotify, the event and settle tasks
// and the program's settle pass with its 150 ms timer, handed to a recording hand-over: the time
// from the last file closed to the hand-over that completes the batch, for one file and for
// 1,000 in the same run. `handovers` counts the hand-overs a batch took.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "features/watchdirectories/handler_test_support.h"

namespace {

using namespace watch_handler_testing;
namespace wd = tw::features::watchdirectories;

struct Run final : SettlePassTest {
  void TestBody() override {}

  // Seconds from the last copy closed to the hand-over that completes the batch; none when it
  // never completes.
  std::optional<double> copy_and_wait(int files) {
    handler_.settle_pass = wd::watch_directories_settle_pass();
    start_event_task();
    const auto source = root_ / "source";
    fs::create_directories(source);
    for (int i = 0; i < files; ++i)
      std::ofstream(source / ("f" + std::to_string(i) + ".png")) << "png bytes";
    for (int i = 0; i < files; ++i)
      fs::copy_file(source / ("f" + std::to_string(i) + ".png"),
                    in_ / ("f" + std::to_string(i) + ".png"));
    const auto closed = std::chrono::steady_clock::now();
    const bool done =
        tw::testing::wait_until([&] { return handed_count() >= static_cast<std::size_t>(files); },
                                std::chrono::seconds(60));
    if (!done) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
  }
  std::size_t handed_count() {
    std::size_t n = 0;
    for (const auto& call : hand_over_->calls())
      n += call.items.size();
    return n;
  }
  std::size_t handovers() { return hand_over_->calls().size(); }
};

void BM_SettleCopiedFiles(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  double handovers = 0;
  for (auto _ : state) {
    Run run;
    const auto took = run.copy_and_wait(files);
    if (!took) {
      state.SkipWithError("the batch was not handed over");
      break;
    }
    state.SetIterationTime(*took);
    handovers += static_cast<double>(run.handovers());
  }
  state.counters["handovers"] = benchmark::Counter(handovers, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SettleCopiedFiles)
    ->Arg(1)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
