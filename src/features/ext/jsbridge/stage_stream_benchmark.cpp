// Lines per second through the bridge: the fixture extension's `onNewLine` parses 10,000
// progress lines of the helper tool, with the trace channel off and on (drained by a thread).
#include "features/ext/jsbridge/bridge_test_support.h"
#include "features/ext/jsbridge/stage_stream.h"
#include "support/test_paths.h"

#include <benchmark/benchmark.h>
#include <boost/asio/thread_pool.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace tw::features::ext::jsbridge {
namespace {

constexpr int kLines = 10000;

std::string fixture() {
  std::ifstream in(tw::testing::source_path("src/features/ext/jsbridge/testdata").string() +
                   "/progress_extension.js");
  std::stringstream text;
  text << in.rdbuf();
  // The fixture keeps every line it saw; the benchmark measures the calls, not that list.
  std::string code = text.str();
  // Prefixing the push with a condition keeps `seen` at 16 entries or fewer, so the list does not
  // grow over 10,000 lines per iteration. If the text is not found, the script runs unchanged.
  auto at = code.find("seen.push(c.output.type");
  if (at != std::string::npos) code.insert(at, "if (seen.length < 16) ");
  return code;
}

void run_stage(benchmark::State& state, bool traced) {
  boost::asio::thread_pool pool(2);
  std::optional<TraceSender> trace;
  std::thread drain;
  if (traced) {
    auto [tx, rx] = make_channel<std::vector<engine::InnerEvent>>(1);
    trace = tx;
    // Events are received and dropped until `receive` reports the end of the channel, so the
    // one-slot channel keeps having room while the stage runs.
    drain = std::thread([rx = std::move(rx)]() mutable {
      while (rx.receive()) {
      }
    });
  }
  auto instance = testing::bridge_instance(fixture(), testing::test_base(), trace);
  // Gives up this function's own sender, so that it does not hold the channel open when the
  // instance is released below.
  trace.reset();
  for (auto _ : state) {
    auto started =
        service::osexec::executor_start_command(pool.get_executor(), tw::testing::test_tool_path(),
                                                {"lines:" + std::to_string(kLines) + ":progress="});
    if (!started) state.SkipWithError("start failed");
    std::size_t progress = 0;
    auto r = runtime::block_on(jsbridge_follow_stage(
        *instance, testing::test_stage(), testing::test_input(), testing::test_files(),
        started->output,
        [&](const OnNewLineResult& line) { progress += line.index() == 2 ? 1 : 0; }));
    if (!r || progress != kLines) state.SkipWithError("stage failed");
  }
  // `kIsRate` divides the total by the elapsed time: three iterations give 30,000 lines over the
  // measured seconds.
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(kLines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  // The instance has to go before the join: the drain thread ends when the channel closes, and a
  // sender still alive would leave the join waiting.
  instance.reset();
  if (drain.joinable()) drain.join();
}

void BM_OnNewLineTraceOff(benchmark::State& state) {
  run_stage(state, false);
}
void BM_OnNewLineTraceOn(benchmark::State& state) {
  run_stage(state, true);
}
// Wall-clock time is used because the work is spread over a child process and other threads, which
// the benchmark thread's CPU time would not count.
BENCHMARK(BM_OnNewLineTraceOff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OnNewLineTraceOn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace tw::features::ext::jsbridge
