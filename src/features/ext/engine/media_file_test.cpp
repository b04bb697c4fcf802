#include "features/ext/engine/media_file.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "features/ext/engine/fakes_test_support.h"
#include "features/ext/engine/instance_test_support.h"
#include "features/ext/engine/observer.h"
#include "lib/runtime/block_on.h"
#include "support/test_paths.h"

namespace tw::features::ext::engine {
namespace {

namespace fs = std::filesystem;
using service::osexec::ExecutorExit;
using service::osexec::ExecutorOutput;
using service::osexec::ExecutorStdout;
using service::osexec::StartedCommand;
using testing::as;

// Runs the fake tool with the arguments the job's presets give each stage, reads "progress=N"
// lines, and fails or throws on the lines and exits the presets name.
std::string extension_code() {
  return zodovud::js::testing::with_metadata(R"(
  prepareExecutables() {
    return {tool: {absolutePath: ")" + tw::testing::test_tool_path() +
                                             R"(", healthcheck: {args: [], exitCode: 0}}};
  },
  prepareStages(c) {
    const p = c.params.presets;
    return {stages: p.stages, files: p.files || {}};
  },
  makeStageArgs(c) { return c.params.presets.args[c.stage.id] || []; },
  onNewLine(c) {
    const p = c.params.presets, line = c.output.line;
    if (p.throwOnLine === line) throw new Error("line hook broke");
    if (p.failOnLine === line) return {type: "error", error: "bad line " + line};
    const m = /^progress=(.*)$/.exec(line);
    if (m) return {type: "progress", percentage: Number(m[1])};
    return {type: "skip"};
  },
  onExit(c) {
    if (c.params.presets.throwOnExit) throw new Error("exit hook broke");
    if (c.output.type === "code" && c.output.code === 0) return {type: "complete"};
    return {type: "error", error: "tool failed " + JSON.stringify(c.output)};
  },)");
}

nlohmann::json one_stage(std::vector<std::string> args) {
  return {{"stages", {{{"id", "s0"}, {"executableId", "tool"}}}}, {"args", {{"s0", args}}}};
}

std::string event_type(const DebugTrace& trace) {
  return nlohmann::json::parse(trace.event).at("type").get<std::string>();
}

class Iteration : public testing::InstanceFixture {
 protected:
  void SetUp() override {
    InstanceFixture::SetUp();
    input_ = (dir_.path() / "in.mp4").string();
    std::ofstream(input_) << "input!!";
    temp_dir_ = (dir_.path() / "temporary-jsext" / "job-1-iteration-0").string();
    fs::create_directories(temp_dir_);
    job_.id = "job-1";
    job_.input_file_path = input_;
    job_.files_params = {input_, "mp4", 7, dir_.path().string(), "in"};
    job_.presets_global = one_stage({"out:progress=50\\n", "exit:0"});
    job_.presets_override = nullptr;
    job_.media_type = common::MediaType::video;
    engine_jobs_insert(engine_, job_.id, JobPending{job_.id, job_.input_file_path});

    candidates_.intermediate_root = dir_.path() / "intermediate-output";
    // "{output directory}/{quality}-{name}", or the path a test fixes.
    candidates_.final_dir = dir_.path() / "out";
    // A test's own start, else the real one.
    auto start = [this](const boost::asio::any_io_executor& executor, std::string program,
                        std::vector<std::string> args) -> Result<StartedCommand> {
      if (start_command_) return start_command_(std::move(program), std::move(args));
      return service::osexec::executor_start_command(executor, std::move(program), std::move(args));
    };
    iteration_.emplace(context(), media_files_, candidates_,
                       std::make_shared<filemeta::Exiv2ImageMetadata>(), std::move(start));
  }
  // Whether the job's input goes to the trash, as the selected preset says.
  void set_to_trash(bool to_trash) {
    media_files_.preset.input_file_behaviour =
        to_trash ? common::InputFileBehaviourParams(common::InputFileBehaviourParams::MoveToTrash{})
                 : common::InputFileBehaviourParams(common::InputFileBehaviourParams::Keep{});
  }
  void TearDown() override {
    open_forwarder_gate();
    settle();
    InstanceFixture::TearDown();
  }

