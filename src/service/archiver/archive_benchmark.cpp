// A tool archive of about 100 MB (300 deflate entries, 120 MB unpacked) from the loopback content
// server: `archiver_download` then `archiver_unzip`, against `curl -o` of the same URL then `bsdtar
// -xf` of the same archive into an empty folder. The counter "rss_growth_mib" is how much the
// process's resident memory grew over the run of the program's path.

#include <benchmark/benchmark.h>

#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "service/archiver/archiver.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/zip_writer.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
namespace archiver = tw::service::archiver;

class NullSink final : public archiver::ArchiveEventSink {
 public:
  boost::asio::awaitable<void> emit(archiver::ArchiveEvent) override { co_return; }
  void try_emit(archiver::ArchiveEvent) override {}
};

double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct Fixture {
  Fixture() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("tw-archive-bench-" + std::to_string(rd()));
    fs::create_directories(dir);
    // Each entry: 300 KB that does not compress and 100 KB of text that does, as in a tool's
    // executables and libraries; the archive comes to about 100 MB.
    std::mt19937 gen(3);
    const char* words[] = {"alpha ", "beta ", "gamma ", "delta "};
    std::vector<tw::testing::ZipEntry> entries;
    for (int i = 0; i < 300; ++i) {
      std::string data(300'000, '\0');
      for (auto& c : data)
        c = static_cast<char>(gen());
      while (data.size() < 400'000)
        data += words[gen() % 4];
      entries.push_back({.name = "lib/part" + std::to_string(i) + ".bin", .data = std::move(data)});
    }
    zip = tw::testing::zip_archive(entries);
    server.serve("/tool.zip", {.body = zip});
    url = server.url("/tool.zip");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
  std::string zip;
  std::string url;
  tw::testing::ContentServer server;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ArchiverDownloadThenUnzip(benchmark::State& state) {
  auto& f = fixture();
  tw::runtime::Runtime rt{{.worker_threads = 2}};
  tw::service::http::CurlHttpClient http(rt.blocking_executor(), {.allow_loopback_http = true});
  auto sink = std::make_shared<NullSink>();
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(f.dir / "ours");
    const double before = rss_mib();
    state.ResumeTiming();
    auto got = tw::runtime::block_on(
        rt.executor(), archiver::archiver_download(http, {}, rt.blocking_executor(), f.url,
                                                   f.dir / "ours.zip", sink));
    if (!got) throw std::runtime_error(got.error().full_text());
    auto unpacked = tw::runtime::block_on(
        rt.executor(),
        archiver::archiver_unzip(rt.blocking_executor(), f.dir / "ours.zip", f.dir / "ours", sink));
    if (!unpacked) throw std::runtime_error(unpacked.error().full_text());
    state.PauseTiming();
    growth = std::max(growth, rss_mib() - before);
    state.ResumeTiming();
  }
  state.counters["rss_growth_mib"] = growth;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.zip.size()));
}

void BM_CurlThenBsdtar(benchmark::State& state) {
  auto& f = fixture();
  const std::string zip = (f.dir / "theirs.zip").string();
  const std::string out = (f.dir / "theirs").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    const std::string command =
        "curl -s -o '" + zip + "' '" + f.url + "' && bsdtar -xf '" + zip + "' -C '" + out + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("curl or bsdtar failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.zip.size()));
}

BENCHMARK(BM_ArchiverDownloadThenUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CurlThenBsdtar)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
