// What it costs to bring one error report into the analytics service's form: the mapping with
// its path scrubbing, the request body and the content hash of a report with 30 frames and a
// payload, beside the floor of one compact dump of the report's own JSON value.

#include <benchmark/benchmark.h>

#include <string>

#include "features/analytics/events/event.h"
#include "features/analytics/posthog/mapping.h"

namespace {

namespace analytics = tw::features::analytics;
namespace posthog = tw::features::analytics::posthog;

// The first cause repeats the message, and home paths sit in a cause, in the frames and in the
// payload, so the scrubbing has work to do in all three places.
analytics::NonFatalError report() {
  analytics::NonFatalError error;
  error.message = "media-files-runner-job-failed";
  error.thread_name = "tokio-runtime-worker";
  error.causes = {"media-files-runner-job-failed", "ffmpeg exited with status 1",
                  "open /home/ann/Videos/holiday clip.mp4 failed: permission denied"};
  tw::stacktrace_parser::Stacktrace stacktrace;
  for (int i = 0; i < 30; ++i) {
    tw::stacktrace_parser::Frame frame;
    frame.function = "tw::features::mf::runner::step_" + std::to_string(i) + "::{{closure}}";
    frame.abs_path =
        "/home/ann/src/tarnwhistle/src/features/mf/runner_" + std::to_string(i) + ".cpp";
    frame.filename = "runner_" + std::to_string(i) + ".cpp";
    frame.lineno = 100 + i;
    frame.colno = 9;
    // Addresses step by 64 bytes, so the last frame gets the base plus 1856. `CustomFrame` has no
    // address member, so the mapped frame does not carry them.
    frame.instruction_addr = tw::stacktrace_parser::FrameAddress{0x55d0c0de0000u + 64u * i};
    stacktrace.frames.push_back(std::move(frame));
  }
  error.stacktrace = std::move(stacktrace);
  error.payload = nlohmann::json{
      {"duration_millis", 1234},
      {"input_file", "/home/ann/Videos/holiday clip.mp4"},
      {"stage", {{"id", "stage-1"}, {"stageIndex", 1}, {"totalStages", 3}, {"extensionName", "x"}}},
      {"settings", {{"hardware_acceleration_enabled", false}, {"concurrent_jobs", 2}}}};
  return error;
}

// Literal values keep the store and the clock out of the measurement, which starts from common
// properties already taken.
posthog::CommonProperties common() {
  return posthog::CommonProperties{
      .distinct_id = "device_id_Zx81LmQ0aB7cD2eF3gH4iJ5kL6mN7oP8qR9sT0uV1wX2yZ3aB4cD5eF6g",
      .timestamp = "2026-12-19T12:00:00.123456+01:00",
      .lib = "tarnwhistle-desktop",
      .lib_version = "1.2.3",
      .library = "tarnwhistle-desktop",
      .library_version = "1.2.3",
      .app_runtime_millis = 61'000,
      .main_window_status = analytics::ShownSize{1280, 800},
  };
}

void BM_MapSerializeAndHashAReport(benchmark::State& state) {
  const analytics::Event event = report();
  for (auto _ : state) {
    // The event is built once outside the loop, but `common()` runs on every pass because the
    // mapping takes the properties by value, so building its strings is part of the measured time.
    auto mapped = posthog::posthog_map_with_common(event, common(), 1'766'142'000);
    // An lvalue argument selects the const overload, so this is the copying form of `serialize`.
    auto serialized = posthog::serialize(*mapped, "phc_benchmark0key0000000000000000000000000000");
    benchmark::DoNotOptimize(serialized);
  }
}
BENCHMARK(BM_MapSerializeAndHashAReport)->Unit(benchmark::kMicrosecond);

void BM_DumpTheReportsOwnValue(benchmark::State& state) {
  // The report and its JSON value are built before timing starts, so the loop measures `dump()`
  // alone, which writes compact text when given no indent.
  const nlohmann::json value = *analytics::serialize_event(report());
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DumpTheReportsOwnValue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