  Result<IterationOutcome> run(std::uint64_t index = 0) {
    return await(iteration_->run_iteration(job_, index, extension_, temp_dir_, candidate_paths_));
  }
  // The iteration runs to its end on a thread of its own, so that the test can act meanwhile.
  std::future<Result<IterationOutcome>> start(std::uint64_t index = 0) {
    return std::async(std::launch::async, [this, index] {
      return runtime::block_on(
          callers_.get_executor(),
          iteration_->run_iteration(job_, index, extension_, temp_dir_, candidate_paths_));
    });
  }

  // Holds the instance's forwarding tasks before their next write until opened.
  void close_forwarder_gate() {
    {
      std::lock_guard lock(gate_mutex_);
      gate_closed_ = true;
    }
    context().forwarders = forwarders_.get_executor();
    context().engine.database.get_pool = [this, pool = pool_]() {
      if (forwarders_.get_executor().running_in_this_thread()) {
        std::unique_lock lock(gate_mutex_);
        gate_opened_.wait(lock, [this] { return !gate_closed_; });
      }
      return Result<std::shared_ptr<service::sql::Pool>>(pool);
    };
  }
  void open_forwarder_gate() {
    {
      std::lock_guard lock(gate_mutex_);
      gate_closed_ = false;
    }
    gate_opened_.notify_all();
  }
  // Drops the job's live instance so that its forwarders write what they hold and end.
  void settle() {
    engine_repl_remove_job(*repl_, job_.id);
    ASSERT_TRUE(forwarders_settle_at(0));
  }
  // The job's event types in written order, the hook calls left out.
  std::vector<std::string> types() {
    std::vector<std::string> out;
    for (const DebugTrace& t : traces(job_.id)) {
      const std::string type = event_type(t);
      if (type != "ExtensionJsMethodInvoked") out.push_back(type);
    }
    return out;
  }
  std::vector<std::string> hook_calls() {
    std::vector<std::string> out;
    for (const InnerEvent& e : events(job_.id))
      if (const auto* call = as<event::ExtensionJsMethodInvoked>(e)) out.push_back(call->method);
    return out;
  }
  template <class E>
  std::vector<E> events_of() {
    std::vector<E> out;
    for (const InnerEvent& e : events(job_.id))
      if (const auto* x = as<E>(e)) out.push_back(*x);
    return out;
  }
  static bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  std::optional<std::vector<std::string>> predicted() {
    return engine_.output_files_predicted->with(
        [&](auto& table) -> std::optional<std::vector<std::string>> {
          auto it = table.find(job_.id);
          if (it == table.end()) return std::nullopt;
          return it->second;
        });
  }
  bool has_process() {
    return engine_.processes->with([&](auto& table) { return table.contains(job_.id); });
  }
  void remove_job() {
    engine_.jobs->with([&](auto& jobs) { jobs.erase(job_.id); });
  }
  IterationFailure failure_of(Result<IterationOutcome>& outcome) {
    EXPECT_TRUE(outcome) << outcome.error().debug_text();
    if (!outcome) return {};
    auto* failure = std::get_if<IterationFailure>(&*outcome);
    EXPECT_NE(failure, nullptr);
    return failure ? *failure : IterationFailure{};
  }
  SuccessfulCandidate& success_of(Result<IterationOutcome>& outcome) {
    static SuccessfulCandidate none;
    EXPECT_TRUE(outcome) << outcome.error().debug_text();
    if (!outcome) return none;
    auto* success = std::get_if<IterationSuccess>(&*outcome);
    EXPECT_NE(success, nullptr) << (std::holds_alternative<IterationFailure>(*outcome)
                                        ? std::get<IterationFailure>(*outcome).error
                                        : "cancelled");
    return success ? *success->candidate : none;
  }
  JobStage stage(const std::string& id, std::uint64_t index, std::uint64_t total = 1) {
    return JobStage{id, index, total, "video"};
  }

