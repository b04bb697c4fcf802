#include "features/ext/engine/job_task.h"

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/jobs_history.h"
#include "features/ext/engine/js_extension.h"
#include "features/ext/engine/known_errors.h"
#include "lib/runtime/ends_within.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "utils/channel.h"
#include "utils/exception_text.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tw::features::ext::engine {
namespace {

inline constexpr std::string_view kCompletedStageId = "completed";
// Each iteration's instance is released when the iteration ends, and its forwarders then only
// hand over what is queued: a wait this long means something else holds an instance.
inline constexpr std::chrono::seconds kForwardersLimit{5};

boost::asio::awaitable<void> trace(const Engine& engine, const JobParams& job,
                                   const Extension& extension, const InnerEvent& event) {
  std::vector<Result<DebugTrace>> batch;
  batch.push_back(debug_trace_new(job.input_file_path, job.id, extension.name, event));
  co_await debug_trace_insert(engine.database, batch);
}

bool removed(const JobParams& job) {
  return job.removed && job.removed->load();
}

boost::asio::awaitable<void> record_completed(const JobRun& run, const std::string& id,
                                              FinalizedCandidate done) {
  const Engine& engine = run.context.engine;
  engine_jobs_durations_mark_finished(engine, id);
  const auto duration = engine_jobs_duration_millis(engine, id);
  const JobParams& p = done.job;
  Job completed = JobCompleted{id, p.input_file_path,
                               JobStage{std::string(kCompletedStageId), 0, 1, done.extension.name},
                               JobSharedValues{p.input_file_path, done.output_files}, duration};
  // A removed job's state has no row left to go to: a row under the id is its restart's.
  if (!removed(p) && engine_jobs_update(engine, id, completed)) {
    {
      const InnerEvent e = event::JobUpdated{std::move(completed)};
      co_await trace(engine, p, done.extension, e);
    }
    // The notice does not wait for the commit: the trace is handed over in its order, and every
    // reader of the traces waits for the writer first. Waiting here held the job's place empty
    // for a commit at every job's end, since the next queued file starts on this notice.
    engine_notify(engine.notifier, ExecutorEvent::JobSucceeded);
  }
  {
    const InnerEvent e = event::JobFinished{true, std::nullopt};
    co_await trace(engine, p, done.extension, e);
  }
  // The history row queues behind every trace of the job.
  std::optional<std::vector<OutputFileInfo>> outputs = std::move(done.output_files);
  std::string status(kJobHistoryStatusSuccess);
  std::optional<std::string> no_details;
  const JobsHistoryWriter history = jobs_history_writer(engine);
  co_await jobs_history_upsert(history, p, done.extension, std::move(outputs), std::move(status),
                               std::move(no_details));
}

boost::asio::awaitable<void> record_failed(const JobRun& run, const std::string& id,
                                           JobRunFailed failed) {
  const Engine& engine = run.context.engine;
  engine_jobs_durations_mark_finished(engine, id);
  const auto duration = engine_jobs_duration_millis(engine, id);
  const JobParams& p = failed.job;
  IterationFailure& f = failed.failure;
  Job error = JobError{id,      p.input_file_path, f.error,           f.error_kind,
                       f.stage, f.relevant_stdout, f.relevant_stderr, duration};
  if (!removed(p)) co_await engine_update_job_state(std::move(error), engine, id, false);
  {
    const InnerEvent e = event::JobFinished{false, f.error};
    co_await trace(engine, p, failed.extension, e);
  }
  // The history row queues behind every trace of the job.
  std::optional<std::vector<OutputFileInfo>> no_outputs;
  std::string status(kJobHistoryStatusError);
  std::optional<std::string> details = f.error;
  const JobsHistoryWriter history = jobs_history_writer(engine);
  co_await jobs_history_upsert(history, p, failed.extension, std::move(no_outputs),
                               std::move(status), std::move(details));
}

boost::asio::awaitable<void> record_run_error(const JobRun& run, const JobParams& job,
                                              const Extension& extension, Error error) {
  const Engine& engine = run.context.engine;
  engine_repl_remove_job(run.context.repl, job.id);
  if (!engine_jobs_contains_run(engine, job)) co_return;
  engine_jobs_durations_mark_finished(engine, job.id);
  const auto duration = engine_jobs_duration_millis(engine, job.id);
  // The closing state's duration, changed where it stands: no trace and no notice for it.
  engine.jobs->with([&](std::map<std::string, Job>& jobs) {
    auto it = jobs.find(job.id);
    if (it == jobs.end()) return;
    if (auto* completed = std::get_if<JobCompleted>(&it->second))
      completed->duration_millis = duration;
    else if (auto* failed = std::get_if<JobError>(&it->second))
      failed->duration_millis = duration;
  });
  std::string input_file_path = job.input_file_path;
  std::optional<std::string> extension_name = extension.name;
  std::optional<JobStage> no_stage;
  std::string id = job.id;
  std::optional<Error> cause = std::move(error);
  co_await engine_job_error_without_stage(std::move(input_file_path), std::move(extension_name),
                                          std::move(no_stage), engine, std::move(id),
                                          std::move(cause));
}

// A job's place in the line of tasks of its id, from its start to its end. A restarted file's
// job has the id of the one it replaces, and with it the run folders, candidate names,
// intermediate folders, REPL entry and forwarders entry that the cancelled task removes on its
// way out: the new task runs only once the one before it has ended.
class JobTaskPlace {
 public:
  JobTaskPlace(const Engine& engine, const std::string& id) : engine_(engine), id_(id) {
    static std::atomic<std::uint64_t> serials{0};
    serial_ = serials.fetch_add(1) + 1;
    auto [done, ended] = make_channel<JobTaskDone>(1);
    done_ = std::move(done);
    removed_ = std::make_shared<std::atomic<bool>>(false);
    if (!engine_.tasks) return;
    JobTaskTurn turn{serial_, removed_, std::move(ended)};
    engine_.tasks->with([&](auto& tasks) {
      auto it = tasks.find(id_);
      if (it == tasks.end()) {
        tasks.emplace(id_, std::move(turn));
        return;
      }
      previous_ = std::move(it->second.ended);
      it->second = std::move(turn);
    });
  }
  JobTaskPlace(const JobTaskPlace&) = delete;
  JobTaskPlace& operator=(const JobTaskPlace&) = delete;
  ~JobTaskPlace() {
    if (!engine_.tasks) return;
    engine_.tasks->with([&](auto& tasks) {
      auto it = tasks.find(id_);
      if (it != tasks.end() && it->second.serial == serial_) tasks.erase(it);
    });
    // `done_` goes with the object: the next task of the id, if any, goes on.
  }

