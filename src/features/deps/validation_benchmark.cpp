// The checksum of a 1 GiB file by `deps_file_sha256` against `sha256sum` of the same file (the
// counter "rss_growth_mib" shows that the memory used does not grow with the file), and
// validate-all of 8 tools whose health checks each take 200 ms against the validation of one.

#include <benchmark/benchmark.h>

#include "features/deps/download_metadata.h"
#include "features/deps/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;
namespace deps = tw::features::deps;

// Resident memory of this process in MiB. The second number in statm counts resident pages, so
// 25600 pages of 4096 bytes give 100.
double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Shared data for all benchmarks: a 1 GiB file and eight installed tools. The fixture member comes
// first because the paths and the stored records depend on it, and so it is also destroyed last.
struct Fixture {
  Fixture() {
    big = f.xdg.root() / "big.bin";
    std::ofstream out(big, std::ios::binary);
    // A fixed seed gives the same bytes on every run.
    std::mt19937_64 gen(5);
    std::string block(1 << 20, '\0');
    // 1024 blocks of 1 MiB make 1 GiB, with each block refilled before it is written.
    for (int i = 0; i < 1024; ++i) {
      for (std::size_t k = 0; k < block.size(); k += 8) {
        const auto v = gen();
        std::memcpy(block.data() + k, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    // The table has to exist before `install` stores a record in it.
    deps::testing::DepsFixture::check(f.run(deps::deps_metadata_store_init_table(f.metadata)));
    for (int i = 0; i < 8; ++i)
      tools.push_back(install("tool" + std::to_string(i)));
  }

  // A tool whose health check sleeps 200 ms, with its licences and record.
  deps::ExecutableDependency install(const std::string& name) {
    const fs::path dir = fs::path(f.data_dir()) / "dependencies_executable" / name;
    fs::create_directories(dir / "bin");
    const fs::path exe = dir / "bin" / "tool";
    // The stream is a temporary, so the script is closed at the end of this statement. Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(exe) << "#!/bin/sh\nsleep 0.2\necho ok\n";
    // A newly created file has no execute permission, and the health check has to run it.
    fs::permissions(exe, fs::perms(0755));
    std::ofstream(dir / deps::kLicencesFileName) << "# Licences\n";
    deps::ExecutableDependency tool;
    tool.name = name;
    // The same address and checksum go into the record below, so the tool and its record agree.
    tool.download_url = "https://a.example/t.zip";
    tool.download_sha256 = "abc";
    tool.archive_path = "bin/tool";
    // Hashed after the script is complete, so the recorded checksum belongs to the file on disk.
    const auto sha = *f.run(deps::deps_file_sha256(f.rt, exe.string()));
    if (!f.run(deps::deps_metadata_store_set(f.metadata, name,
                                             {.download_url = tool.download_url,
                                              .download_sha256 = "abc",
                                              .app_managed_executable_sha256 = sha})))
      throw std::runtime_error("record");
    return tool;
  }

  deps::testing::DepsFixture f;
  fs::path big;
  std::vector<deps::ExecutableDependency> tools;
};

// Built on the first call and then shared. The benchmarks call it before their loops, so the slow
// setup is not timed.
Fixture& fixture() {
  static Fixture fx;
  return fx;
}

void BM_DepsFileSha256OneGiB(benchmark::State& state) {
  auto& fx = fixture();
  double growth = 0;
  for (auto _ : state) {
    const double before = rss_mib();
    auto sha = fx.f.run(deps::deps_file_sha256(fx.f.rt, fx.big.string()));
    if (!sha) throw std::runtime_error(sha.error().full_text());
    // Keeps the largest difference between the readings before and after a call.
    growth = std::max(growth, rss_mib() - before);
  }
  state.counters["rss_growth_mib"] = growth;
  // Each pass counts as 2^30 bytes, so 3 iterations report 3221225472.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 30);
}

// The baseline includes starting a shell and the sha256sum process on each pass.
void BM_Sha256sumOneGiB(benchmark::State& state) {
  auto& fx = fixture();
  const std::string command = "sha256sum '" + fx.big.string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sha256sum");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 30);
}

void BM_ValidateAllEightTools(benchmark::State& state) {
  auto& fx = fixture();
  for (auto _ : state) {
    // The receiver is destroyed at once, so validation runs with nobody listening; only the
    // returned map is used.
    auto [tx, rx] = deps::deps_validation_status_channel();
    { auto gone = std::move(rx); }
    auto all = fx.f.run(deps::deps_provider_validate_all(fx.f.provider, fx.tools, std::move(tx)));
    // A tool that did not validate ends the run, so the time of a failed check is never reported
    // as a result. Eight sleeps of 0.2 s take at least 1.6 s one after another, but about 0.2 s
    // when they overlap.
    for (const auto& [name, s] : all)
      if (!std::holds_alternative<deps::status::Success>(s)) throw std::runtime_error(name);
  }
}

// The yardstick for the run over eight tools: the closer the two times are, the more the checks
// overlap.
void BM_ValidateOneTool(benchmark::State& state) {
  auto& fx = fixture();
  for (auto _ : state) {
    auto s = fx.f.run(deps::deps_provider_validate_dependency(fx.f.provider, fx.tools[0]));
    if (!s || !std::holds_alternative<deps::status::Success>(*s)) throw std::runtime_error("one");
  }
}

// Wall time is what counts, because the work happens in other threads, in child processes or in
// sleeps that the calling thread's CPU time does not show.
BENCHMARK(BM_DepsFileSha256OneGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_Sha256sumOneGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_ValidateAllEightTools)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ValidateOneTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