  std::string input_;
  std::string temp_dir_;
  JobParams job_;
  Extension extension_{.name = "video", .code_js = extension_code()};
  testing::FakeMediaFiles media_files_;
  testing::FakeCandidateFiles candidates_;
  std::function<Result<StartedCommand>(std::string, std::vector<std::string>)> start_command_;
  std::optional<MediaFileIteration> iteration_;
  std::vector<std::string> candidate_paths_;
  boost::asio::thread_pool forwarders_{2};
  std::mutex gate_mutex_;
  std::condition_variable gate_opened_;
  bool gate_closed_ = false;
};

TEST_F(Iteration, WithoutDeclaredOutputsItSucceedsWithNothingPredictedAndSizeZero) {
  auto outcome = run();
  SuccessfulCandidate& candidate = success_of(outcome);
  EXPECT_TRUE(candidate.outputs.empty());
  EXPECT_EQ(candidate.output_size, 0u);
  EXPECT_EQ(candidate.input_size, 7u);
  EXPECT_EQ(candidate.quality, "original");
  EXPECT_EQ(candidate.iteration_number, 1u);
  EXPECT_TRUE(candidate.candidate_paths.empty());
  EXPECT_EQ(predicted(), std::vector<std::string>{});
  EXPECT_EQ(execution_presets_get(engine_, "job-1"),
            (ExecutionPresets{job_effective_presets(job_), 1}));
  EXPECT_EQ(candidates_.run_names, std::vector<std::string>{"job-1-iteration-0"});

  settle();
  EXPECT_EQ(types(), (std::vector<std::string>{
                         "ExtensionTemporaryDirectoryCreated", "ExtensionOutputFilesPrepared",
                         "ExtensionStageStarted", "JobUpdated", "ExtensionStageExecutablePrepared",
                         "ExtensionStageProcessStdoutLine",
                         "ExtensionStageProcessStdoutLineHandlingResult", "JobUpdated",
                         "ExtensionStageProcessExit", "ExtensionStageProcessExitHandlingResult",
                         "JobUpdated", "ExtensionStageFinished"}));
  const auto prepared = events_of<event::ExtensionStageExecutablePrepared>();
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(prepared[0].execution_info,
            (ExecutionInfo{"tool",
                           tw::testing::test_tool_path(),
                           {"out:progress=50\\n", "exit:0"},
                           tw::testing::test_tool_path() + " out:progress=50\\n exit:0"}));
  EXPECT_EQ(events_of<event::ExtensionOutputFilesPrepared>()[0].files,
            (OutputFilesMap{{"input", input_}}));
  EXPECT_EQ(hook_calls(), (std::vector<std::string>{"prepareExecutables", "prepareStages",
                                                    "makeStageArgs", "onNewLine", "onExit"}));
}

TEST_F(Iteration, AnOutputOnTheInputFailsBeforeAnyProcessUnlessTheInputGoesToTheTrash) {
  // Another spelling of the input: only the canonical paths are equal.
  const std::string link = (dir_.path() / "link.mp4").string();
  fs::create_symlink(input_, link);
  candidates_.fixed_final_path = link;
  job_.presets_global["files"] = {{"video", {{"type", "output"}, {"nameWithExtension", "o.mp4"}}}};

  auto refused = run();
  EXPECT_EQ(
      failure_of(refused),
      (IterationFailure{"output-file-is-input-file input_path=" + input_ + " output_path=" + link,
                        stage("output_path_preflight", 0, 1),
                        {},
                        {},
                        0,
                        JobErrorKind::output_would_replace_input}));
  EXPECT_TRUE(candidates_.run_names.empty());
  EXPECT_TRUE(candidate_paths_.empty());
  EXPECT_EQ(predicted(), std::nullopt);
  settle();
  EXPECT_EQ(types(), std::vector<std::string>{"ExtensionTemporaryDirectoryCreated"});

  set_to_trash(true);
  auto accepted = run();
  SuccessfulCandidate& candidate = success_of(accepted);
  ASSERT_EQ(candidate.outputs.size(), 1u);
  EXPECT_EQ(candidate.outputs[0].final_path, link);
  EXPECT_EQ(predicted(), std::vector<std::string>{link});
}

TEST_F(Iteration, TwoStagesRunInOrderAndEachStartsIndeterminate) {
  job_.presets_global = {
      {"stages",
       {{{"id", "s0"}, {"executableId", "tool"}}, {{"id", "s1"}, {"executableId", "tool"}}}},
      {"args",
       {{"s0", {"out:progress=50\\n", "exit:0"}}, {"s1", {"out:progress=25\\n", "exit:0"}}}}};
  auto outcome = run();
  success_of(outcome);

  std::vector<JobRunning> states;
  for (const auto& updated : events_of<event::JobUpdated>())
    if (const auto* running = std::get_if<JobRunning>(&updated.job)) states.push_back(*running);
  auto running = [&](const JobStage& s, JobProgress p) {
    return JobRunning{"job-1", input_, std::move(p), s};
  };
  const JobStage s0 = stage("s0", 0, 2), s1 = stage("s1", 1, 2);
  EXPECT_EQ(
      states,
      (std::vector<JobRunning>{
          running(s0, JobProgressIndeterminate{}), running(s0, JobProgressDeterminate{50}),
          running(s0, JobProgressDeterminate{100}), running(s1, JobProgressIndeterminate{}),
          running(s1, JobProgressDeterminate{25}), running(s1, JobProgressDeterminate{100})}));
  const auto finished = events_of<event::ExtensionStageFinished>();
  EXPECT_EQ(finished, (std::vector<event::ExtensionStageFinished>{{s0, true, std::nullopt},
                                                                  {s1, true, std::nullopt}}));
  EXPECT_FALSE(has_process());
}

TEST_F(Iteration, AJobGoneBeforeItsStageIsCancelledWithoutStartingIt) {
  remove_job();
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();
  EXPECT_TRUE(std::holds_alternative<IterationCancelled>(*outcome));
  settle();
  EXPECT_EQ(types(), (std::vector<std::string>{"ExtensionTemporaryDirectoryCreated",
                                               "ExtensionOutputFilesPrepared"}));
}

TEST_F(Iteration, AJobGoneWhileItsArgumentsAreMadeIsCancelledWithoutAProcess) {
  // The trace forwarder is held at its first write, so the job's third hook call (makeStageArgs)
  // cannot hand over its record and waits; the job is removed meanwhile.
  close_forwarder_gate();
  int starts = 0;
  start_command_ = [&](std::string, std::vector<std::string>) -> Result<StartedCommand> {
    ++starts;
    return fail("not to be started");
  };

  auto outcome = start();
  ASSERT_TRUE(eventually([&] {
    auto job = engine_jobs_get(engine_, "job-1");
    return job && std::holds_alternative<JobRunning>(*job);
  }));
  await(engine_remove_job(CancelJobReason{"cancel_busy_job", std::nullopt, {}}, engine_, runtime_,
                          "job-1", input_, false));
  open_forwarder_gate();
  auto result = outcome.get();
  ASSERT_TRUE(result) << result.error().debug_text();
  EXPECT_TRUE(std::holds_alternative<IterationCancelled>(*result));
  EXPECT_EQ(starts, 0);
  settle();
  const auto t = types();
  EXPECT_EQ(std::count(t.begin(), t.end(), "ExtensionStageExecutablePrepared"), 1);
  EXPECT_EQ(std::count(t.begin(), t.end(), "ExtensionStageProcessExit"), 0);
}

TEST_F(Iteration, AJobGoneRightAfterItsProcessStartedIsUnregisteredAndKilled) {
  std::optional<Receiver<ExecutorOutput>> real_output;
  std::optional<Sender<ExecutorOutput>> unused_sender;
  start_command_ = [&](std::string program,
                       std::vector<std::string> args) -> Result<StartedCommand> {
    auto started = service::osexec::executor_start_command(callers_.get_executor(),
                                                           std::move(program), std::move(args));
    if (!started) return started;
    remove_job();
    real_output = std::move(started->output);
    auto [tx, rx] = make_unbounded_channel<ExecutorOutput>();
    unused_sender = std::move(tx);
    return StartedCommand{started->kill, std::move(rx)};
  };
  job_.presets_global = one_stage({"sleep:30000"});
  auto outcome = run();
  ASSERT_TRUE(outcome) << outcome.error().debug_text();
  EXPECT_TRUE(std::holds_alternative<IterationCancelled>(*outcome));
  EXPECT_FALSE(has_process());
  ASSERT_TRUE(real_output);
  std::optional<ExecutorExit> exit;
  while (auto item = real_output->receive())
    if (auto* e = std::get_if<ExecutorExit>(&*item)) exit = *e;
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->killed);
}

TEST_F(Iteration, ALineErrorKillsTheProcessAndLaterLinesAreOnlyRecorded) {
  job_.presets_global = one_stage({"out:L0\\nL1\\nL2\\nL3\\nL4\\nL5\\n", "sleep:30000", "exit:0"});
  job_.presets_global["failOnLine"] = "L2";
  auto outcome = run();
  const std::vector<std::string> all = {"L0", "L1", "L2", "L3", "L4", "L5"};
  EXPECT_EQ(failure_of(outcome),
            (IterationFailure{"bad line L2", stage("s0", 0), all, {}, 0, std::nullopt}));

  settle();
  std::vector<std::string> recorded, judged;
  for (const auto& e : events_of<event::ExtensionStageProcessStdoutLine>())
    recorded.push_back(e.line);
  for (const auto& e : events_of<event::ExtensionStageProcessStdoutLineHandlingResult>())
    judged.push_back(e.line);
  EXPECT_EQ(recorded, all);
  EXPECT_EQ(judged, (std::vector<std::string>{"L0", "L1", "L2"}));
  // The tool would have slept and exited 0; the kill ended it.
  const auto exits = events_of<event::ExtensionStageProcessExit>();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].output, service::osexec::ExitOutput(service::osexec::ExitCode{1}));
  EXPECT_TRUE(events_of<event::ExtensionStageProcessExitHandlingResult>().empty());
  const auto calls = hook_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "onExit"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "onNewLine"), 3);
  EXPECT_EQ(events_of<event::ExtensionStageFinished>(),
            (std::vector<event::ExtensionStageFinished>{{stage("s0", 0), false, "bad line L2"}}));
  const auto stored = engine_.output_files_stages->with([](auto& t) { return t["job-1"]["s0"]; });
  EXPECT_EQ(stored.size(), all.size());
}

