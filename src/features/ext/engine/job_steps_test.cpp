// The wired job pieces: one real job through the job task, from the extension's stage writing
// its declared output to the file placed where the output parameters say, the final state, the
// closing traces and the history row; and a cancelled job whose clean-up comes late beside the
// restart of its file, which has the same id and so the same run and file names.
#include "features/ext/engine/job_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "features/ext/engine/fakes_test_support.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/job_task.h"
#include "features/ext/engine/stage_file_path.h"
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

// The same stage, which takes its time before it reports, so that a job can be cancelled while
// its tool runs.
std::string slow_extension_code() {
  std::string code = extension_code();
  const std::string plain = R"(["pidfile:" + c.files.out, "out:progress=100\\n")";
  const std::string slow = R"(["pidfile:" + c.files.out, "sleep:1500", "out:progress=100\\n")";
  code.replace(code.find(plain), plain.size(), slow);
  return code;
}

// The engine's own candidate files, except that the first deletion of a failed or cancelled
// iteration's files waits until the test lets it go on.
class HeldCandidates final : public CandidateFiles {
 public:
  explicit HeldCandidates(CandidateFiles& real) : real_(real) {}
  std::atomic<bool> held{false}, released{false};

  boost::asio::awaitable<Result<PreparedOutputFiles>> prepare(const JobParams& job,
                                                              const jsbridge::Stages& stages,
                                                              std::string run_name) override {
    co_return co_await real_.prepare(job, stages, std::move(run_name));
  }
  boost::asio::awaitable<Result<std::string>> final_path(
      const JobParams& job, const std::string& file_key,
      const jsbridge::StagesFile& file) override {
    co_return co_await real_.final_path(job, file_key, file);
  }
  boost::asio::awaitable<Result<FinalizedCandidate>> finalize(
      SuccessfulCandidate candidate) override {
    co_return co_await real_.finalize(std::move(candidate));
  }
  boost::asio::awaitable<void> clean(const SuccessfulCandidate& candidate) override {
    co_await real_.clean(candidate);
  }
  boost::asio::awaitable<void> fall_back(const JobParams& failed_job, std::string error_message,
                                         std::uint64_t failed_iteration_index,
                                         std::uint64_t fallback_iteration_index) override {
    co_await real_.fall_back(failed_job, std::move(error_message), failed_iteration_index,
                             fallback_iteration_index);
  }
  boost::asio::awaitable<void> remove_others(std::vector<std::string> paths,
                                             std::string kept) override {
    if (!held.exchange(true)) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      while (!released.load()) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
    }
    co_await real_.remove_others(std::move(paths), std::move(kept));
  }

 private:
  CandidateFiles& real_;
};

// Waits until `done` holds or `limit` has passed; whether it held.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The text of the only regular file under `dir`, empty while there is none.
std::string only_file_text(const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::stringstream text;
    text << std::ifstream(it->path()).rdbuf();
    return text.str();
  }
  return {};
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

  // The job places its output by the file parameters it was started with: a run that asked the
  // handler to resolve them again would fail.
  testing::FakeMediaFiles media_files;
  media_files.resolve_error = "resolved-again";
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
  EXPECT_TRUE(media_files.resolves.empty());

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

