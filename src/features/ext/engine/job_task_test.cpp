// The job task: what it records for a completed, failed, broken and cancelled run, read back from
// the job table, the traces, the notices and the jobs_history table; and the wait for the spawned
// tasks' end.
#include "features/ext/engine/job_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "features/ext/engine/job_run_test_support.h"
#include "lib/runtime/block_on.h"

#include "service/sql/pool.h"
#include "utils/channel.h"

namespace tw::features::ext::engine {
namespace {

using testing::as;
using testing::Step;
using namespace std::chrono_literals;

// The scripted iterations, each held until the gate lets one through.
class GatedIterations final : public IterationRunner {
 public:
  // Only the gate is taken over. `inner` is held by reference, so it has to outlive every task
  // that runs through this object.
  GatedIterations(IterationRunner& inner, Receiver<int> gate)
      : inner_(inner), gate_(std::move(gate)) {}

  // Waits for one gate message per call. The received value is ignored, so a closed gate, which
  // yields nothing, also lets the iteration through.
  boost::asio::awaitable<IterationResult> run_iteration(
      const JobParams& job, std::uint64_t index, const Extension& e, std::string dir,
      std::vector<std::string>& created) override {
    (void)co_await gate_.async_receive();
    co_return co_await inner_.run_iteration(job, index, e, std::move(dir), created);
  }

 private:
  IterationRunner& inner_;
  Receiver<int> gate_;
};

class JobTask : public testing::JobRunFixture {
 protected:
  // Awaits the task body directly, so it has ended when this returns and the checks can follow at
  // once. Such a task is not among those `engine_wait_job_tasks` waits for: only
  // `engine_spawn_job_task` registers one.
  void spawn() {
    runtime::block_on(runtime_.executor(), media_file_job_task(job_run(), job_, extension_));
  }

  // Every history row as {column: text}, "NULL" for null.
  std::vector<std::map<std::string, std::string>> history() {
    // The selected columns and `names` below are matched by position. A column added to one needs
    // its name at the same place in the other, or `names[i]` reads the wrong entry or past the
    // end.
    auto r = await(pool_->fetch_all(service::sql::Query(
        "SELECT id, media_presets_override, status, error_details, extension_name, "
        "output_file_path, output_file_size_bytes FROM jobs_history ORDER BY id")));
    // An `ASSERT_` macro cannot be used in a function that returns a value. A failed query is
    // therefore noted here and gives an empty list through `value_or`.
    EXPECT_TRUE(r) << r.error().full_text();
    const char* names[] = {"id",        "override", "status",  "error",
                           "extension", "out_path", "out_size"};
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& row : r.value_or(std::vector<service::sql::Row>{})) {
      std::map<std::string, std::string> cells;
      for (std::size_t i = 0; i < row.size(); ++i) {
        const auto& v = row.at(i);
        // Null, integer and text are the kinds expected; a cell of another kind makes the final
        // `std::get` throw.
        if (std::holds_alternative<service::sql::Null>(v))
          cells[names[i]] = "NULL";
        else if (auto* n = std::get_if<std::int64_t>(&v))
          cells[names[i]] = std::to_string(*n);
        else
          cells[names[i]] = std::get<std::string>(v);
      }
      out.push_back(std::move(cells));
    }
    return out;
  }
  // The `type` of each trace event of the job, in the order `traces` gives them, so that tests can
  // compare whole sequences.
  std::vector<std::string> event_types() {
    std::vector<std::string> out;
    for (const DebugTrace& t : traces(job_.id))
      out.push_back(nlohmann::json::parse(t.event).at("type").get<std::string>());
    return out;
  }
  // For example, `final_path(0, "mp4")` ends in `final/out0.mp4`.
  std::string final_path(int i, const std::string& ext) const {
    return (files_.path() / "final" / ("out" + std::to_string(i) + "." + ext)).string();
  }
};

// The first iteration yields one output of 5000 bytes, the `low` retry three of 100, 200 and 300.
// The checks below expect the retry's outputs and its quality, so recording with the task's own
// params would fail them.
TEST_F(JobTask, ACompletedRetryIsRecordedWithTheRetrysParams) {
  store_order(R"(["original", "low"])", R"([{id: "low"}])");
  iterations_.script = {Step{Step::success, {{"mp4", 5000}}},
                        Step{Step::success, {{"mp4", 100}, {"mp4", 200}, {"mp4", 300}}}};
  spawn();

  // `std::get` throws when the job ended in another state, which fails the test here.
  const auto stored = std::get<JobCompleted>(*engine_jobs_get(engine_, job_.id));
  EXPECT_EQ(stored.stage, (JobStage{"completed", 0, 1, std::string("video-ext")}));
  const std::vector<OutputFileInfo> outputs = {
      {final_path(0, "mp4"), 100}, {final_path(1, "mp4"), 200}, {final_path(2, "mp4"), 300}};
  EXPECT_EQ(stored.shared_values, (JobSharedValues{job_.input_file_path, outputs}));
  // The duration differs from run to run, so only its presence is checked.
  EXPECT_TRUE(stored.duration_millis.has_value());

  const auto traces = events(job_.id);
  // Guards the index below: with fewer than two traces, the unsigned `size() - 2` would wrap
  // around.
  ASSERT_GE(traces.size(), 2u);
  // `record_completed` traces the new state just before `JobFinished`, so the update is the last
  // trace but one.
  const auto* updated = as<event::JobUpdated>(traces[traces.size() - 2]);
  ASSERT_TRUE(updated);
  EXPECT_EQ(std::get<JobCompleted>(updated->job), stored);
  EXPECT_EQ(*as<event::JobFinished>(traces.back()), (event::JobFinished{true, std::nullopt}));
  // `this->` is needed because the local of the same name already hides the method in its own
  // initialiser.
  const auto notices = this->notices();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back(), ExecutorEvent::JobSucceeded);

  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("status"), "success");
  EXPECT_EQ(rows[0].at("error"), "NULL");
  EXPECT_EQ(rows[0].at("override"), R"({"quality":{"type":"low"}})");
  // Three outputs still make one row, whose path and size are those of the first.
  EXPECT_EQ(rows[0].at("out_path"), final_path(0, "mp4"));
  EXPECT_EQ(rows[0].at("out_size"), "100");
}