TEST_F(Iteration, FailingHookCallsBecomeTheStageErrorUnderTheHooksContext) {
  struct Row {
    nlohmann::json presets;
    std::string prefix;
  };
  std::vector<Row> rows = {{one_stage({"out:L0\\n", "exit:0"}), "ext-engine-stderr video"},
                           {one_stage({"exit:0"}), "ext-engine-exit video"}};
  rows[0].presets["throwOnLine"] = "L0";
  rows[1].presets["throwOnExit"] = true;
  for (const Row& row : rows) {
    job_.presets_global = row.presets;
    auto outcome = run();
    const IterationFailure failure = failure_of(outcome);
    EXPECT_TRUE(failure.error.starts_with(row.prefix + "\n\nCaused by:\n    ")) << failure.error;
    EXPECT_NE(failure.error.find("broke"), std::string::npos) << failure.error;
    EXPECT_EQ(failure.stage, stage("s0", 0));
  }
}

TEST_F(Iteration, AnUnknownExecutableIdEndsWithAnErrorAndNoFinishedStage) {
  job_.presets_global = {{"stages", {{{"id", "s0"}, {"executableId", "missing"}}}},
                         {"args", nlohmann::json::object()}};
  int starts = 0;
  start_command_ = [&](std::string, std::vector<std::string>) -> Result<StartedCommand> {
    ++starts;
    return fail("not to be started");
  };
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().debug_text(), "executable-id-not-found missing");
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(engine_jobs_get(engine_, "job-1"),
            Job(JobRunning{"job-1", input_, JobProgressIndeterminate{}, stage("s0", 0)}));
  settle();
  const auto t = types();
  EXPECT_EQ(std::count(t.begin(), t.end(), "ExtensionStageStarted"), 1);
  EXPECT_EQ(std::count(t.begin(), t.end(), "ExtensionStageFinished"), 0);
}

