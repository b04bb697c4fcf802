// What the list-files tool and the "tarnwhistle://files" resource pay over writing the statuses
// they report: 10,000 tracked files with completed jobs in the test form of the handler's
// operations. In the same run: writing the statuses map alone (compact, as the HTTP API does; and
// once more into a buffer sized beforehand, the write without the buffer's growth),
// reading the statuses alone (the copies of the files and the jobs, and a status built from each),
// a list-files call to its JSON-RPC answer text (read, then written in member byte order), and a
// files read to its answer text (read, written, indented, and escaped as one JSON string).

#include <benchmark/benchmark.h>

#include "features/mcpserver/resources.h"
#include "features/mcpserver/tools.h"
#include "features/mf/httpapi/test_support.h"
#include "lib/runtime/block_on.h"
#include "utils/wire/wire.h"

namespace tw::features::mcpserver {
namespace {

constexpr int kFiles = 10'000;

std::shared_ptr<mf::httpapi::testing::FakeMediaFilesApi> tracked() {
  auto api = std::make_shared<mf::httpapi::testing::FakeMediaFilesApi>();
  for (int i = 0; i < kFiles; ++i) {
    const std::string id = "file_" + std::to_string(1'000'000'000 + i);
    const std::string input = "/home/user/Videos/clip-" + std::to_string(i) + ".mp4";
    ext::engine::JobSharedValues shared{
        input, std::vector<ext::engine::OutputFileInfo>{
                   {"/home/user/Desktop/clip-" + std::to_string(i) + " low.mp4", 4'567'890}}};
    api->track(
        mf::MediaFile{.id = id,
                      .input_path = input,
                      .input_file_size = 123'456'789,
                      .media_type = mf::MediaType::video,
                      .source = mf::source::McpServer{}},
        ext::engine::Job(ext::engine::JobCompleted{
            id, input, ext::engine::JobStage{"encode", 0, 1, "video-ffmpeg"}, shared, 12'345}));
  }
  return api;
}

void WriteStatusesMapAlone(benchmark::State& state) {
  auto api = tracked();
  const auto statuses = *mf::httpapi::mf_api_get_file_statuses(*api, {});
  for (auto _ : state) {
    std::string out = wire::write_json(statuses);
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(wire::write_json(statuses).size());
}
BENCHMARK(WriteStatusesMapAlone)->Unit(benchmark::kMillisecond);

void WriteStatusesMapReserved(benchmark::State& state) {
  auto api = tracked();
  const auto statuses = *mf::httpapi::mf_api_get_file_statuses(*api, {});
  for (auto _ : state) {
    std::string out;
    out.reserve(256 + statuses.size() * 512);
    wire::Writer w(out);
    wire::write(w, statuses);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(WriteStatusesMapReserved)->Unit(benchmark::kMillisecond);

void ReadStatusesAlone(benchmark::State& state) {
  auto api = tracked();
  for (auto _ : state) {
    auto statuses = mf::httpapi::mf_api_get_file_statuses(*api, {});
    benchmark::DoNotOptimize(statuses);
  }
}
BENCHMARK(ReadStatusesAlone)->Unit(benchmark::kMillisecond);

void ListFilesCall(benchmark::State& state) {
  auto api = tracked();
  const nlohmann::json id = 7;
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = mcp_response_text(id, mcp_list_files_call(*api, nullptr));
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(ListFilesCall)->Unit(benchmark::kMillisecond);

void ReadFilesResource(benchmark::State& state) {
  const McpServices services{.media_files = tracked()};
  const nlohmann::json id = 7;
  std::size_t size = 0;
  for (auto _ : state) {
    auto answer = runtime::block_on(mcp_read_resource(nullptr, services, "tarnwhistle://files"));
    std::string out = mcp_response_text(id, std::move(answer));
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(ReadFilesResource)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw::features::mcpserver

BENCHMARK_MAIN();