  // The end of the task before this one, which ends once every earlier task of the id has
  // ended (each waits for the one before it); none when no task of the id was running.
  std::optional<Receiver<JobTaskDone>> take_previous() { return std::exchange(previous_, {}); }
  std::shared_ptr<const std::atomic<bool>> removed() const { return removed_; }

 private:
  const Engine& engine_;
  std::string id_;
  std::uint64_t serial_ = 0;
  std::optional<Sender<JobTaskDone>> done_;
  std::shared_ptr<std::atomic<bool>> removed_;
  std::optional<Receiver<JobTaskDone>> previous_;
};

// The task's body in its place.
boost::asio::awaitable<void> job_task_in_place(JobRun run, JobParams job, Extension extension,
                                               JobTaskPlace& place) {
  job.removed = place.removed();
  if (auto previous = place.take_previous()) {
    for (;;) {
      std::optional<JobTaskDone> done = co_await previous->async_receive();
      if (!done) break;
    }
  }
  auto forwarders = js_extension_watch_forwarders(run.context.engine, job.id);
  auto outcome = co_await run_media_file_job(run, job, extension);
  (void)co_await js_extension_wait_forwarders(run.context.engine, job.id, std::move(forwarders),
                                              kForwardersLimit);
  // Nothing reads a job's stage lines once its stages are over, and a tracked file would keep
  // every line its tools printed.
  engine_stage_output_remove(run.context.engine, job.id);
  if (!outcome) {
    co_await record_run_error(run, job, extension, std::move(outcome.error()));
    co_return;
  }
  if (auto* completed = std::get_if<JobRunCompleted>(&*outcome)) {
    co_await record_completed(run, job.id, std::move(completed->result));
  } else if (auto* failed = std::get_if<JobRunFailed>(&*outcome)) {
    co_await record_failed(run, job.id, std::move(*failed));
  }
}

}  // namespace