TEST_F(Iteration, ACancelWhileTheProcessRunsFailsTheStageAsKilledByUser) {
  job_.presets_global = one_stage({"out:started\\nwaiting\\n", "sleep:30000", "exit:0"});
  auto outcome = start();
  // The first line is watched (the last one of a read waits for the next): the process is
  // registered and past the last presence check.
  ASSERT_TRUE(eventually([&] {
    return engine_.output_files_stages->with([](auto& t) { return t.contains("job-1"); });
  }));
  await(engine_remove_job(CancelJobReason{"cancel_busy_job", std::nullopt, {}}, engine_, runtime_,
                          "job-1", input_, false));
  auto result = outcome.get();
  const IterationFailure failure = failure_of(result);
  EXPECT_EQ(failure.error, "killed_by_user");
  EXPECT_EQ(failure.stage, stage("s0", 0));
  EXPECT_FALSE(has_process());
}

TEST_F(Iteration, AFrameRateComplaintOnStderrIsClassified) {
  job_.presets_global =
      one_stage({"err:[libx264] Error setting option fps to value 0.\\n", "exit:1"});
  auto outcome = run();
  EXPECT_EQ(failure_of(outcome),
            (IterationFailure{R"(tool failed {"type":"code","code":1})",
                              stage("s0", 0),
                              {},
                              {"[libx264] Error setting option fps to value 0."},
                              0,
                              JobErrorKind::invalid_frame_rate}));
}

