// What expanding a large handed-in folder costs: `supported_files_read_dir` over a tree of
// about 50,000 entries (folders and files, walked without a depth limit), against a bare
// opendir/readdir/lstat walk of the same tree in the same run. Both read a warm cache.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "features/mf/supported_files.h"
#include "features/usersettings/test_support.h"
#include "lib/runtime/block_on.h"
#include "service/sql/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace mf = tw::features::mf;

struct Tree {
  Tree() {
    // 50 folders of 10 folders of 99 files: 50,050 entries, a third of them media files.
    const char* extensions[] = {".png", ".mp4", ".txt"};
    for (int a = 0; a < 50; ++a) {
      for (int b = 0; b < 10; ++b) {
        fs::path folder = dir.path() / ("d" + std::to_string(a)) / ("e" + std::to_string(b));
        fs::create_directories(folder);
        for (int c = 0; c < 99; ++c)
          std::ofstream(folder / ("f" + std::to_string(c) + extensions[c % 3]));
      }
    }
    settings.store_manifest();
    settings.put("drop_directories_depth", R"({"type":"unlimited"})");
  }
  tw::service::sql::testing::TempDir dir{"supported-files-bench"};
  tw::features::usersettings::testing::SettingsFixture settings;
  tw::runtime::Runtime rt;
};

Tree& tree() {
  static Tree t;
  return t;
}

// The same walk with nothing around it: every entry listed and its metadata read once.
std::size_t bare_walk(const std::string& root) {
  std::size_t files = 0;
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    DIR* d = ::opendir(folder.c_str());
    if (!d) continue;
    while (const dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string path = folder + "/" + std::string(name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode))
        stack.push_back(std::move(path));
      else if (S_ISREG(st.st_mode) && name.find('.') != std::string_view::npos)
        ++files;
    }
    ::closedir(d);
  }
  return files;
}

void BM_SupportedFilesReadDir(benchmark::State& state) {
  auto& t = tree();
  std::size_t found = 0;
  for (auto _ : state) {
    auto files = tw::runtime::block_on(
        t.rt.executor(), mf::supported_files_read_dir(t.settings.store, t.rt,
                                                      {t.dir.path().string()}, std::nullopt));
    if (!files) state.SkipWithError(files.error().full_text().c_str());
    found = files ? files->size() : 0;
    benchmark::DoNotOptimize(files);
  }
  state.counters["supported"] = static_cast<double>(found);
}
BENCHMARK(BM_SupportedFilesReadDir)->Unit(benchmark::kMillisecond);

void BM_BareWalk(benchmark::State& state) {
  auto& t = tree();
  std::size_t found = 0;
  for (auto _ : state) {
    found = bare_walk(t.dir.path().string());
    benchmark::DoNotOptimize(found);
  }
  state.counters["files"] = static_cast<double>(found);
}
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
