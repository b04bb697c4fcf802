// The engine's job table and the smaller tables beside it, all keyed by the job id (the media
// file's id): the `Job` of every file the engine was asked to process, the job's running process,
// its start and finish times, its predicted output files, its per-stage output lines, the presets
// it ran with, and the set of jobs whose cancellation was requested.
//
// `Engine` is the shared state: every copy works on the same tables. Each table has its own
// mutex, held only while copying in or out; no operation holds two at once or holds one across
// a wait, and every read hands out a copy. State changes that others must hear of go through
// `engine_update_job_state`, which also writes the `JobUpdated` debug trace and notifies the
// executor-event observer; `engine_remove_job` is the one way a job leaves the table.
//
//   Engine engine = engine_new(notifier, trace_database);
//   co_await engine_update_job_state(JobPending{"file_1", "/in/a.mp4"}, engine, "file_1", true);
//   std::optional<Job> job = engine_jobs_get(engine, "file_1");   // Pending
//   co_await engine_remove_job(cancel_job_reason_new("cancel_busy_job"), engine, runtime,
//                              "file_1", "/in/a.mp4", false);
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/common/media_type.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/job_params.h"
#include "features/ext/engine/job_records.h"
#include "features/ext/engine/notifier.h"
#include "features/ext/jsbridge/models.h"
#include "lib/runtime/runtime.h"
#include "service/osexec/runner.h"
#include "utils/channel.h"

namespace tw::features::ext::engine {

// One value behind its own mutex. `with` runs `f` on the value under the lock; keep `f` to a
// copy in or out. `read` does the same for a reader that only looks, and `changes` counts the
// calls of `with`: a reader that finds the count unchanged knows the value is as it last saw it.
template <class T>
class Locked {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    ++changes_;
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) read(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  std::uint64_t changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  std::uint64_t changes_ = 0;
};

using JobClock = std::chrono::system_clock;
using JobTimes = std::map<std::string, JobClock::time_point>;

// The presets a job's kept candidate ran with, and how many iterations it took.
struct ExecutionPresets {
  nlohmann::json presets;
  std::uint64_t iteration_count = 0;
  bool operator==(const ExecutionPresets&) const = default;
};

// The stored form of a job's `ExecutionPresets`: jobs that ran with equal presets share one
// immutable tree, since a large drop of files mostly runs with the same presets and the table
// keeps them for as long as the files are tracked.
struct KeptPresets {
  std::shared_ptr<const nlohmann::json> presets;
  std::uint64_t iteration_count = 0;
};

// The distinct presets trees the presets table holds, by their hash; an entry whose trees all
// left the table expires and is swept once the pool has doubled since its last sweep.
struct PresetsPool {
  std::unordered_multimap<std::size_t, std::weak_ptr<const nlohmann::json>> trees;
  std::size_t size_after_sweep = 0;
};

// Every line a job's stages printed: stage id -> lines in order.
using StageOutputs = std::map<std::string, std::vector<jsbridge::ProcessOutput>>;

// A locked set of job ids with a name of its own. The name is the text a failing lock would
// have reported; C++ locks do not poison, so it only tells the two sets apart.
class KeyedIdSet {
 public:
  explicit KeyedIdSet(std::string_view name) : name_(name) {}
  std::string_view name() const { return name_; }
  Locked<std::set<std::string>>& ids() { return ids_; }

