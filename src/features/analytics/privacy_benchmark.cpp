// What scrubbing costs on a text without paths (the common case: error texts and log excerpts),
// beside the floor of one scan of the folder pattern over the same text; and what one error
// report costs with a captured stack of about 30 frames (capture on, after the first report has
// read the debug information).

#include <benchmark/benchmark.h>

#include "features/analytics/privacy.h"
#include "features/analytics/report.h"
#include "utils/backtrace.h"
#include "utils/unicode_regex.h"

#include <memory>
#include <string>

namespace {

namespace analytics = tw::features::analytics;

const std::string& log_text() {
  static const std::string text = [] {
    std::string out;
    for (int i = 0; out.size() < (1u << 20); ++i) {
      out += "2026-12-19T12:00:00.123Z INFO tarnwhistle::runner: job " + std::to_string(i) +
             " finished in 532 ms, status ok, output 1.24 MB (-35%), preset \"Web video\"\n";
    }
    out.resize(1u << 20);
    return out;
  }();
  return text;
}

void BM_ScrubOneMebibyteWithoutPaths(benchmark::State& state) {
  const std::string& text = log_text();
  for (auto _ : state) {
    std::string scrubbed = analytics::scrub_private_paths(text);
    benchmark::DoNotOptimize(scrubbed);
  }
}
BENCHMARK(BM_ScrubOneMebibyteWithoutPaths)->Unit(benchmark::kMillisecond);

void BM_OneFolderPatternScan(benchmark::State& state) {
  static const tw::UnicodeRegex folder(R"(
    /(?:Users|home|private|var|tmp|Volumes|mnt|media|run|Documents|Downloads|Desktop|Applications|opt|etc|usr)
    (?:/[^\s"'<>),;\]}]+)+
  )");
  const std::string& text = log_text();
  for (auto _ : state) {
    auto found = folder.find(text);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_OneFolderPatternScan)->Unit(benchmark::kMillisecond);

class DroppingSink final : public analytics::ReportSink {
 public:
  void submit(analytics::NonFatalReport report) override { benchmark::DoNotOptimize(report); }
};

[[gnu::noinline]] tw::Error error_at_depth(int depth) {
  if (depth == 0) return tw::Error("benchmark-failure");
  tw::Error error = error_at_depth(depth - 1);
  benchmark::ClobberMemory();
  return error;
}

void BM_ReportWithCapturedStack(benchmark::State& state) {
  tw::ScopedBacktraceCapture on(true);
  analytics::install_report_sink(std::make_shared<DroppingSink>());
  // About 30 frames: the recursion plus the benchmark's own callers.
  analytics::report_non_fatal_error("benchmark-warm-up", error_at_depth(20));
  for (auto _ : state) {
    analytics::report_non_fatal_error("benchmark-report", error_at_depth(20));
  }
  analytics::install_report_sink(nullptr);
}
BENCHMARK(BM_ReportWithCapturedStack)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