TEST_F(JobTask, AnUnchangedCompletedStateIsNeitherTracedNorNoticedButTheJobStillFinishes) {
  iterations_.script = {Step{Step::success, {{"mp4", 100}}}};
  // Finalisation leaves the state the task is about to store.
  candidates_.finalize_hook = [this](const SuccessfulCandidate&) -> Result<void> {
    // Has the stage, input path and single 100-byte output that `record_completed` will build, so
    // `engine_jobs_update` finds nothing to change and returns false. That skips the trace and the
    // notice together.
    engine_jobs_insert(
        engine_, job_.id,
        JobCompleted{job_.id, job_.input_file_path,
                     JobStage{"completed", 0, 1, std::string("video-ext")},
                     JobSharedValues{job_.input_file_path,
                                     std::vector<OutputFileInfo>{{final_path(0, "mp4"), 100}}},
                     std::nullopt});
    // Takes the notices sent so far, so that the empty check at the end covers only what the task
    // sends after this point.
    notices();
    return {};
  };
  spawn();
  auto types = event_types();
  ASSERT_GE(types.size(), 2u);
  // This is the place where `JobUpdated` stands when the state did change.
  EXPECT_NE(types[types.size() - 2], "JobUpdated");
  EXPECT_EQ(types.back(), "JobFinished");
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(history().size(), 1u);
}

TEST_F(JobTask, AFailedJobStoresTheFailureFinishesAndWritesAnErrorRow) {
  iterations_.script = {Step{Step::failure, {{"mp4", 10}}}};
  spawn();
  const auto stored = std::get<JobError>(*engine_jobs_get(engine_, job_.id));
  EXPECT_EQ(stored.error, "stage broke");
  EXPECT_EQ(stored.stage, (JobStage{"encode", 0, 1, std::string("video-ext")}));
  EXPECT_EQ(stored.error_kind, JobErrorKind::invalid_tool_arguments);
  EXPECT_EQ(stored.relevant_stdout, std::vector<std::string>{"out line"});
  EXPECT_EQ(stored.relevant_stderr, std::vector<std::string>{"err line"});
  EXPECT_TRUE(stored.duration_millis.has_value());

  const auto traces = events(job_.id);
  EXPECT_EQ(*as<event::JobFinished>(traces.back()),
            (event::JobFinished{false, std::string("stage broke")}));
  // The failed state reaches the table through `engine_update_job_state`, which is awaited before
  // `JobFinished` is traced; hence this order.
  EXPECT_TRUE(as<event::JobUpdated>(traces[traces.size() - 2]));
  EXPECT_EQ(notices().back(), ExecutorEvent::JobFailed);

  const auto rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("status"), "error");
  EXPECT_EQ(rows[0].at("error"), "stage broke");
  // `record_failed` passes no outputs to the history, even though the script gave the failed
  // iteration a file.
  EXPECT_EQ(rows[0].at("out_path"), "NULL");
  EXPECT_EQ(rows[0].at("out_size"), "NULL");
}

