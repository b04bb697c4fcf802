// Reading and writing a list of 1,000 job records, beside a plain nlohmann::json parse and dump
// of the same text in the same run: the strict reader is meant to stay within twice the plain
// DOM parse.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "features/ext/engine/job_records.h"

namespace tw::features::ext::engine {
namespace {

// Builds the same list on each call. The state follows i % 5, which gives 200 records of each
// kind, so the timings cover every alternative of Job and both filled and empty optionals.
std::vector<Job> make_jobs() {
  std::vector<Job> jobs;
  jobs.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    const std::string id = "job-" + std::to_string(i);
    const std::string input = "/home/user/Videos/holiday clip " + std::to_string(i) + ".mp4";
    // The stage index cycles through 0, 1 and 2 of 3. As 3 and 5 share no factor, each state meets
    // each stage.
    JobStage stage{"stage-" + std::to_string(i % 3), static_cast<std::uint64_t>(i % 3), 3,
                   std::string("Video")};
    switch (i % 5) {
      case 0:
        jobs.push_back(JobQueued{id, input});
        break;
      case 1:
        jobs.push_back(JobPending{id, input});
        break;
      case 2:
        // Runs from 0.2 at i = 2 to 99.7 at i = 997, so the float code sees fractions.
        jobs.push_back(JobRunning{id, input, JobProgressDeterminate{i / 10.0f}, stage});
        break;
      case 3:
        jobs.push_back(JobCompleted{
            id, input, stage,
            JobSharedValues{input, std::vector<OutputFileInfo>{{input + ".min.mp4", 1u << 20}}},
            static_cast<std::uint64_t>(i) * 17});
        break;
      default:
        jobs.push_back(JobError{id,
                                input,
                                "ffmpeg exited with code 1",
                                JobErrorKind::invalid_tool_arguments,
                                stage,
                                {"frame=  100 fps=25"},
                                {"Error opening output file"},
                                std::nullopt});
    }
  }
  return jobs;
}

// Built once, on the first call, and shared by the readers, so both parse identical bytes. Callers
// fetch it before their loop to keep the building out of the timing.
const std::string& jobs_text() {
  static const std::string text = wire::write_json(make_jobs());
  return text;
}

void BM_StrictReadJobs(benchmark::State& state) {
  const std::string& text = jobs_text();
  for (auto _ : state) {
    auto jobs = wire::read_json<std::vector<Job>>(text);
    // Marks the run as failed, so that a read that stops early can't pass for a fast one.
    if (!jobs) state.SkipWithError(jobs.error().message().c_str());
    benchmark::DoNotOptimize(jobs);
  }
  // Bytes over all iterations, which lets the strict and the plain parse be compared by
  // throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReadJobs);

void BM_PlainDomParse(benchmark::State& state) {
  const std::string& text = jobs_text();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainDomParse);

void BM_WriteJobs(benchmark::State& state) {
  // Made outside the loop, so the timing covers the writing and the freeing of the text.
  const std::vector<Job> jobs = make_jobs();
  for (auto _ : state) {
    std::string text = wire::write_json(jobs);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteJobs);

void BM_PlainDomDump(benchmark::State& state) {
  // Parsed before the loop, which leaves the dump as the timed work.
  const auto doc = nlohmann::json::parse(jobs_text());
  for (auto _ : state) {
    std::string text = doc.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PlainDomDump);

}  // namespace
}  // namespace tw::features::ext::engine

BENCHMARK_MAIN();
