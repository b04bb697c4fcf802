// Start-up cost: the time from exec of the program to its log line "initialisation task
// finished", in a data root whose databases exist already and in an empty one, beside one bare
// PBKDF2-HMAC-SHA512 derivation with SQLCipher 4's parameters (256,000 iterations, a 16-byte salt,
// a 32-byte key) measured in the same run. The counter "per_derivation" is the start-up time over
// that derivation's time.
//
// The program is the build's own; TW_STARTUP_PROGRAM names another one to compare with.
#include <benchmark/benchmark.h>

#include "support/content_server.h"
#include "support/test_paths.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string program() {
  if (const char* p = std::getenv("TW_STARTUP_PROGRAM")) return p;
  return tw::testing::build_path("src/app/tarnwhistle").string();
}

double bare_derivation_seconds() {
  static const double seconds = [] {
    const std::string text(64, 'k');
    std::array<unsigned char, 16> salt{};
    std::array<unsigned char, 32> key{};
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
      const auto start = Clock::now();
      PKCS5_PBKDF2_HMAC(text.data(), static_cast<int>(text.size()), salt.data(),
                        static_cast<int>(salt.size()), 256'000, EVP_sha512(),
                        static_cast<int>(key.size()), key.data());
      runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }();
  return seconds;
}

class DataRoot {
 public:
  DataRoot() {
    root_ = fs::temp_directory_path() / ("tw-startup-bench-" + std::to_string(::getpid()));
    reset();
  }
  ~DataRoot() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void reset() {
    fs::remove_all(root_);
    for (const char* d : {"data", "config", "cache", "runtime", "state"})
      fs::create_directories(root_ / d);
  }
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry(*e);
      // The stand-in below is the only proxy: the first of two entries of one name wins.
      std::string name = entry.substr(0, entry.find('='));
      std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (entry.rfind("XDG_", 0) != 0 && !name.ends_with("_proxy")) env.push_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
    env.push_back("XDG_STATE_HOME=" + (root_ / "state").string());
    std::ranges::copy(remote_.proxy_environment(), std::back_inserter(env));
    return env;
  }

 private:
  fs::path root_;
  // The remote hosts the start asks: it fails to reach them, as offline.
  tw::testing::ContentServer remote_;
};

// One start: exec to the log line, in seconds; the program is then asked to quit and reaped.
double start_once(const DataRoot& root) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  const std::string path = program();
  std::vector<std::string> env = root.environment();
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};

  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + path);
  std::string seen;
  char buffer[4096];
  double seconds = -1;
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find("initialisation task finished") != std::string::npos) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  if (seconds < 0) throw std::runtime_error("no start-up line; output:\n" + seen);
  return seconds;
}

void report(benchmark::State& state, double total, std::size_t runs) {
  const double derivation = bare_derivation_seconds();
  state.counters["derivation_ms"] = derivation * 1000.0;
  state.counters["per_derivation"] = total / static_cast<double>(runs) / derivation;
}

void BM_BareDerivation(benchmark::State& state) {
  const std::string text(64, 'k');
  std::array<unsigned char, 16> salt{};
  std::array<unsigned char, 32> key{};
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(text.data(), static_cast<int>(text.size()), salt.data(),
                      static_cast<int>(salt.size()), 256'000, EVP_sha512(),
                      static_cast<int>(key.size()), key.data());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_BareDerivation)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartWithExistingDatabases(benchmark::State& state) {
  DataRoot root;
  start_once(root);  // creates the key and both databases
  double total = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    const double s = start_once(root);
    state.SetIterationTime(s);
    total += s;
    ++runs;
  }
  report(state, total, runs);
}
BENCHMARK(BM_StartWithExistingDatabases)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

void BM_FirstStartInAnEmptyDataRoot(benchmark::State& state) {
  DataRoot root;
  double total = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
    const double s = start_once(root);
    state.SetIterationTime(s);
    total += s;
    ++runs;
  }
  report(state, total, runs);
}
BENCHMARK(BM_FirstStartInAnEmptyDataRoot)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