 private:
  std::string_view name_;
  Locked<std::set<std::string>> ids_;
};

inline constexpr std::string_view kCancelledIdsName = "media-files-handler-cancelled-ids-poisoned";
inline constexpr std::string_view kRestartSuppressedIdsName =
    "media-files-handler-restart-suppressed-ids-poisoned";

// Held by each forwarding task of a job's script instances until it has handed over its last
// record (see js_extension.h); the job task waits for every copy to go.
struct ForwardersDone {};

// Held by a job's task from its start to its end (see job_task.h).
struct JobTaskDone {};
// The latest task started for a job id: the next task of that id waits until `ended` closes, and
// a removal of the id's job sets `removed`, which that task's run reads.
struct JobTaskTurn {
  std::uint64_t serial = 0;
  std::shared_ptr<std::atomic<bool>> removed;
  Receiver<JobTaskDone> ended;
};

using OutputFilesListener = std::function<void(const std::vector<std::string>&)>;

struct Engine {
  std::shared_ptr<Locked<std::map<std::string, Job>>> jobs;
  // When processing was last triggered; cleared when every file is cancelled.
  std::shared_ptr<Locked<std::optional<JobClock::time_point>>> trigger_time;
  std::shared_ptr<Locked<JobTimes>> durations_started;
  std::shared_ptr<Locked<JobTimes>> durations_finished;
  // job id -> the final output paths the job is predicted to write.
  std::shared_ptr<Locked<std::map<std::string, std::vector<std::string>>>> output_files_predicted;
  // Told each job's predicted final paths before its stages run, so that a watcher of the folders
  // they land in knows them as the program's own however late it looks; called without any of
  // the engine's locks held.
  std::shared_ptr<Locked<std::vector<OutputFilesListener>>> output_files_listeners;
  // A running job's stage lines; its task drops them when it ends.
  std::shared_ptr<Locked<std::map<std::string, StageOutputs>>> output_files_stages;
  std::shared_ptr<Locked<std::map<std::string, KeptPresets>>> execution_presets;
  std::shared_ptr<Locked<PresetsPool>> presets_pool;
  // job id -> kill sender of the job's running stage process; at most one per job.
  std::shared_ptr<Locked<std::map<std::string, service::osexec::KillRequestSender>>> processes;
  std::shared_ptr<KeyedIdSet> cancel_requested;
  // job id -> the token the forwarding tasks of the job's instances copy while the job runs.
  std::shared_ptr<Locked<std::map<std::string, Sender<ForwardersDone>>>> forwarders;
  // job id -> the latest task started for it, until that task ends.
  std::shared_ptr<Locked<std::map<std::string, JobTaskTurn>>> tasks;
  EngineNotifier notifier;
  TraceDatabase database;
};

// Empty tables; the cancel-requested set carries kCancelledIdsName.
Engine engine_new(EngineNotifier notifier, TraceDatabase database);

// --- the job table ---------------------------------------------------------------------------

std::optional<Job> engine_jobs_get(const Engine& engine, const std::string& id);
// A copy of the whole table.
std::map<std::string, Job> engine_jobs_get_raw(const Engine& engine);
// Jobs that are Pending or Running.
std::size_t engine_jobs_count_busy(const Engine& engine);
// The id of a job that is Pending or Running, the first in id order; none when no job is busy.
std::optional<std::string> engine_jobs_find_busy(const Engine& engine);
// The id's job is Pending or Running (false without a job).
bool engine_jobs_is_busy(const Engine& engine, const std::string& id);
// The id's job is Queued (false without a job).
bool engine_jobs_is_queued(const Engine& engine, const std::string& id);
// Every output path the current jobs are predicted to write, the jobs' lists joined in id order.
std::vector<std::string> engine_jobs_output_files_predicted(const Engine& engine);
// Stores the job's predicted final paths and tells the listeners.
void engine_jobs_predict_output_files(const Engine& engine, const std::string& id,
                                      std::vector<std::string> paths);
void engine_add_output_files_listener(const Engine& engine, OutputFilesListener listener);
bool engine_jobs_contains(const Engine& engine, const std::string& id);
// The job a run serves is still in the table: its id is there and no removal has reached the
// run's task since it started (a job under the id then is the file's restart).
bool engine_jobs_contains_run(const Engine& engine, const JobParams& job);
// Stores `job` under `id`, replacing any earlier one; true when there was none or it differed.
bool engine_jobs_insert(const Engine& engine, const std::string& id, Job job);
// Replaces the stored job only when there is one (false and no change otherwise). A Completed
// job updated with Completed keeps the shared values and duration stored first.
bool engine_jobs_update(const Engine& engine, const std::string& id, Job job);

// Stores a new state (insert or update) and, only when that changed the table, writes the
// `JobUpdated` trace (extension name from the stage of Running, Completed and Error) and then
// notifies with the state's code. Never waits for the listener.
boost::asio::awaitable<void> engine_update_job_state(Job job, Engine engine, std::string id,
                                                     bool insert);

// --- id sets, presets, processes ------------------------------------------------------------

void keyed_id_set_add(KeyedIdSet& set, const std::string& id);
// Removes the id when present.
void keyed_id_set_remove(KeyedIdSet& set, const std::string& id);
void keyed_id_set_clear(KeyedIdSet& set);
std::set<std::string> keyed_id_set_copy(KeyedIdSet& set);

void execution_presets_set(const Engine& engine, const std::string& id, ExecutionPresets presets);
std::optional<ExecutionPresets> execution_presets_get(const Engine& engine, const std::string& id);
std::optional<ExecutionPresets> execution_presets_remove(const Engine& engine,
                                                         const std::string& id);
// Removes the presets of every id of `ids`, which ascend, in one pass over the table.
void execution_presets_remove_each(const Engine& engine, const std::vector<std::string_view>& ids);

void engine_processes_insert(const Engine& engine, const std::string& id,
                             service::osexec::KillRequestSender kill);
std::optional<service::osexec::KillRequestSender> engine_processes_remove(const Engine& engine,
                                                                          const std::string& id);

// Appends one line to the job's lines of the stage, creating the job's and the stage's entries
// as needed.
void engine_stage_output_append(const Engine& engine, const std::string& id,
                                const std::string& stage_id, jsbridge::ProcessOutput line);
// Drops the job's stage lines once its task has ended.
void engine_stage_output_remove(const Engine& engine, const std::string& id);

// --- timing -----------------------------------------------------------------------------------

// Records now as the job's start (finish), replacing an earlier time.
void engine_jobs_durations_mark_started(const Engine& engine, const std::string& id);
void engine_jobs_durations_mark_finished(const Engine& engine, const std::string& id);
// Records now as the moment processing was last triggered.
void engine_jobs_durations_mark_triggered(const Engine& engine);
void engine_jobs_durations_clear_triggered(const Engine& engine);
// Forgets the job's start and finish (each map under its own lock); an absent entry is no error.
void engine_jobs_durations_clear_job_duration(const Engine& engine, const std::string& id);
// Empties the start times, then the finish times.
void engine_jobs_durations_clear_job_durations(const Engine& engine);
// Whole milliseconds from start to finish; none when either is missing or the clock went back.
std::optional<std::uint64_t> engine_jobs_duration_millis(const Engine& engine,
                                                         const std::string& id);
// The same for each of `ids` (ascending), each map read in one hold of its lock.
std::vector<std::optional<std::uint64_t>> engine_jobs_durations_millis(
    const Engine& engine, const std::vector<std::string_view>& ids);

// --- removal ----------------------------------------------------------------------------------

// In this order: takes the job out of the table and marks its task's run as removed; takes its kill
// handle and waits until the kill request is delivered; removes the process entry again (a handle
// registered meanwhile); records `JobCancelled` (also when no job was in the table, which then ends
// it); drops the predicted outputs and stage lines; unless `keep_output_files`, deletes a Completed
// job's output files one by one on `runtime`'s blocking pool, never one that is the input file,
// ignoring failures.
boost::asio::awaitable<void> engine_remove_job(CancelJobReason reason, Engine engine,
                                               runtime::Runtime& runtime, std::string id,
                                               std::string input_file_path, bool keep_output_files);

// --- helpers ----------------------------------------------------------------------------------

// video, image, gif, pdf.
constexpr std::array<common::MediaType, 4> media_types_all() {
  return common::kAllMediaTypes;
}

}  // namespace tw::features::ext::engine
