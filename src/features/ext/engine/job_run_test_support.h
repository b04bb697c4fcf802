// Fixtures of the job-run and job-task tests: the engine's context over a fresh extensions
// database (with its jobs_history table), a stored manifest and the user-settings table, and a
// job whose iterations are scripted (`ScriptedIterations`): each writes real output files of
// the sizes a test asks for into a folder of its own, and the candidate steps of
// `FakeCandidateFiles` move, delete and log them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/ext/engine/context_test_support.h"
#include "features/ext/engine/fakes_test_support.h"
#include "features/ext/engine/job_run.h"
#include "features/ext/sql/jobs_history_table.h"

namespace tw::features::ext::engine::testing {

class JobRunFixture : public EngineContextFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineContextFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(exec(std::string(sql::kCreateJobsHistoryTable)));
    store_manifest({});
    media_files_.resolve_with = [](const std::string& input, const nlohmann::json& presets) {
      return jsbridge::FilesParams{input, "mp4", 1000, "/out", "a-" + quality_of(presets)};
    };

    write_bytes(input_path(), 1000);
    job_.id = "j1";
    job_.input_file_path = input_path().string();
    job_.files_params = {job_.input_file_path, "mp4", 1000, "/out", "a"};
    job_.presets_global = nlohmann::json{{"quality", {{"type", "original"}}}, {"codec", "h264"}};
    job_.presets_override = nullptr;
    job_.media_type = common::MediaType::video;
    extension_.name = "video-ext";
    engine_jobs_insert(engine_, job_.id, JobPending{job_.id, job_.input_file_path});
  }

  engine::JobRun job_run() {
    return engine::JobRun{context(), media_files_, iterations_, candidates_};
  }

  // The default test manifest with `members` replacing its values (JSON5 texts).
  void store_manifest(const std::map<std::string, std::string>& members) {
    store_manifest_members(members);
  }
  // A stored order original, high, medium, low with `offered` the video qualities on offer.
  void store_order(const std::string& order, const std::string& offered,
                   const std::string& scenarios = "[]") {
    store_manifest(
        {{"quality_size_retry_order", order},
         {"presets_options", "{video: {sections: [{id: \"quality\", options: " + offered + "}]}}"},
         {"quality_size_retry_skip_scenarios", scenarios}});
  }
  std::filesystem::path input_path() const { return files_.path() / "in.mp4"; }

  Result<JobRunOutcome> run() { return await(run_media_file_job(job_run(), job_, extension_)); }

  // The traces of the output-size retry, in written order.
  std::vector<InnerEvent> retry_events() {
    std::vector<InnerEvent> out;
    for (InnerEvent& e : events(job_.id)) {
      if (as<event::JobStarted>(e) || as<event::JobUpdated>(e) || as<event::JobFinished>(e) ||
          as<event::JobError>(e))
        continue;
      out.push_back(std::move(e));
    }
    return out;
  }

  void engine_jobs_update_remove(const std::string& id) {
    engine_.jobs->with([&](std::map<std::string, Job>& jobs) { jobs.erase(id); });
  }

  // The temporary directory of an iteration, by index.
  std::filesystem::path temp_dir(std::uint64_t index) const {
    return dir_.path() / "data" / "com.tarnwhistle" / "temporary-jsext" /
           ("j1-iteration-" + std::to_string(index));
  }

  service::sql::testing::TempDir files_{"job-run-files"};
  FakeMediaFiles media_files_;
  FakeCandidateFiles candidates_;
  ScriptedIterations iterations_{engine_, files_.path()};
  JobParams job_;
  Extension extension_;
};

}  // namespace tw::features::ext::engine::testing
