// SIGTERM's path to the end of the event loop, with a job running against none: the handler the
// program gives SIGTERM (`terminate_veto_on_terminate_signal`), from the moment it runs until the
// loop has stopped, over the whole engine with the sleeping tool's job (its group killed and its
// run folders removed by the cancel) and over the same harness with nothing tracked. The runs
// alternate, idle first, ten of each; the figures are the medians and the busy one's excess over
// the idle one (target: within 500 ms).
//
// Each run builds a fresh harness (stores, engine, extensions database); only the span from the
// signal's handler to the loop's end is timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "e2e/e2e_veto.h"
#include "features/terminateveto/exit_protocol.h"
#include "service/sql/test_support.h"
#include "zodovud/js/engine.h"

namespace tw::testing::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// The time from the signal's handler to the loop's end, in milliseconds; negative on failure.
double one_run(bool busy) {
  service::sql::testing::TempDir dir{busy ? "veto-bench-busy" : "veto-bench-idle"};
  auto run = VetoRun::create(dir.path());
  if (!run) {
    std::fprintf(stderr, "harness: %s\n", run.error().full_text().c_str());
    return -1;
  }
  const auto app = (*run)->harness().app();
  app->manage(std::make_shared<features::terminateveto::Handler>((*run)->veto()));
  std::optional<pid_t> pid;
  if (busy) {
    auto started = (*run)->start_sleeping_job();
    if (!started) {
      std::fprintf(stderr, "job: %s\n", started.error().full_text().c_str());
      return -1;
    }
    pid = *started;
  }
  const auto asked = Clock::now();
  app->run_on_main_thread(
      [app] { features::terminateveto::terminate_veto_on_terminate_signal(*app); });
  // Polled finely: the figures are milliseconds.
  while (app->is_running()) {
    if (Clock::now() - asked > std::chrono::seconds(30)) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const auto ended = Clock::now();
  // Killed, the tool may still wait to be reaped for a moment after the loop's end.
  if (pid && !wait_until([&] { return process_group_gone(*pid); }, std::chrono::seconds(5)))
    std::fprintf(stderr, "the tool's group outlived the end by 5 s\n");
  return std::chrono::duration<double, std::milli>(ended - asked).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace
}  // namespace tw::testing::e2e

int main() {
  if (!tw::zodovud::js::init_process()) return 1;
  std::vector<double> idle, busy;
  for (int i = 0; i < 10; ++i) {
    for (const bool is_busy : {false, true}) {
      const double ms = tw::testing::e2e::one_run(is_busy);
      if (ms < 0) return 1;
      (is_busy ? busy : idle).push_back(ms);
      std::printf("run %2d %-4s %8.1f ms\n", i + 1, is_busy ? "busy" : "idle", ms);
    }
  }
  const double idle_median = tw::testing::e2e::median(idle);
  const double busy_median = tw::testing::e2e::median(busy);
  std::printf("idle median %.1f ms, busy median %.1f ms, busy - idle %.1f ms (target <= 500)\n",
              idle_median, busy_median, busy_median - idle_median);
  tw::zodovud::js::shutdown_process();
  return 0;
}
