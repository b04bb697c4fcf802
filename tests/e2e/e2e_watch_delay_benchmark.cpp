// The watched folder's timing and cost, each figure against its baseline of the same run, in one
// served harness (the whole engine behind the media-file handler, the HTTP API behind the bearer
// check, and the watch-folder runtime with its real inotify watcher and settle pass, handing over
// through the program's own hand-over, watched on its way). A job stands running throughout, so
// that the files handed in queue behind it and the figures are the doors' and not the encoder's;
// the previews run a stand-in ffmpeg that only writes the preview's file.
//
// - From a writer's close to the hand-over, for a clip written at full speed and one written with
//   two pauses of 400 ms, against the stillness time (one settle interval): target at most that
//   time plus 50 ms, for the median and for the slowest of the rounds.
// - A burst of 5,000 small PNG files copied into the folder by a child `cp`: every file handed
//   over once; the program's CPU time (user and system) from the copy's start until every file is
//   handed over and the previews are made, per file, against one POST "/v1/files" of the same
//   5,000 files (copied beside the folder) until its answer and the previews: target at most 1.5x.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "e2e/e2e_fixtures.h"
#include "e2e/e2e_http_client.h"
#include "e2e/e2e_tiny_pngs.h"
#include "e2e/e2e_watch_runtime.h"
#include "e2e/served_harness.h"
#include "features/mf/handler_media_files.h"
#include "features/mf/httpapi/media_files_api.h"
#include "features/mf/httpapi/router.h"
#include "lib/runtime/block_on.h"
#include "service/sql/test_support.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "zodovud/js/engine.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
namespace engine = features::ext::engine;
namespace mf = features::mf;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kSecret[] = "tarnwhistle_benchWatch6789abcdefghijABCDEFGH";
constexpr char kBusy[] = "file_0000000000";
constexpr int kRounds = 15;
constexpr int kBurst = 5000;

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The process's CPU time so far, user and system, in milliseconds.
double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The program's hand-over, with the time each path was handed over and how often.
class TimedHandOver final : public mf::Intake {
 public:
  explicit TimedHandOver(std::shared_ptr<mf::Intake> real) : real_(std::move(real)) {}
  boost::asio::awaitable<std::expected<std::vector<mf::InputFile>, std::string>> check(
      std::vector<mf::ProcessFilesRequestItem> items) override {
    co_return co_await real_->check(std::move(items));
  }
  boost::asio::awaitable<Result<std::map<std::string, mf::FileAddStatus>>> hand_over(
      std::vector<mf::InputFile> items, mf::MediaFileSource source,
      mf::NewFilesMode mode) override {
    const auto at = Clock::now();
    {
      std::lock_guard lock(mutex_);
      for (const auto& item : items) {
        first_.try_emplace(item.absolute_path, at);
        if (++times_[item.absolute_path] == 1 &&
            item.absolute_path.find("/burst-") != std::string::npos)
          ++burst_;
      }
    }
    co_return co_await real_->hand_over(std::move(items), std::move(source), mode);
  }
  std::optional<Clock::time_point> at(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = first_.find(path);
    if (it == first_.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, int> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }
  // How many files of the burst were handed over.
  int burst() const { return burst_.load(); }

 private:
  std::shared_ptr<mf::Intake> real_;
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point> first_;
  std::map<std::string, int> times_;
  std::atomic<int> burst_ = 0;
};

// Polled coarsely: the poll's own CPU time counts in the figures.
bool poll_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Every tracked PNG has its preview (the clips' previews never come from the stand-in).
bool previews_done(const mf::Handler& handler) {
  for (const auto& [id, file] : mf::media_files_handler_get_files(handler))
    if (file.input_path.ends_with(".png") && !file.thumbnail_path) return false;
  return true;
}

int run() {
  service::sql::testing::TempDir dir{"watch-delay-bench"};
  auto served = ServedHarness::create(dir.path(), kSecret, write_stand_in_ffmpeg(dir.path()));
  if (!served) {
    std::fprintf(stderr, "harness: %s\n", served.error().full_text().c_str());
    return 1;
  }
  ServedHarness& s = **served;
  EngineHarness& h = *s.harness;
  const auto handler = s.app->try_state<mf::Handler>();
  // What the program's start does: the previews' folder.
  if (!runtime::block_on(h.runtime().executor(), handler->init(s.app))) return 1;
  const fs::path watched = dir.path() / "watched";
  fs::create_directories(watched);
  auto serving = s.serve([&](std::uint16_t) {
    return std::move(
        mf::httpapi::mf_httpapi_build_router(s.app, mf::httpapi::handler_media_files_api(s.app))
            .router);
  });
  if (!serving) {
    std::fprintf(stderr, "serving: %s\n", serving.error().full_text().c_str());
    return 1;
  }
  // A job that runs for the whole measurement: what is handed in queues behind it.
  mf::media_files_handler_insert_file(
      *handler, mf::MediaFile{.id = kBusy,
                              .input_path = s.clip.string(),
                              .media_type = features::common::MediaType::video,
                              .source = features::common::source::AppMenu{}});
  engine::engine_jobs_insert(handler->engine_state, kBusy,
                             engine::JobRunning{kBusy, s.clip.string(), engine::JobProgress{},
                                                engine::JobStage{"encode", 0, 1, "ffmpeg"}});
  std::shared_ptr<TimedHandOver> timed;
  auto started = WatchRuntime::start(h, watched, [&](WatchRuntime::HandOver real) {
    timed = std::make_shared<TimedHandOver>(std::move(real));
    return timed;
  });
  if (!started) {
    std::fprintf(stderr, "watching: %s\n", started.error().full_text().c_str());
    return 1;
  }
  std::unique_ptr<WatchRuntime> watch = std::move(*started);
  if (!wait_until([&] { return watch->watching(); }, 20s)) return 1;

  // From the close to the hand-over.
  std::vector<char> bytes(fs::file_size(s.clip));
  std::ifstream(s.clip, std::ios::binary)
      .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::map<bool, std::vector<double>> latency;
  for (int round = 0; round < 2 * kRounds; ++round) {
    const bool paused = round % 2 == 1;
    const fs::path target = watched / fmt::format("{}-{}.mp4", paused ? "paused" : "full", round);
    Clock::time_point closed;
    {
      std::ofstream out(target, std::ios::binary);
      const std::size_t pieces = paused ? 3 : 1;
      for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t from = bytes.size() * i / pieces, to = bytes.size() * (i + 1) / pieces;
        out.write(bytes.data() + from, static_cast<std::streamsize>(to - from));
        out.flush();
        if (i + 1 < pieces) std::this_thread::sleep_for(400ms);
      }
      out.close();
      closed = Clock::now();
    }
    if (!wait_until([&] { return timed->at(target.string()).has_value(); }, 20s)) {
      std::fprintf(stderr, "not handed over: %s\n", target.c_str());
      return 1;
    }
    const double ms = millis(*timed->at(target.string()) - closed);
    latency[paused].push_back(ms);
    std::printf("round %2d %-6s close to hand-over %6.1f ms\n", round + 1,
                paused ? "paused" : "full", ms);
    std::this_thread::sleep_for(300ms);
  }
  const double stillness = millis(features::watchdirectories::kSettleInterval);
  bool met = true;
  for (const bool paused : {false, true}) {
    const auto& v = latency[paused];
    const double med = median(v), worst = *std::ranges::max_element(v);
    const bool ok = worst <= stillness + 50;
    met = met && ok;
    std::printf(
        "close to hand-over, %s writes: median %.1f ms, slowest %.1f ms of %d; stillness time %.0f "
        "ms; target <= %.0f ms %s\n",
        paused ? "paused" : "full-speed", med, worst, kRounds, stillness, stillness + 50,
        ok ? "met" : "MISSED");
  }

  // The burst against a POST of the same files.
  const auto side = write_tiny_pngs(dir.path() / "burst-source", kBurst, "burst-");
  const auto posted = write_tiny_pngs(dir.path() / "posted", kBurst, "posted-");
  std::vector<std::string> cp_args{"/usr/bin/cp", "-t", watched.string()};
  cp_args.insert(cp_args.end(), side.begin(), side.end());
  const double watch_cpu_from = cpu_ms();
  const auto watch_from = Clock::now();
  tw::testing::ChildProcess cp({.args = cp_args});
  if (cp.wait() != 0) return 1;
  if (!poll_until([&] { return timed->burst() == kBurst && previews_done(*handler); }, 300s)) {
    std::size_t pending = 0;
    {
      std::lock_guard lock(watch->handler->runtime_state->mutex);
      pending = watch->handler->runtime_state->state.pending_paths.size();
    }
    std::fprintf(stderr, "burst: %d of %d handed over, %zu pending, previews %s\n", timed->burst(),
                 kBurst, pending, previews_done(*handler) ? "done" : "not done");
    return 1;
  }
  const double watch_cpu = cpu_ms() - watch_cpu_from;
  const double watch_wall = millis(Clock::now() - watch_from);
  int twice = 0;
  for (const auto& [path, n] : timed->times())
    twice += n > 1 ? 1 : 0;

  LoopbackClient client(s.port);
  const double post_cpu_from = cpu_ms();
  const auto post_from = Clock::now();
  const auto answer =
      client.send(api_request(http::verb::post, "/v1/files", files_body(posted), kSecret));
  if (answer.result_int() != 200) {
    std::fprintf(stderr, "POST: %u\n", answer.result_int());
    return 1;
  }
  if (!poll_until([&] { return previews_done(*handler); }, 300s)) return 1;
  const double post_cpu = cpu_ms() - post_cpu_from;
  const double post_wall = millis(Clock::now() - post_from);
  const double ratio = watch_cpu / post_cpu;
  met = met && ratio <= 1.5 && twice == 0;
  std::printf(
      "burst of %d: every file handed over, %d more than once; CPU per file: folder %.3f ms "
      "(%.0f ms wall), POST %.3f ms (%.0f ms wall); ratio %.2f; target <= 1.50 %s\n",
      kBurst, twice, watch_cpu / kBurst, watch_wall, post_cpu / kBurst, post_wall, ratio,
      ratio <= 1.5 && twice == 0 ? "met" : "MISSED");

  // The queued files never run: the runtime stops following them, and lets the harness go.
  {
    std::lock_guard lock(watch->handler->runtime_state->mutex);
    watch->handler->runtime_state->state.handed_over.clear();
  }
  (void)poll_until(
      [&] {
        std::lock_guard lock(watch->handler->runtime_state->mutex);
        return !watch->handler->runtime_state->state.following;
      },
      10s);
  watch.reset();
  handler->engine_state.jobs->with([](auto& jobs) { jobs.erase(kBusy); });
  (void)s.stop();
  return met ? 0 : 2;
}

}  // namespace
}  // namespace tw::testing::e2e

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!tw::zodovud::js::init_process()) return 1;
  const int status = tw::testing::e2e::run();
  tw::zodovud::js::shutdown_process();
  return status;
}