boost::asio::awaitable<void> media_file_job_task(JobRun run, JobParams job, Extension extension) {
  JobTaskPlace place(run.context.engine, job.id);
  co_await job_task_in_place(std::move(run), std::move(job), std::move(extension), place);
}

namespace {

inline constexpr char kJobTaskKey[] = "media-file-job-task";

// A waiter's token, held by every task it waits for: its channel closes once they have all ended.
struct JobTaskEnded {};

// Every spawned job task not yet ended, by its serial, with the tokens of those waiting for it.
// Never destroyed: tasks may still end while the process exits.
struct RunningJobTasks {
  std::mutex mutex;
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::vector<Sender<JobTaskEnded>>> waiters;
};

RunningJobTasks& running_job_tasks() {
  static auto* tasks = new RunningJobTasks;
  return *tasks;
}

// One task's place among the running ones, from its spawn until its frame goes (after it ended,
// or unfinished when its executor is gone).
class RunningJobTask {
 public:
  RunningJobTask() {
    auto& tasks = running_job_tasks();
    std::lock_guard lock(tasks.mutex);
    serial_ = tasks.next++;
    tasks.waiters.emplace(*serial_, std::vector<Sender<JobTaskEnded>>{});
  }
  RunningJobTask(RunningJobTask&& other) noexcept : serial_(std::exchange(other.serial_, {})) {}
  RunningJobTask& operator=(RunningJobTask&&) = delete;
  ~RunningJobTask() { end(); }

  void end() {
    if (!serial_) return;
    auto& tasks = running_job_tasks();
    std::vector<Sender<JobTaskEnded>> tokens;
    {
      std::lock_guard lock(tasks.mutex);
      auto node = tasks.waiters.extract(*serial_);
      if (!node.empty()) tokens = std::move(node.mapped());
    }
    serial_.reset();
    // The tokens go outside the lock: the last one wakes its waiter.
  }

 private:
  std::optional<std::uint64_t> serial_;
};

// The task with its escaped exception turned into the job's end. The exception is taken out of
// the handler before anything is awaited (a `co_await` inside a catch block is not allowed).
boost::asio::awaitable<void> guarded_job_task(JobRun run, JobParams job, Extension extension,
                                              std::shared_ptr<const void> keep_alive,
                                              RunningJobTask running,
                                              std::unique_ptr<JobTaskPlace> place) {
  std::exception_ptr escaped;
  try {
    co_await job_task_in_place(run, job, extension, *place);
  } catch (...) {
    escaped = std::current_exception();
  }
  if (escaped) {
    analytics::report_escaped_exception(kJobTaskKey)(escaped);
    if (!place->removed()->load() && engine_jobs_contains(run.context.engine, job.id)) {
      std::string input_file_path = job.input_file_path;
      std::optional<std::string> extension_name = extension.name;
      std::optional<JobStage> no_stage;
      std::string id = job.id;
      std::optional<Error> cause = Error(exception_text(escaped)).context(kJobTaskKey);
      co_await engine_job_error_without_stage(std::move(input_file_path), std::move(extension_name),
                                              std::move(no_stage), run.context.engine,
                                              std::move(id), std::move(cause));
    }
  }
  keep_alive.reset();
  running.end();
}

}  // namespace

void engine_spawn_job_task(JobRun run, JobParams job, Extension extension,
                           std::shared_ptr<const void> keep_alive) {
  auto executor = run.context.runtime.executor();
  // In line from the spawn: a removal of the job before the task's first step reaches its run.
  auto place = std::make_unique<JobTaskPlace>(run.context.engine, job.id);
  runtime::spawn_reported(
      executor,
      guarded_job_task(run, std::move(job), std::move(extension), std::move(keep_alive),
                       RunningJobTask{}, std::move(place)),
      kJobTaskKey);
}

boost::asio::awaitable<bool> engine_wait_job_tasks(std::chrono::milliseconds limit) {
  auto [token, ended] = make_channel<JobTaskEnded>(1);
  {
    auto& tasks = running_job_tasks();
    std::lock_guard lock(tasks.mutex);
    for (auto& [serial, tokens] : tasks.waiters)
      tokens.push_back(token);
  }
  token = {};
  std::optional<std::optional<JobTaskEnded>> received;
  auto race = runtime::ends_within(ended.async_receive(), received, limit);
  co_return co_await std::move(race);
}

}  // namespace tw::features::ext::engine
