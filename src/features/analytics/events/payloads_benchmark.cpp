// What writing a finished run of 10,000 files costs: the event's payload written into the
// program's JSON value and then into its compact text, beside the floor of dumping an equal
// value that was built beforehand.

#include <benchmark/benchmark.h>

#include "features/analytics/events/payloads.h"

#include <string>
#include <vector>

namespace {

namespace analytics = tw::features::analytics;
namespace common = tw::features::common;

struct Payload {
  analytics::MediaProcessingSettings settings;
  std::vector<analytics::MediaFileInfo> files;
};

// Built once, on the first call, and shared by both benchmarks, so they write the same data.
const Payload& payload() {
  static const Payload p = [] {
    Payload out;
    for (int i = 0; i < 10'000; ++i) {
      analytics::MediaFileInfo info;
      info.source = common::source::MainWindow{false};
      info.execution_source =
          common::execution_source::Triggered{common::trigger_source::WebBottomBarCompressButton{}};
      info.input_file_extension = "mp4";
      info.input_size = 1'000'000 + static_cast<std::uint64_t>(i);
      info.input_size_readable = "1.00 MB";
      info.output_format = "mp4";
      info.output_size = 500'000;
      info.output_size_readable = "500.00 KB";
      info.output_size_difference_percentage = -50;
      info.duration_millis = 1234;
      info.status = analytics::media_file_status::Success{};
      // Each file also adds one preset entry to the settings, so both lists reach 10,000 entries
      // and the settings weigh in the measured cost too.
      out.settings.actual_media_presets.push_back(
          {"file_" + std::to_string(i), common::MediaType::video, 1,
           nlohmann::json{{"quality", {{"type", "high"}}}}});
      out.files.push_back(std::move(info));
    }
    return out;
  }();
  return p;
}

// Assembles the event object by hand from the two payload parts, without going through the event
// codec.
nlohmann::json payload_value(const Payload& p) {
  nlohmann::json out = nlohmann::json::object();
  out["_type"] = "MediaFilesExecutionFinish";
  out["duration_millis"] = 5000;
  out["media_files"] = tw::wire::to_json_value(p.files);
  out["processing_settings"] = tw::wire::to_json_value(p.settings);
  return out;
}

void BM_WriteFinishPayloadOfTenThousandFiles(benchmark::State& state) {
  const Payload& p = payload();
  for (auto _ : state) {
    // Both steps are inside the loop, so the time covers building the JSON tree and dumping it.
    // The fixture is fetched before the loop and stays out of the measurement.
    std::string text = payload_value(p).dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteFinishPayloadOfTenThousandFiles)->Unit(benchmark::kMillisecond);

void BM_DumpPrebuiltValue(benchmark::State& state) {
  // Converted ahead of the loop, so the timed part is the dump alone; the difference from the
  // other benchmark is the price of building the value.
  const nlohmann::json value = payload_value(payload());
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DumpPrebuiltValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
