// A baseline scan of 10,000 mapped files in 100 folders, unlimited depth, against a bare walk of
// the same tree on one thread doing `lstat` and `stat` per entry: what the pool round trips and
// the filters add. The third row is the round trips alone, one per entry, which is why a scan
// hands the pool one directory at a time.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "features/watchdirectories/scan.h"
#include "lib/runtime/block_on.h"

namespace {

namespace fs = std::filesystem;
namespace wd = tw::features::watchdirectories;

struct Tree {
  Tree() {
    std::random_device rd;
    root = (fs::temp_directory_path() / ("tw-scan-bench-" + std::to_string(rd()))).string();
    for (int d = 0; d < 100; ++d) {
      const fs::path dir = fs::path(root) / ("folder" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f)
        std::ofstream(dir / ("file" + std::to_string(f) + ".png")) << "x";
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string root;
};

Tree& tree() {
  static Tree t;
  return t;
}

std::size_t bare_walk(const std::string& root) {
  std::size_t files = 0;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    const std::string dir = std::move(stack.back());
    stack.pop_back();
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) continue;
    while (const dirent* e = ::readdir(listing)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = dir + "/" + name;
      struct stat own {};
      struct stat target {};
      if (::lstat(path.c_str(), &own) != 0) continue;
      if (S_ISDIR(own.st_mode)) {
        stack.push_back(path);
      } else if (::stat(path.c_str(), &target) == 0) {
        ++files;
      }
    }
    ::closedir(listing);
  }
  return files;
}

void BM_BareWalk(benchmark::State& state) {
  const auto& root = tree().root;
  for (auto _ : state)
    benchmark::DoNotOptimize(bare_walk(root));
}
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond);

void BM_BaselineScan(benchmark::State& state) {
  const auto& root = tree().root;
  tw::runtime::Runtime rt({.worker_threads = 2});
  wd::WatchScanOptions options;
  options.depth = tw::features::usersettings::DropDirectoriesUnlimited{};
  options.media_types = {tw::features::common::MediaType::image};
  options.extension_media_types = {{"png", tw::features::common::MediaType::image}};
  for (auto _ : state) {
    auto found = tw::runtime::block_on(
        rt.executor(), wd::watch_directories_scan_directory(rt, root, root, options));
    if (!found || found->files.size() != 10'000) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_BaselineScan)->Unit(benchmark::kMillisecond);

// The scan's share that is not file-system work: one pool round trip per entry and listing.
void BM_PoolRoundTrips(benchmark::State& state) {
  tw::runtime::Runtime rt({.worker_threads = 2});
  auto hops = [&rt]() -> boost::asio::awaitable<int> {
    int n = 0;
    for (int i = 0; i < 10'100; ++i) {
      auto step = [] { return 1; };
      auto r = co_await tw::runtime::run_blocking(rt.blocking_executor(), step);
      n += r.value_or(0);
    }
    co_return n;
  };
  for (auto _ : state)
    benchmark::DoNotOptimize(tw::runtime::block_on(rt.executor(), hops()));
}
BENCHMARK(BM_PoolRoundTrips)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
