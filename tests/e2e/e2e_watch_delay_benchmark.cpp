// The watched folder's added delay: a 5 s clip copied slowly into a watched folder, from the end
// of the copy to its output's appearance under its final name, against the same clip posted to
// "/v1/files", from the POST to its output's appearance. Both run in one served harness (the whole
// engine behind the media-file handler with the ffmpeg test extension, the HTTP API behind the
// bearer check, and the watch-folder runtime with its real inotify watcher and settle pass), the
// outputs going to one folder under one pattern. The two alternate over the rounds, each round's
// job ended before the next starts; the figures are the medians and their difference, set against
// the settle time (a file is handed over once two passes one settle interval apart saw it
// unchanged) plus 200 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "e2e/e2e_fixtures.h"
#include "e2e/e2e_http_client.h"
#include "e2e/e2e_watch_runtime.h"
#include "e2e/served_harness.h"
#include "features/mf/httpapi/media_files_api.h"
#include "features/mf/httpapi/router.h"
#include "service/sql/test_support.h"
#include "support/wait_until.h"
#include "zodovud/js/engine.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kSecret[] = "tarnwhistle_benchWatch6789abcdefghijABCDEFGH";
constexpr int kRounds = 9;

// When `file` appears, polled finely: the figures are tens of milliseconds.
std::optional<Clock::time_point> appeared(const fs::path& file) {
  const auto limit = Clock::now() + 120s;
  while (Clock::now() < limit) {
    std::error_code ec;
    if (fs::exists(file, ec)) return Clock::now();
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int run() {
  service::sql::testing::TempDir dir{"watch-delay-bench"};
  auto served = ServedHarness::create(dir.path(), kSecret);
  if (!served) {
    std::fprintf(stderr, "harness: %s\n", served.error().full_text().c_str());
    return 1;
  }
  ServedHarness& s = **served;
  EngineHarness& h = *s.harness;
  const fs::path posted = dir.path() / "posted";
  const fs::path watched = dir.path() / "watched";
  const fs::path outputs = dir.path() / "outputs";
  for (const fs::path& d : {posted, watched, outputs})
    fs::create_directories(d);
  if (auto selected = h.select_output(outputs, "{input} - out"); !selected) {
    std::fprintf(stderr, "preset: %s\n", selected.error().full_text().c_str());
    return 1;
  }
  auto serving = s.serve([&](std::uint16_t) {
    return std::move(features::mf::httpapi::mf_httpapi_build_router(
                         s.app, features::mf::httpapi::handler_media_files_api(s.app))
                         .router);
  });
  if (!serving) {
    std::fprintf(stderr, "serving: %s\n", serving.error().full_text().c_str());
    return 1;
  }
  auto started = WatchRuntime::start(h, watched);
  if (!started) {
    std::fprintf(stderr, "watching: %s\n", started.error().full_text().c_str());
    return 1;
  }
  std::unique_ptr<WatchRuntime> watch = std::move(*started);
  if (!wait_until([&] { return watch->watching(); }, 20s)) return 1;
  LoopbackClient client(s.port);

  std::vector<double> by_post, by_folder;
  for (int round = 0; round < kRounds; ++round) {
    for (const bool folder : round % 2 ? std::vector{true, false} : std::vector{false, true}) {
      const std::string stem = fmt::format("{}-{}", folder ? "w" : "p", round);
      const fs::path output = outputs / (stem + " - out.mp4");
      Clock::time_point from;
      if (folder) {
        copy_slowly(s.clip, watched / (stem + ".mp4"));
        from = Clock::now();
      } else {
        const fs::path input = posted / (stem + ".mp4");
        fs::copy_file(s.clip, input);
        from = Clock::now();
        const auto answer = client.send(
            api_request(http::verb::post, "/v1/files", files_body({input.string()}), kSecret));
        if (answer.result_int() != 200) {
          std::fprintf(stderr, "POST: %u %s\n", answer.result_int(), answer.body().c_str());
          return 1;
        }
      }
      const auto at = appeared(output);
      if (!at) {
        std::fprintf(stderr, "no output %s\n", output.c_str());
        return 1;
      }
      const double ms = millis(*at - from);
      (folder ? by_folder : by_post).push_back(ms);
      std::printf("round %d %-6s %8.1f ms\n", round + 1, folder ? "folder" : "POST", ms);
      // The job's end, so that the next one finds the engine idle.
      if (!h.wait_for([] { return true; })) return 1;
      std::this_thread::sleep_for(200ms);
    }
  }
  watch.reset();
  (void)s.stop();

  const double post = median(by_post);
  const double folder = median(by_folder);
  const double interval = millis(features::watchdirectories::kSettleInterval);
  const double settle = 2 * interval;
  std::printf(
      "medians of %d: folder %.1f ms, POST %.1f ms; added delay %.1f ms; settle time %.0f ms (two "
      "looks %.0f ms apart); target: added delay <= %.0f ms (settle time + 200) %s\n",
      kRounds, folder, post, folder - post, settle, interval, settle + 200,
      folder - post <= settle + 200 ? "met" : "MISSED");
  return 0;
}

}  // namespace
}  // namespace tw::testing::e2e

int main() {
  if (!tw::zodovud::js::init_process()) return 1;
  const int status = tw::testing::e2e::run();
  tw::zodovud::js::shutdown_process();
  return status;
}
