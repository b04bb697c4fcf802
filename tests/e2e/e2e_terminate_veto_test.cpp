// The terminate veto in front of a running job of the whole engine: asked while the sleeping
// tool runs, the veto opens its dialog (the headless one, which nobody can answer) and the program
// runs on with the job; the clean-up a confirmation (or a fourth request) runs kills the tool's
// process group, leaves no run folder and no half-written output, the input unchanged, and only
// then ends the event loop; through the exit protocol the fourth request within ten seconds does
// the same. A real ffmpeg job that the user keeps (the dialog's cancel) runs to its
// end and places its output. With nothing busy a request ends the loop at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "e2e/e2e_veto.h"
#include "features/analytics/media_events.h"
#include "features/ext/engine/debug_event.h"
#include "features/ext/engine/job_records.h"
#include "features/terminateveto/exit_protocol.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "service/sql/test_support.h"
#include "utils/clock.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace veto = features::terminateveto;
using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Each;
using ::testing::Eq;
using ::testing::IsEmpty;
using ::testing::Not;

std::string contents(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(E2eTerminateVeto, ARunningJobKeepsTheProgramUntilTheCleanUpKillsItsToolAndLeavesNothing) {
  service::sql::testing::TempDir dir{"e2e-terminate-veto"};
  auto run = VetoRun::create(dir.path());
  ASSERT_TRUE(run) << run.error().debug_text();
  EngineHarness& harness = (*run)->harness();
  const veto::Handler& handler = (*run)->veto();
  const auto app = harness.app();
  const std::string input_before = contents((*run)->file().input);

  auto pid = (*run)->start_sleeping_job();
  ASSERT_TRUE(pid) << pid.error().debug_text();
  ASSERT_FALSE(process_group_gone(*pid));

  // Asked while the job runs: the dialog opens, nobody answers, and everything goes on.
  ASSERT_TRUE(runtime::block_on(harness.runtime().executor(),
                                veto::handle_new_request(handler, now_unix_millis())));
  EXPECT_EQ((*run)->attention()->attention_requests, 1);
  ASSERT_TRUE(wait_until([&] { return !handler.dialog_open->load(); }));
  EXPECT_TRUE(app->is_running());
  EXPECT_FALSE(process_group_gone(*pid));
  const auto job = harness.job_state((*run)->file().id);
  ASSERT_TRUE(job.has_value());
  EXPECT_TRUE(std::holds_alternative<features::ext::engine::JobRunning>(*job));

  // Confirmed (or forced): the work is cancelled first, then the loop ends. The clean-up returns
  // only once the cancelled job's task has removed its run folder and temporary output.
  runtime::block_on(harness.runtime().executor(), veto::terminate_veto_cleanup(handler));
  const fs::path cache = harness.cache_dir();
  EXPECT_EQ(entries_below(cache / "temporary-jsext"), std::vector<std::string>{});
  EXPECT_EQ(entries_below(cache / "intermediate-output"), std::vector<std::string>{});
  EXPECT_TRUE(wait_until([&] { return process_group_gone(*pid); }, 10s))
      << "a process of group " << *pid << " remains";
  EXPECT_TRUE(wait_until([&] { return !app->is_running(); }, 10s));
  EXPECT_EQ(stage_files_in((*run)->output_directory()), std::vector<std::string>{});
  EXPECT_EQ(contents((*run)->file().input), input_before);
  EXPECT_FALSE(harness.job_state((*run)->file().id).has_value());
  // The job's record tells that it was cancelled, and why: the engine's trace of the cancel names
  // the veto's reason at the root of its chain of causes.
  // (Traces are written in the background: wait for the cancel's.)
  std::vector<std::string> cancelled;
  EXPECT_TRUE(wait_until([&] {
    cancelled.clear();
    auto events = harness.events((*run)->file().id);
    if (!events) return false;
    for (const auto& e : *events)
      if (const auto* c = std::get_if<features::ext::engine::event::JobCancelled>(&e)) {
        const features::ext::engine::CancelJobReason* root = &c->reason;
        while (!root->causes.empty())
          root = &root->causes.front();
        cancelled.push_back(root->reason);
      }
    return !cancelled.empty();
  }));
  // (The busy job's cancel and the file's removal each trace one.)
  EXPECT_THAT(cancelled, AllOf(Not(IsEmpty()), Each(Eq("terminate-veto-cleanup"))));
}

// Through the exit protocol and the veto's own loop: the tray's quit and the shell's own request
// after the last window closed each bring the main window forward and ask (the headless dialog,
// dismissed), and the job runs on; the fourth request within ten seconds cancels it and the
// program ends in its own quit, handing over one AppClose.
TEST(E2eTerminateVeto, ThroughTheExitProtocolABusyProgramAsksAndTheFourthRequestEndsIt) {
  service::sql::testing::TempDir dir{"e2e-terminate-veto-protocol"};
  auto run = VetoRun::create(dir.path());
  ASSERT_TRUE(run) << run.error().debug_text();
  EngineHarness& harness = (*run)->harness();
  const auto app = harness.app();
  auto [tx, rx] = make_channel<veto::ExitRequest>(veto::kExitRequestCapacity);
  auto attention = std::make_shared<features::frontend_events::FakeFrontendEvents>();
  auto handler = veto::terminate_veto_handler_new(
      app, tx, {.frontend_events = attention, .main_window_label = "main"});
  ASSERT_TRUE(handler);
  tx = {};
  runtime::spawn_reported(harness.runtime().executor(),
                          veto::terminate_veto_loop(*handler, std::move(rx)), veto::kLoopTaskKey);
  app->manage(std::make_shared<veto::Handler>(*handler));
  harness.rerun_app(&veto::handle_exit_requested);
  features::analytics::ScopedRecordingEvents events;
  const std::string input_before = contents((*run)->file().input);
  auto pid = (*run)->start_sleeping_job();
  ASSERT_TRUE(pid) << pid.error().debug_text();

  const auto app_closes = [&] {
    std::size_t n = 0;
    for (const auto& e : events.events())
      n += std::holds_alternative<features::analytics::AppClose>(e) ? 1 : 0;
    return n;
  };
  const auto asked_and_answered = [&](int times) {
    return wait_until(
        [&] { return attention->attention_requests == times && !handler->dialog_open->load(); });
  };
  app->exit(0);
  ASSERT_TRUE(asked_and_answered(1));
  for (const char* label : {"main", "settings"})
    ASSERT_TRUE(app->get_window(label)->close()) << label;
  ASSERT_TRUE(asked_and_answered(2));
  EXPECT_TRUE(app->is_running());
  EXPECT_FALSE(process_group_gone(*pid));
  const auto job = harness.job_state((*run)->file().id);
  EXPECT_TRUE(job && std::holds_alternative<features::ext::engine::JobRunning>(*job));
  EXPECT_EQ(app_closes(), 0u);

  app->exit(0);
  app->exit(0);
  EXPECT_EQ(std::get<int>(harness.wait_app()), 2147483646);
  EXPECT_TRUE(wait_until([&] { return process_group_gone(*pid); }, 10s));
  EXPECT_TRUE(wait_until(
      [&] { return entries_below(harness.cache_dir() / "temporary-jsext").empty(); }, 10s));
  EXPECT_EQ(stage_files_in((*run)->output_directory()), std::vector<std::string>{});
  EXPECT_EQ(contents((*run)->file().input), input_before);
  EXPECT_EQ(app_closes(), 1u);
}

TEST(E2eTerminateVeto, AnFfmpegJobKeptByTheUserCompletesAndPlacesItsOutput) {
  service::sql::testing::TempDir dir{"e2e-terminate-veto-kept"};
  auto ffmpeg = find_executable("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error().debug_text();
  // Long enough that the job still runs when the request comes.
  auto clip = make_test_clip(dir.path(), {.seconds = 20});
  ASSERT_TRUE(clip) << clip.error().debug_text();
  auto harness = EngineHarness::create(dir.path() / "engine");
  ASSERT_TRUE(harness) << harness.error().debug_text();
  auto stored = (*harness)->store_variable(kFfmpegExtensionName, kFfmpegPathVariable, *ffmpeg);
  ASSERT_TRUE(stored) << stored.error().debug_text();
  auto extension = extension_from_code(ffmpeg_video_extension_code());
  ASSERT_TRUE(extension) << extension.error().debug_text();
  const auto app = (*harness)->app();
  auto attention = std::make_shared<features::frontend_events::FakeFrontendEvents>();
  auto handler = veto::terminate_veto_handler_new(
      app, Sender<veto::ExitRequest>{},
      {.media_files = veto::registered_media_files(app), .frontend_events = attention});
  ASSERT_TRUE(handler);

  const fs::path out_dir = dir.path() / "out";
  const auto file = own_output("clip-1", *clip, out_dir, "clip-small", video_presets("medium"));
  auto started = (*harness)->start_job(file, *extension);
  ASSERT_TRUE(started) << started.error().debug_text();
  ASSERT_TRUE(runtime::block_on((*harness)->runtime().executor(),
                                veto::handle_new_request(*handler, now_unix_millis())));
  ASSERT_TRUE(wait_until([&] { return !handler->dialog_open->load(); }));
  const fs::path placed = out_dir / "clip-small.mp4";
  EXPECT_TRUE(wait_until([&] { return fs::exists(placed); }, 120s));
  EXPECT_TRUE(wait_until(
      [&] {
        const auto job = (*harness)->job_state(file.id);
        return job && std::holds_alternative<features::ext::engine::JobCompleted>(*job);
      },
      120s));
  // The job's history row is its last write; the harness may go only after it.
  EXPECT_TRUE(wait_until(
      [&] {
        auto rows = (*harness)->history(file.id);
        return rows && !rows->empty();
      },
      120s));
  EXPECT_TRUE(app->is_running());
  EXPECT_EQ(attention->attention_requests, 1);
  EXPECT_EQ(stage_files_in(out_dir), std::vector<std::string>{});
}

TEST(E2eTerminateVeto, WithNothingBusyARequestEndsTheLoopAtOnce) {
  service::sql::testing::TempDir dir{"e2e-terminate-veto-idle"};
  auto run = VetoRun::create(dir.path());
  ASSERT_TRUE(run) << run.error().debug_text();
  const auto app = (*run)->harness().app();
  ASSERT_TRUE(runtime::block_on((*run)->harness().runtime().executor(),
                                veto::handle_new_request((*run)->veto(), now_unix_millis())));
  EXPECT_TRUE(wait_until([&] { return !app->is_running(); }, 10s));
  EXPECT_EQ((*run)->attention()->attention_requests, 0);
}

}  // namespace
}  // namespace tw::testing::e2e