// The cancelled task removes its iteration's files by name after the restart of the same file has
// started: the restart must still place its output, and the cancelled run must not take the
// restart's job for its own and record its killed stage as the job's failure.
TEST_F(JobSteps, ACancelledJobsLateCleanUpLeavesItsRestartsFilesAndStateAlone) {
  const fs::path input = dir_.path() / "in.mp4";
  std::ofstream(input) << std::string(1000, 'i');
  const fs::path out_dir = dir_.path() / "out";
  testing::FakeMediaFiles media_files;
  media_files.resolve_with = [out_dir](const std::string& input_path, const nlohmann::json&) {
    return jsbridge::FilesParams{input_path, "mp4", 1000, out_dir.string(), "result"};
  };
  EngineJobSteps steps(context(), media_files);
  const JobRun real = steps.job_run();
  HeldCandidates held(real.candidates);
  const JobRun run{real.context, real.media_files, real.iterations, held};
  auto intermediate = context().resolver.resolve(std::string(kIntermediateOutputDirName),
                                                 platform::shell::BaseDirectory::kAppCache);
  ASSERT_TRUE(intermediate);

  JobParams job;
  job.id = "restarted-1";
  job.input_file_path = input.string();
  job.files_params = {input.string(), "mp4", 1000, out_dir.string(), "result"};
  job.presets_global = nlohmann::json::object();
  job.presets_override = nullptr;
  const Extension extension{.name = "wired", .code_js = slow_extension_code()};

  engine_jobs_insert(engine_, job.id, JobPending{job.id, job.input_file_path});
  engine_spawn_job_task(run, job, extension);
  std::string first_pid;
  ASSERT_TRUE(eventually([&] { return !(first_pid = only_file_text(*intermediate)).empty(); },
                         std::chrono::seconds(10)));
  runtime::block_on(runtime_.executor(),
                    engine_remove_job(cancel_job_reason_new("cancel_busy_job"), engine_, runtime_,
                                      job.id, job.input_file_path, false));
  ASSERT_TRUE(eventually([&] { return held.held.load(); }, std::chrono::seconds(10)));

  engine_jobs_insert(engine_, job.id, JobPending{job.id, job.input_file_path});
  engine_spawn_job_task(run, job, extension);
  // Long enough for the restart's tool to have written its file where it may run at once.
  (void)eventually(
      [&] {
        const std::string text = only_file_text(*intermediate);
        return !text.empty() && text != first_pid;
      },
      std::chrono::seconds(1));
  held.released = true;
  ASSERT_TRUE(
      runtime::block_on(runtime_.executor(), engine_wait_job_tasks(std::chrono::seconds(20))));

  auto stored = engine_jobs_get(engine_, job.id);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(std::holds_alternative<JobCompleted>(*stored));
  const fs::path placed = out_dir / "result.txt";
  ASSERT_TRUE(fs::exists(placed));
  std::stringstream pid;
  pid << std::ifstream(placed).rdbuf();
  EXPECT_NE(pid.str(), first_pid);
  std::vector<bool> finishes;
  for (const auto& e : events(job.id)) {
    if (const auto* f = as<event::JobFinished>(e)) finishes.push_back(f->is_success);
  }
  EXPECT_EQ(finishes, std::vector<bool>{true});
}

// A module whose top level never ends is stopped at the bound like a hook, and the job ends in
// error with the bound's report rather than holding its core and its place for ever.
TEST_F(JobSteps, AModuleWhoseTopLevelNeverEndsFailsTheJobAtTheBound) {
  const fs::path input = dir_.path() / "in.mp4";
  std::ofstream(input) << "i";
  testing::FakeMediaFiles media_files;
  context().module_timeout = std::chrono::milliseconds(300);
  EngineJobSteps steps(context(), media_files);

  JobParams job;
  job.id = "stuck-1";
  job.input_file_path = input.string();
  job.files_params = {input.string(), "mp4", 1, (dir_.path() / "out").string(), "result"};
  job.presets_global = nlohmann::json::object();
  job.presets_override = nullptr;
  const Extension extension{.name = "stuck", .code_js = "for (;;) {}\n" + extension_code()};
  engine_jobs_insert(engine_, job.id, JobPending{job.id, job.input_file_path});
  const auto start = std::chrono::steady_clock::now();
  runtime::block_on(runtime_.executor(), media_file_job_task(steps.job_run(), job, extension));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  auto stored = engine_jobs_get(engine_, job.id);
  ASSERT_TRUE(stored);
  const auto* error = std::get_if<JobError>(&*stored);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->error.find("cli-extensions-new stuck"), std::string::npos) << error->error;
  EXPECT_NE(error->error.find("js-hook-timed-out hook=module timeout_ms=300"), std::string::npos)
      << error->error;
}

}  // namespace
}  // namespace job_steps_test
}  // namespace tw::features::ext::engine