TEST_F(JobTask, ARunErrorRemovesTheReplEntryAndStoresTheErrorWithTheTasksParams) {
  // Gives `record_run_error` an entry to remove, which it does before it looks at the job table.
  engine_repl_insert_job(*repl_, job_.id, ReplEntry{nullptr, job_.input_file_path, "video-ext"});
  // A stored final state gets its duration where it stands; only the error state is traced.
  engine_jobs_insert(engine_, job_.id,
                     JobCompleted{job_.id, job_.input_file_path, JobStage{"completed", 0, 1, {}},
                                  std::nullopt, std::nullopt});
  platform::shell::PathResolverRoots roots;  // no data home: the run fails before an iteration
  context().resolver = platform::shell::PathResolver(roots);
  spawn();

  EXPECT_EQ(*repl_->engine_repl_list_job_ids(), std::vector<std::string>{});
  const auto stored = std::get<JobError>(*engine_jobs_get(engine_, job_.id));
  EXPECT_EQ(stored.input_file_path, job_.input_file_path);
  // `record_run_error` passes no stage, and the stored state then carries this id in its place.
  EXPECT_EQ(stored.stage.id, "ext-engine-error-without-stage");
  // The outermost context comes first and the causes follow, numbered from 0. The folder name
  // joins the job's id, `j1`, and the iteration's index, 0.
  EXPECT_EQ(stored.error,
            "cli-ext-new-tmp-dir\n\nCaused by:\n    0: resolve-path-error "
            "path=temporary-jsext/j1-iteration-0\n    1: unknown path: no XDG_DATA_HOME or HOME");
  EXPECT_TRUE(stored.duration_millis.has_value());
  // The whole list is compared because a run error, unlike a failed job, is closed without
  // `JobFinished`; it also gets no history row.
  EXPECT_EQ(event_types(), (std::vector<std::string>{"JobStarted", "JobError", "JobUpdated"}));
  EXPECT_EQ(traces(job_.id)[1].extension_name, std::optional<std::string>("video-ext"));
  EXPECT_TRUE(history().empty());
}

TEST_F(JobTask, ARunErrorOfAJobNoLongerInTheTableRecordsNothing) {
  store_order(R"(["original", "low"])", R"([{id: "low"}])");
  engine_repl_insert_job(*repl_, job_.id, ReplEntry{nullptr, job_.input_file_path, "video-ext"});
  iterations_.script = {Step{Step::success, {{"mp4", 100}}}};
  // The job leaves the table while its run is under way, and the failure returned here then makes
  // that run end in an error. `record_run_error` finds the run gone and returns before any trace
  // or row.
  candidates_.finalize_hook = [this](const SuccessfulCandidate&) -> Result<void> {
    engine_jobs_update_remove(job_.id);
    // Inserted again after the removal, so that the empty list below can only come from the task's
    // own clean-up.
    engine_repl_insert_job(*repl_, job_.id, ReplEntry{nullptr, job_.input_file_path, "x"});
    return fail("finalize-output-file-candidate");
  };
  spawn();
  EXPECT_EQ(*repl_->engine_repl_list_job_ids(), std::vector<std::string>{});
  EXPECT_FALSE(engine_jobs_get(engine_, job_.id));
  // What was traced before finalisation is not at issue, so the closing events are counted instead
  // of comparing the whole list.
  auto types = event_types();
  EXPECT_EQ(std::count(types.begin(), types.end(), "JobError"), 0);
  EXPECT_EQ(std::count(types.begin(), types.end(), "JobFinished"), 0);
  EXPECT_TRUE(history().empty());
}

TEST_F(JobTask, ACancelledJobRecordsNothing) {
  iterations_.script = {Step{Step::cancel, {{"mp4", 10}}, /*removes_job=*/true}};
  spawn();
  EXPECT_FALSE(engine_jobs_get(engine_, job_.id));
  // `JobStarted` is traced before the iteration is cancelled. Nothing follows it, as the outcome
  // is neither completed nor failed.
  EXPECT_EQ(event_types(), std::vector<std::string>{"JobStarted"});
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(history().empty());
}

