// A forced download of 4 tools from a loopback server that sends each archive at a fixed rate
// (about 1 MB/s, 0.5 s an archive), against the download of the slowest one alone: the tools
// download side by side, so the four take about as long as one.

#include <benchmark/benchmark.h>

#include "features/deps/download_metadata.h"
#include "features/deps/force_download.h"
#include "features/deps/test_support.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/zip_writer.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
namespace deps = tw::features::deps;

struct Fixture {
  Fixture() {
    deps::testing::DepsFixture::check(f.run(deps::deps_metadata_store_init_table(f.metadata)));
    const std::string script = "#!/bin/sh\necho ok\n";
    const fs::path probe = f.xdg.root() / "probe";
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before it is hashed.
    std::ofstream(probe, std::ios::binary) << script;
    const auto sha = *f.run(deps::deps_file_sha256(f.rt, probe.string()));
    // The fixed seed gives the same filler bytes in every run.
    std::mt19937 gen(9);
    for (int i = 0; i < 4; ++i) {
      std::string filler(500'000, '\0');
      for (auto& c : filler)
        c = static_cast<char>(gen());
      const std::string path = "/tool" + std::to_string(i) + ".zip";
      // The filler is stored uncompressed, so each archive keeps its 500,000 bytes and takes about
      // 0.5 s at 1,000,000 bytes per second.
      server.serve(path,
                   {.body = tw::testing::zip_archive({{.name = "bin/tool", .data = script},
                                                      {.name = "share/data.bin",
                                                       .data = filler,
                                                       .method = tw::testing::ZipMethod::kStored},
                                                      {.name = "LICENSES-ALL.md", .data = "L\n"}}),
                    .bytes_per_second = 1'000'000});
      deps::ExecutableDependency t;
      t.name = "tool" + std::to_string(i);
      t.download_url = server.url(path);
      t.download_fallback_url = server.url(path);
      // The hash is that of the script, the content of "bin/tool", not of the archive around it.
      t.download_sha256 = sha;
      t.archive_path = "bin/tool";
      tools.push_back(std::move(t));
    }
  }

  void force(std::vector<deps::ExecutableDependency> list) {
    deps::ValidationStatusMap validated;
    // An entry for every tool avoids the validation on the spot, which could find a tool installed
    // by an earlier iteration and skip the download being measured.
    for (const auto& t : list)
      validated.insert_or_assign(t.name, deps::status::Queued{});
    // Nobody reads the maps here, so the receiver is dropped at once; if it were kept, the first
    // map would fill the channel and the next waiting send would never finish.
    auto [tx, rx] = deps::deps_download_status_channel();
    { auto gone = std::move(rx); }
    auto r = f.run(deps::deps_downloader_force_download(downloader, std::move(list),
                                                        std::move(validated), std::move(tx)));
    if (!r) throw std::runtime_error(r.error().full_text());
  }

  // Declared before the downloader, whose initializer uses its application, provider and runtime;
  // being destroyed in reverse order, the downloader also goes first.
  deps::testing::DepsFixture f;
  tw::testing::ContentServer server;
  deps::Downloader downloader{
      f.app, f.provider,
      std::make_shared<tw::service::http::CurlHttpClient>(
          f.rt.blocking_executor(),
          tw::service::http::CurlHttpClientOptions{.allow_loopback_http = true})};
  std::vector<deps::ExecutableDependency> tools;
};

// Built on first use and shared by both benchmarks; each fetches it before its loop, so the setup
// stays out of the measured time.
Fixture& fixture() {
  static Fixture fx;
  return fx;
}

void BM_ForceDownloadFourTools(benchmark::State& state) {
  auto& fx = fixture();
  for (auto _ : state)
    fx.force(fx.tools);
}

void BM_DownloadOneTool(benchmark::State& state) {
  auto& fx = fixture();
  for (auto _ : state)
    fx.force({fx.tools[3]});
}

// Real time is what counts, since the work is mostly waiting for the server and CPU time would
// hide that. At about 0.5 s an iteration, the 3 s minimum gives around 6 iterations.
BENCHMARK(BM_ForceDownloadFourTools)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_DownloadOneTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