TEST_F(Iteration, AnOutputWithoutExitFailsAndAnExitErrorStillReachesOnExit) {
  struct Row {
    std::vector<ExecutorOutput> items;
    std::string error;
    std::size_t exit_events;
  };
  const std::vector<Row> rows = {
      {{ExecutorStdout{"progress=10"}}, "process-exit-status-unknown", 0},
      {{ExecutorExit{service::osexec::ExitError{"pidfd wait failed"}, false}},
       R"(tool failed {"type":"error","error":"pidfd wait failed"})",
       1},
  };
  std::optional<Receiver<service::osexec::KillRequest>> kills;
  const Row* current = nullptr;
  start_command_ = [&](std::string, std::vector<std::string>) -> Result<StartedCommand> {
    auto [out_tx, out_rx] = make_unbounded_channel<ExecutorOutput>();
    for (const ExecutorOutput& item : current->items)
      out_tx.send(item);
    auto [kill_tx, kill_rx] = make_channel<service::osexec::KillRequest>(1);
    kills = std::move(kill_rx);
    return StartedCommand{std::move(kill_tx), std::move(out_rx)};
  };
  for (const Row& row : rows) {
    current = &row;
    auto outcome = run();
    EXPECT_EQ(failure_of(outcome).error, row.error);
  }
  settle();
  EXPECT_EQ(events_of<event::ExtensionStageProcessExit>().size(), 1u);
  EXPECT_EQ(events_of<event::ExtensionStageProcessExitHandlingResult>().size(), 1u);
}

TEST_F(Iteration, ASecondIterationReplacesWhatTheFirstLeftInTheEngine) {
  job_.presets_global["files"] = {{"video", {{"type", "output"}, {"nameWithExtension", "o.mp4"}}}};
  auto first = run(0);
  success_of(first);
  const auto first_entry = repl_->engine_repl_get_job_entry("job-1");
  ASSERT_TRUE(first_entry && *first_entry);
  EXPECT_EQ(predicted(),
            std::vector<std::string>{(dir_.path() / "out" / "original-o.mp4").string()});

  job_.presets_override = {{"quality", {{"type", "low"}}}};
  auto second = run(1);
  SuccessfulCandidate& candidate = success_of(second);
  EXPECT_EQ(execution_presets_get(engine_, "job-1"),
            (ExecutionPresets{job_effective_presets(job_), 2}));
  const auto second_entry = repl_->engine_repl_get_job_entry("job-1");
  ASSERT_TRUE(second_entry && *second_entry);
  EXPECT_NE((*second_entry)->instance, (*first_entry)->instance);
  EXPECT_EQ(repl_->engine_repl_list_job_ids(), std::vector<std::string>{"job-1"});
  const std::string final_path = (dir_.path() / "out" / "low-o.mp4").string();
  EXPECT_EQ(predicted(), std::vector<std::string>{final_path});
  EXPECT_EQ(candidates_.run_names,
            (std::vector<std::string>{"job-1-iteration-0", "job-1-iteration-1"}));

  const std::string intermediate = (dir_.path() / "intermediate-output" / "job-1-iteration-1" /
                                    ".tarnwhistle-tmp-job-1-iteration-1.o.mp4")
                                       .string();
  EXPECT_EQ(candidate_paths_, std::vector<std::string>{intermediate});
  EXPECT_EQ(candidate.candidate_paths, candidate_paths_);
  EXPECT_EQ(candidate.outputs, (std::vector<CandidateOutput>{{intermediate, final_path, 5}}));
  EXPECT_EQ(candidate.output_size, 5u);
  EXPECT_EQ(candidate.quality, "low");
  EXPECT_EQ(candidate.iteration_index, 1u);
  EXPECT_EQ(candidate.iteration_number, 2u);
}

}  // namespace
}  // namespace tw::features::ext::engine
