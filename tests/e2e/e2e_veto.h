// The terminate veto over the whole engine: a harness whose only job is the line-printing
// extension's sleeping tool (started in a process group of its own, its pid in a file of the run's
// temporary directory), and the veto handler over the harness's media-file handler. Shared by the
// veto's end-to-end test and its benchmark.
//
//   auto run = TW_TRY(VetoRun::create(dir));
//   TW_TRY(run->start_sleeping_job());                // busy now
//   co_await terminate_veto_cleanup(run->veto());    // the tool's group is killed, then the exit
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "e2e/e2e_run_files.h"
#include "features/frontend_events/frontend_events_testing.h"
#include "features/terminateveto/handler.h"
#include "platform/shell/app.h"
#include "support/wait_until.h"

namespace tw::testing::e2e {

inline constexpr char kVetoToolPidFile[] = "tool.pid";

class VetoRun {
 public:
  static Result<std::unique_ptr<VetoRun>> create(const std::filesystem::path& dir,
                                                 EngineHarness::AppConfigure configure = nullptr) {
    auto harness = TW_TRY(
        EngineHarness::create(dir / "engine", true, "/usr/bin/ffmpeg", std::move(configure)));
    TW_TRY(harness->store_variable(kToolExtensionName, kToolPathVariable, test_tool_path()));
    auto extension = TW_TRY(extension_from_code(tool_lines_extension_code()));
    std::unique_ptr<VetoRun> run(new VetoRun(std::move(harness), std::move(extension), dir));
    return run;
  }

  // Starts the job and waits until its tool has written its pid; the sleep outlasts any test.
  Result<pid_t> start_sleeping_job() {
    TW_TRY(harness_->start_job(file_, extension_));
    std::optional<pid_t> pid;
    const bool written = wait_until([&] {
      pid = written_pid(harness_->cache_dir() / "temporary-jsext", kVetoToolPidFile);
      return pid.has_value();
    });
    if (!written) return fail("the tool never wrote its pid");
    return *pid;
  }

  EngineHarness& harness() { return *harness_; }
  const features::terminateveto::Handler& veto() const { return veto_; }
  const TrackedFile& file() const { return file_; }
  const std::filesystem::path& output_directory() const { return out_dir_; }
  std::shared_ptr<features::frontend_events::FakeFrontendEvents> attention() const {
    return attention_;
  }

 private:
  VetoRun(std::unique_ptr<EngineHarness> harness, features::ext::storage::Extension extension,
          const std::filesystem::path& dir)
      : harness_(std::move(harness)),
        extension_(std::move(extension)),
        out_dir_(dir / "out"),
        file_(own_output("tool-1", dir / "clip.mp4", out_dir_, "clip-lines",
                         {{"lines", 1}, {"sleepMs", 600000}, {"pidFileName", kVetoToolPidFile}})),
        veto_(make_veto()) {
    std::ofstream(file_.input) << "not really a video";
  }

  features::terminateveto::Handler make_veto() {
    const auto app = harness_->app();
    return *features::terminateveto::terminate_veto_handler_new(
        app, Sender<features::terminateveto::ExitRequest>{},
        {.media_files = features::terminateveto::registered_media_files(app),
         .frontend_events = attention_,
         .main_window_label = "main"});
  }

  std::unique_ptr<EngineHarness> harness_;
  features::ext::storage::Extension extension_;
  std::filesystem::path out_dir_;
  TrackedFile file_;
  std::shared_ptr<features::frontend_events::FakeFrontendEvents> attention_ =
      std::make_shared<features::frontend_events::FakeFrontendEvents>();
  features::terminateveto::Handler veto_;
};

}  // namespace tw::testing::e2e
