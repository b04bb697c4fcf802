// The wired job pieces: one real job through the job task, from the extension's stage writing
// its declared output to the file placed where the output parameters say, the final state, the
// closing traces and the history row.
#include "features/ext/engine/job_steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "features/ext/engine/fakes_test_support.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/job_task.h"
#include "features/ext/sql/jobs_history_table.h"
#include "lib/runtime/block_on.h"

#include "service/sql/pool.h"
#include "support/test_paths.h"
#include "zodovud/js/js_test_support.h"

namespace tw::features::ext::engine {
namespace job_steps_test {
namespace {

namespace fs = std::filesystem;
using testing::as;

// One stage of the test tool that writes its pid into the declared output (a small file that
// only the real prepared path can have received) and reports progress 100.
std::string extension_code() {
  return zodovud::js::testing::with_metadata(R"(
  prepareExecutables() {
    return {tool: {absolutePath: ")" + tw::testing::test_tool_path() +
                                             R"(", healthcheck: {args: [], exitCode: 0}}};
  },
  prepareStages(c) {
    return {stages: [{id: "write", executableId: "tool"}],
            files: {out: {type: "output", nameWithExtension: c.filesParams.outputFileName + ".txt"}}};
  },
  makeStageArgs(c) { return ["pidfile:" + c.files.out, "out:progress=100\\n", "exit:0"]; },
  onNewLine(c) {
    const m = /^progress=(.*)$/.exec(c.output.line);
    return m ? {type: "progress", percentage: Number(m[1])} : {type: "skip"};
  },
  onExit(c) {
    return c.output.type === "code" && c.output.code === 0
        ? {type: "complete"} : {type: "error", error: "tool failed"};
  },)");
}

class JobSteps : public testing::InstanceFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InstanceFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(exec(std::string(sql::kCreateJobsHistoryTable)));
  }
  void TearDown() override {
    EXPECT_TRUE(forwarders_settle_at(0));
    InstanceFixture::TearDown();
  }
};

TEST_F(JobSteps, AWiredJobPlacesItsOutputCompletesAndWritesItsHistoryRow) {
  const fs::path input = dir_.path() / "in.mp4";
  std::ofstream(input) << std::string(1000, 'i');  // larger than any pid: no retry
  const fs::path out_dir = dir_.path() / "out";

  testing::FakeMediaFiles media_files;
  media_files.resolve_with = [out_dir](const std::string& input_path, const nlohmann::json&) {
    return jsbridge::FilesParams{input_path, "mp4", 1000, out_dir.string(), "result"};
  };
  EngineJobSteps steps(context(), media_files);

  JobParams job;
  job.id = "wired-1";
  job.input_file_path = input.string();
  job.files_params = {input.string(), "mp4", 1000, out_dir.string(), "result"};
  job.presets_global = nlohmann::json::object();
  job.presets_override = nullptr;
  const Extension extension{.name = "wired", .code_js = extension_code()};
  engine_jobs_insert(engine_, job.id, JobPending{job.id, job.input_file_path});
  runtime::block_on(runtime_.executor(), media_file_job_task(steps.job_run(), job, extension));

  const fs::path placed = out_dir / "result.txt";
  ASSERT_TRUE(fs::exists(placed));
  std::stringstream pid;
  pid << std::ifstream(placed).rdbuf();
  EXPECT_GT(std::stol(pid.str()), 0);
  EXPECT_TRUE(fs::exists(input));

  auto stored = engine_jobs_get(engine_, job.id);
  ASSERT_TRUE(stored);
  const auto* completed = std::get_if<JobCompleted>(&*stored);
  ASSERT_NE(completed, nullptr);
  ASSERT_TRUE(completed->shared_values);
  EXPECT_EQ(completed->shared_values->output_files,
            (std::vector<OutputFileInfo>{{placed.string(), fs::file_size(placed)}}));

  // The instance's forwarding tasks may still hand over a console or hook record after the job
  // finished, so the finish is looked for rather than taken as the last row.
  const auto events = this->events(job.id);
  const event::JobFinished* finished = nullptr;
  for (const auto& e : events) {
    if (const auto* f = as<event::JobFinished>(e)) finished = f;
  }
  ASSERT_NE(finished, nullptr);
  EXPECT_TRUE(finished->is_success);

  auto rows = await(pool_->fetch_all(
      service::sql::Query(
          "SELECT status, extension_name, output_file_path FROM jobs_history WHERE id = ?")
          .bind(job.id)));
  ASSERT_TRUE(rows) << rows.error().full_text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(std::get<std::string>((*rows)[0].at(0)), "success");
  EXPECT_EQ(std::get<std::string>((*rows)[0].at(1)), "wired");
  EXPECT_EQ(std::get<std::string>((*rows)[0].at(2)), placed.string());
}

}  // namespace
}  // namespace job_steps_test
}  // namespace tw::features::ext::engine