// Whatever the outcome, the job's own iteration folders and stage lines go with it and no other
// job's do.
TEST_F(JobTask, EveryOutcomeRemovesTheJobsIterationFoldersAndStageLinesAndNoOthers) {
  const std::filesystem::path base =
      dir_.path() / "data" / "com.tarnwhistle" / "intermediate-output";
  for (Step::Kind kind : {Step::success, Step::failure, Step::cancel}) {
    // With the id `j1`, the folders of iterations 0 and 1 must go while `j10-iteration-0` stays: a
    // match on the bare id as a prefix would delete another job's folder.
    for (const std::string& name : {job_.id + "-iteration-0", job_.id + "-iteration-1",
                                    job_.id + "0-iteration-0", std::string("other-iteration-0")}) {
      std::filesystem::create_directories(base / name);
      // A file inside makes the folder non-empty, so removing it has to take its contents too.
      std::ofstream(base / name / ".tarnwhistle-tmp-left.mp4") << "x";
    }
    engine_stage_output_append(engine_, job_.id, "encode",
                               jsbridge::ProcessOutput(jsbridge::ProcessStdout{"frame=1"}));
    engine_stage_output_append(engine_, job_.id + "0", "encode",
                               jsbridge::ProcessOutput(jsbridge::ProcessStderr{"kept"}));
    iterations_.script = {Step{kind, {{"mp4", 10}}, /*removes_job=*/kind == Step::cancel}};
    spawn();
    const auto lines_of = engine_.output_files_stages->with([&](auto& table) {
      std::vector<std::string> ids;
      for (const auto& [id, stages] : table)
        ids.push_back(id);
      return ids;
    });
    // The printed number tells which of the three outcomes failed.
    EXPECT_EQ(lines_of, std::vector<std::string>{job_.id + "0"}) << static_cast<int>(kind);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(base))
      left.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{job_.id + "0-iteration-0", "other-iteration-0"}));
    // The round left the job finished or removed; the next one needs it in the table again.
    engine_jobs_insert(engine_, job_.id, JobPending{job_.id, job_.input_file_path});
  }
}

// What the program's exit relies on: the wait lasts while a spawned task runs and ends once the
// task has, the cancelled job's run folder removed by then.
TEST_F(JobTask, AWaitForTheSpawnedTasksLastsUntilTheCancelledJobsTaskHasCleanedUp) {
  iterations_.script = {Step{Step::cancel, {{"mp4", 10}}, /*removes_job=*/true}};
  auto [open, gate] = make_channel<int>(1);
  GatedIterations gated(iterations_, std::move(gate));
  // Spawned for real, since the wait sees only registered tasks. `JobRun` refers to `gated`, which
  // must therefore live until the task has ended.
  engine_spawn_job_task(JobRun{context(), media_files_, gated, candidates_}, job_, extension_);
  // The task is held at the gate, so its token stays alive and the 50 ms run out.
  EXPECT_FALSE(runtime::block_on(runtime_.executor(), engine_wait_job_tasks(50ms)));
  // One message lets exactly one iteration through, and the channel has room for it even if the
  // task is not yet receiving.
  open.try_send(1);
  EXPECT_TRUE(runtime::block_on(runtime_.executor(), engine_wait_job_tasks(30s)));
  ASSERT_EQ(iterations_.seen.size(), 1u);
  // Shows that the folder was there during the iteration, so its absence below means it was
  // removed, not that it was never made.
  EXPECT_TRUE(iterations_.seen[0].temp_dir_existed);
  EXPECT_FALSE(std::filesystem::exists(temp_dir(0)));
  EXPECT_FALSE(engine_jobs_get(engine_, job_.id));
  // Nothing left running: the next wait ends at once, long before its limit.
  const auto before = std::chrono::steady_clock::now();
  // With no task to hold a token, the waiter drops the only one itself and its channel closes at
  // once.
  EXPECT_TRUE(runtime::block_on(runtime_.executor(), engine_wait_job_tasks(30s)));
  // 10 s leaves room for a slow machine yet stays well under the 30 s limit, so a wait that ran to
  // its limit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

}  // namespace
}  // namespace tw::features::ext::engine
