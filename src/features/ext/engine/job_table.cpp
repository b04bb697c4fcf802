/*
 * Holds the live state of the engine's jobs in tables that each have a lock of their own and that
 * copies of an Engine share. No function here takes one lock inside another, so a view across two
 * tables is not a single moment. A state change goes through engine_update_job_state, which stores
 * it, writes a trace and then notifies, and stops early when nothing changed. Removal takes the
 * job out of the table first, then marks its task, kills its process, traces the cancellation and
 * at last drops its records and files.
 */
#include "features/ext/engine/job_table.h"

#include "zodovud/path/fs.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace tw::features::ext::engine {
namespace {

template <class T>
std::shared_ptr<Locked<T>> make_locked() {
  return std::make_shared<Locked<T>>();
}

// The extension whose stage the state names; Queued and Pending name none.
std::optional<std::string> job_extension_name(const Job& job) {
  return std::visit(
      [](const auto& state) -> std::optional<std::string> {
        using T = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<T, JobQueued> || std::is_same_v<T, JobPending>) {
          return std::nullopt;
        } else {
          // A state added to the variant needs a stage with an extension name or a place in the
          // branch above, or this no longer compiles.
          return state.stage.extension_name;
        }
      },
      static_cast<const Job::variant&>(job));
}

// Equal with the same kinds of values throughout: the library's equality holds 1 and 1.0 equal,
// and a job that stored one must read back its own text, not the other.
bool same_tree(const nlohmann::json& a, const nlohmann::json& b) {
  // Signed and unsigned integers are different types here too: a 1 parsed from text is unsigned
  // and does not match one built from an int. The cost is only a second tree in the pool.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Objects keep their keys sorted, so equal objects line up pair by pair, and the size check
    // above keeps `y` from running past its end.
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
      if (x.key() != y.key() || !same_tree(*x, *y)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_tree(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The pool's tree the same as `presets`, or a new one the pool then lists.
std::shared_ptr<const nlohmann::json> presets_shared(Locked<PresetsPool>& pool,
                                                     nlohmann::json presets) {
  // Hashed before the lock is taken, since a large tree takes time to walk. The hash only narrows
  // the search: trees that share it are still compared in full.
  const std::size_t hash = std::hash<nlohmann::json>{}(presets);
  return pool.with([&](PresetsPool& pooled) {
    auto [first, last] = pooled.trees.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      // The pool does not keep trees alive, so an entry may have expired and is then passed over.
      // Locking it also holds the tree while it is compared and returned.
      if (auto tree = it->second.lock(); tree && same_tree(*tree, presets)) return tree;
    }
    // Expired entries are swept only once the pool has doubled since the last sweep, which spreads
    // the cost over the insertions. With 5 left after a sweep the next comes at 16 entries,
    // because of the floor of 8; with 20 left it comes at 40.
    if (pooled.trees.size() >= 2 * std::max<std::size_t>(pooled.size_after_sweep, 8)) {
      std::erase_if(pooled.trees, [](const auto& entry) { return entry.second.expired(); });
      pooled.size_after_sweep = pooled.trees.size();
    }
    auto tree = std::make_shared<const nlohmann::json>(std::move(presets));
    pooled.trees.emplace(hash, tree);
    return tree;
  });
}

// The result refers into `job`, so a caller must copy it before the job is moved from or
// destroyed.
const std::string& job_input_file_path(const Job& job) {
  return std::visit([](const auto& state) -> const std::string& { return state.input_file_path; },
                    static_cast<const Job::variant&>(job));
}

}  // namespace

// The tables are allocated once here and held by shared pointers, so a coroutine that takes its
// Engine by value still works on the same jobs. Most functions below use them without a null
// check.
Engine engine_new(EngineNotifier notifier, TraceDatabase database) {
  Engine e;
  e.jobs = make_locked<std::map<std::string, Job>>();
  e.trigger_time = make_locked<std::optional<JobClock::time_point>>();
  e.durations_started = make_locked<JobTimes>();
  e.durations_finished = make_locked<JobTimes>();
  e.output_files_predicted = make_locked<std::map<std::string, std::vector<std::string>>>();
  e.output_files_listeners = make_locked<std::vector<OutputFilesListener>>();
  e.output_files_stages = make_locked<std::map<std::string, StageOutputs>>();
  e.execution_presets = make_locked<std::map<std::string, KeptPresets>>();
  e.presets_pool = make_locked<PresetsPool>();
  e.processes = make_locked<std::map<std::string, service::osexec::KillRequestSender>>();
  e.cancel_requested = std::make_shared<KeyedIdSet>(kCancelledIdsName);
  e.forwarders = make_locked<std::map<std::string, Sender<ForwardersDone>>>();
  e.tasks = make_locked<std::map<std::string, JobTaskTurn>>();
  e.notifier = std::move(notifier);
  e.database = std::move(database);
  return e;
}

// Returns a copy taken under the lock; the job may have changed or left the table by the time the
// caller looks at it.
std::optional<Job> engine_jobs_get(const Engine& engine, const std::string& id) {
  return engine.jobs->with([&](auto& jobs) -> std::optional<Job> {
    auto it = jobs.find(id);
    if (it == jobs.end()) return std::nullopt;
    return it->second;
  });
}

std::map<std::string, Job> engine_jobs_get_raw(const Engine& engine) {
  return engine.jobs->with([](auto& jobs) { return jobs; });
}

std::size_t engine_jobs_count_busy(const Engine& engine) {
  return engine.jobs->with([](auto& jobs) {
    return static_cast<std::size_t>(std::ranges::count_if(jobs, [](const auto& entry) {
      return std::holds_alternative<JobPending>(entry.second) ||
             std::holds_alternative<JobRunning>(entry.second);
    }));
  });
}

std::optional<std::string> engine_jobs_find_busy(const Engine& engine) {
  return engine.jobs->with([](auto& jobs) -> std::optional<std::string> {
    // The map is ordered by id, so this finds the busy job with the lowest id, not the one that
    // started first. A queued job does not count as busy.
    for (const auto& [id, job] : jobs)
      if (std::holds_alternative<JobPending>(job) || std::holds_alternative<JobRunning>(job))
        return id;
    return std::nullopt;
  });
}

bool engine_jobs_is_busy(const Engine& engine, const std::string& id) {
  return engine.jobs->with([&](auto& jobs) {
    auto it = jobs.find(id);
    return it != jobs.end() && (std::holds_alternative<JobPending>(it->second) ||
                                std::holds_alternative<JobRunning>(it->second));
  });
}

bool engine_jobs_is_queued(const Engine& engine, const std::string& id) {
  return engine.jobs->with([&](auto& jobs) {
    auto it = jobs.find(id);
    return it != jobs.end() && std::holds_alternative<JobQueued>(it->second);
  });
}

void engine_jobs_predict_output_files(const Engine& engine, const std::string& id,
                                      std::vector<std::string> paths) {
  // The listeners are copied and then called with no lock held, so one of them may add another
  // listener or query the engine without a deadlock. They hear of the paths before the table below
  // lists them.
  std::vector<OutputFilesListener> listeners;
  if (engine.output_files_listeners)
    listeners = engine.output_files_listeners->with([](auto& all) { return all; });
  for (const auto& listener : listeners)
    listener(paths);
  // A repeated prediction for an id replaces its earlier list rather than adding to it.
  engine.output_files_predicted->with(
      [&](auto& table) { table.insert_or_assign(id, std::move(paths)); });
}

void engine_add_output_files_listener(const Engine& engine, OutputFilesListener listener) {
  engine.output_files_listeners->with([&](auto& all) { all.push_back(std::move(listener)); });
}

std::vector<std::string> engine_jobs_output_files_predicted(const Engine& engine) {
  return engine.output_files_predicted->with([](auto& table) {
    std::vector<std::string> out;
    for (const auto& [id, paths] : table)
      out.insert(out.end(), paths.begin(), paths.end());
    return out;
  });
}

bool engine_jobs_contains(const Engine& engine, const std::string& id) {
  return engine.jobs->with([&](auto& jobs) { return jobs.contains(id); });
}

bool engine_jobs_contains_run(const Engine& engine, const JobParams& job) {
  // A restart has the same id as the run it replaces, so the id alone cannot tell them apart. Once
  // "j1" is removed and started again, the old run gets false by its flag although the table holds
  // "j1". A job without a flag is judged by its id only.
  if (job.removed && job.removed->load()) return false;
  return engine_jobs_contains(engine, job.id);
}

// Returns true for a new id or a state that differs from the stored one. Storing an equal state
// returns false, which keeps engine_update_job_state from tracing and notifying it again.
bool engine_jobs_insert(const Engine& engine, const std::string& id, Job job) {
  std::optional<Job> previous;
  const bool changed = engine.jobs->with([&](auto& jobs) {
    // `job` is passed as a copy, so it is still whole for the exchange below when the id is
    // already taken.
    auto [it, inserted] = jobs.try_emplace(id, job);
    if (inserted) return true;
    previous = std::exchange(it->second, std::move(job));
    return !(*previous == it->second);
  });
  // The replaced job is released outside the lock.
  return changed;
}

// Unlike engine_jobs_insert this never adds an id: a task that reports after its job was removed
// gets false and cannot bring the job back.
bool engine_jobs_update(const Engine& engine, const std::string& id, Job job) {
  std::optional<Job> old;
  return engine.jobs->with([&](auto& jobs) {
    auto it = jobs.find(id);
    if (it == jobs.end()) return false;
    auto* old_completed = std::get_if<JobCompleted>(&it->second);
    auto* new_completed = std::get_if<JobCompleted>(&job);
    if (old_completed && new_completed) {
      // A later Completed never erases the shared values or the duration recorded first.
      new_completed->shared_values = old_completed->shared_values;
      new_completed->duration_millis = old_completed->duration_millis;
    }
    old = std::exchange(it->second, std::move(job));
    // Compared after the carry-over, so a second Completed that differs only in its duration, say
    // 1350 ms against the kept 1200, counts as unchanged.
    return !(*old == it->second);
  });
}

boost::asio::awaitable<void> engine_update_job_state(Job job, Engine engine, std::string id,
                                                     bool insert) {
  const ExecutorEvent code = executor_event_for(job);
  const bool changed =
      insert ? engine_jobs_insert(engine, id, job) : engine_jobs_update(engine, id, job);
  if (!changed) co_return;
  std::vector<Result<DebugTrace>> batch;
  // The path and the extension name are copied out first because the job itself is moved into the
  // event, and the order in which call arguments are evaluated is not fixed.
  std::string input_file_path = job_input_file_path(job);
  std::optional<std::string> extension_name = job_extension_name(job);
  batch.push_back(debug_trace_new(std::move(input_file_path), id, std::move(extension_name),
                                  event::JobUpdated{std::move(job)}));
  // Awaited before the notification, so a receiver that reads the traces in answer to it does not
  // run ahead of this insertion.
  co_await debug_trace_insert(engine.database, batch);
  engine_notify(engine.notifier, code);
}

void keyed_id_set_add(KeyedIdSet& set, const std::string& id) {
  set.ids().with([&](auto& ids) { ids.insert(id); });
}

void keyed_id_set_remove(KeyedIdSet& set, const std::string& id) {
  set.ids().with([&](auto& ids) { ids.erase(id); });
}

void keyed_id_set_clear(KeyedIdSet& set) {
  set.ids().with([](auto& ids) { ids.clear(); });
}

std::set<std::string> keyed_id_set_copy(KeyedIdSet& set) {
  return set.ids().with([](auto& ids) { return ids; });
}

// Ids with the same presets share one immutable tree: a thousand files dropped with equal settings
// keep one tree and a thousand small entries. The pool's lock is released before the table's is
// taken.
void execution_presets_set(const Engine& engine, const std::string& id, ExecutionPresets presets) {
  KeptPresets kept{presets_shared(*engine.presets_pool, std::move(presets.presets)),
                   presets.iteration_count};
  // The replaced entry is released outside the lock.
  std::optional<KeptPresets> replaced;
  engine.execution_presets->with([&](auto& table) {
    auto [it, inserted] = table.try_emplace(id, kept);
    if (!inserted) replaced = std::exchange(it->second, std::move(kept));
  });
}

std::optional<ExecutionPresets> execution_presets_get(const Engine& engine, const std::string& id) {
  std::optional<KeptPresets> kept =
      engine.execution_presets->with([&](auto& table) -> std::optional<KeptPresets> {
        auto it = table.find(id);
        if (it == table.end()) return std::nullopt;
        return it->second;
      });
  // The tree is immutable, so it is copied out after the lock is let go.
  if (!kept) return std::nullopt;
  // `kept` owns a share of the tree, so another thread may replace or remove the entry while it is
  // being copied.
  return ExecutionPresets{*kept->presets, kept->iteration_count};
}

std::optional<ExecutionPresets> execution_presets_remove(const Engine& engine,
                                                         const std::string& id) {
  std::optional<KeptPresets> kept =
      engine.execution_presets->with([&](auto& table) -> std::optional<KeptPresets> {
        // Finding and removing are one step under the lock, so of two callers only one gets the
        // presets. The tree is still copied below, not moved, as other ids may share it.
        auto node = table.extract(id);
        if (node.empty()) return std::nullopt;
        return std::move(node.mapped());
      });
  if (!kept) return std::nullopt;
  return ExecutionPresets{*kept->presets, kept->iteration_count};
}

// The ids must be in ascending order, since the walk never turns back: one that comes after a
// greater id can be missed. Unknown and repeated ids do nothing.
void execution_presets_remove_each(const Engine& engine, const std::vector<std::string_view>& ids) {
  // The table keeps every ended job's presets, so it outgrows the ids of the queued files by the
  // end of a large drop: a walk of all of it took longer at every run as the jobs ended. A few
  // steps serve ids that lie close together; past them the next id is searched for.
  constexpr int kStepsBeforeSearch = 8;
  engine.execution_presets->with([&](auto& table) {
    auto it = table.begin();
    for (const std::string_view id : ids) {
      for (int step = 0; step < kStepsBeforeSearch && it != table.end() && it->first < id; ++step)
        ++it;
      // With j01 to j20 in the table and the ids j02 and j15, one step reaches j02 and its removal
      // leads to j03. Eight more steps end at j11, still short of j15, so the search jumps there.
      if (it != table.end() && it->first < id) it = table.lower_bound(std::string(id));
      // Every key left is behind the walk, so no later id, being greater still, can be found.
      if (it == table.end()) return;
      if (it->first == id) it = table.erase(it);
    }
  });
}

void engine_processes_insert(const Engine& engine, const std::string& id,
                             service::osexec::KillRequestSender kill) {
  // Declared outside the lambda so that a replaced sender is destroyed after the lock is let go.
  std::optional<service::osexec::KillRequestSender> earlier;
  engine.processes->with([&](auto& table) {
    auto [it, inserted] = table.try_emplace(id, kill);
    if (!inserted) earlier = std::exchange(it->second, std::move(kill));
  });
}

std::optional<service::osexec::KillRequestSender> engine_processes_remove(const Engine& engine,
                                                                          const std::string& id) {
  return engine.processes->with(
      [&](auto& table) -> std::optional<service::osexec::KillRequestSender> {
        // Taking the entry out in one step hands the stored sender to a single caller, so two
        // removals at once do not both get it.
        auto node = table.extract(id);
        if (node.empty()) return std::nullopt;
        return std::move(node.mapped());
      });
}

void engine_stage_output_append(const Engine& engine, const std::string& id,
                                const std::string& stage_id, jsbridge::ProcessOutput line) {
  // The first line of a job or of a stage creates its entry, and later lines follow in the order
  // they arrive.
  engine.output_files_stages->with(
      [&](auto& table) { table[id][stage_id].push_back(std::move(line)); });
}

void engine_stage_output_remove(const Engine& engine, const std::string& id) {
  // A job's collected output can be long, so it is moved out and freed after the lock is released.
  std::optional<StageOutputs> dropped;
  engine.output_files_stages->with([&](auto& table) {
    auto node = table.extract(id);
    if (!node.empty()) dropped = std::move(node.mapped());
  });
}

void engine_jobs_durations_mark_started(const Engine& engine, const std::string& id) {
  // The clock is read before the lock is taken, so waiting for the lock does not shift the
  // recorded time.
  const auto now = JobClock::now();
  engine.durations_started->with([&](auto& times) { times.insert_or_assign(id, now); });
}

void engine_jobs_durations_mark_finished(const Engine& engine, const std::string& id) {
  const auto now = JobClock::now();
  engine.durations_finished->with([&](auto& times) { times.insert_or_assign(id, now); });
}

void engine_jobs_durations_mark_triggered(const Engine& engine) {
  const auto now = JobClock::now();
  engine.trigger_time->with([&](auto& time) { time = now; });
}

void engine_jobs_durations_clear_triggered(const Engine& engine) {
  engine.trigger_time->with([](auto& time) { time.reset(); });
}

void engine_jobs_durations_clear_job_duration(const Engine& engine, const std::string& id) {
  engine.durations_started->with([&](auto& times) { times.erase(id); });
  engine.durations_finished->with([&](auto& times) { times.erase(id); });
}

void engine_jobs_durations_clear_job_durations(const Engine& engine) {
  engine.durations_started->with([](auto& times) { times.clear(); });
  engine.durations_finished->with([](auto& times) { times.clear(); });
}

std::optional<std::uint64_t> engine_jobs_duration_millis(const Engine& engine,
                                                         const std::string& id) {
  // The one-element list gives a one-element result, so front() is valid even for an unknown id,
  // whose slot is empty.
  return engine_jobs_durations_millis(engine, {id}).front();
}

// Gives one slot per id in the order asked, empty where no duration can be told. The ids must
// ascend, as the walk only moves forward.
std::vector<std::optional<std::uint64_t>> engine_jobs_durations_millis(
    const Engine& engine, const std::vector<std::string_view>& ids) {
  using Moments = std::vector<std::optional<JobClock::time_point>>;
  // One walk of the map beside the ascending ids, not a lookup per id; but the maps keep the
  // times of every job, and an id asked alone at a job's end lay past nearly all of them once
  // thousands had ended: a few steps serve ids that lie close together, past them the next id is
  // searched for.
  constexpr int kStepsBeforeSearch = 8;
  auto read = [&](const Locked<JobTimes>& times) {
    return times.read([&](const JobTimes& map) {
      Moments found(ids.size());
      auto at = map.begin();
      for (std::size_t i = 0; i < ids.size() && at != map.end(); ++i) {
        for (int step = 0;
             step < kStepsBeforeSearch && at != map.end() && std::string_view(at->first) < ids[i];
             ++step)
          ++at;
        if (at != map.end() && std::string_view(at->first) < ids[i])
          at = map.lower_bound(std::string(ids[i]));
        // The position stays on a match, so an id listed twice gets the same time in both slots.
        if (at != map.end() && at->first == ids[i]) found[i] = at->second;
      }
      return found;
    });
  };
  const Moments started = read(*engine.durations_started);
  const Moments finished = read(*engine.durations_finished);
  std::vector<std::optional<std::uint64_t>> out(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // A restarted job has a new start beside its old finish until it ends again. Started at 5000
    // ms and finished at 7250 it gives 2250; restarted at 9000 it gives nothing, where the
    // negative difference would turn into a huge unsigned number.
    if (!started[i] || !finished[i] || *finished[i] < *started[i]) continue;
    out[i] = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(*finished[i] - *started[i]).count());
  }
  return out;
}

// Everything but the runtime is taken by value, so the caller's arguments may go away while the
// coroutine is suspended; the runtime must outlive it.
boost::asio::awaitable<void> engine_remove_job(CancelJobReason reason, Engine engine,
                                               runtime::Runtime& runtime, std::string id,
                                               std::string input_file_path,
                                               bool keep_output_files) {
  // The job leaves the table before anything is awaited, so from here on engine_jobs_update finds
  // no job of the cancelled run to write a final state to.
  std::optional<Job> removed = engine.jobs->with([&](auto& jobs) -> std::optional<Job> {
    auto node = jobs.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
  // Marked after the job left, so that a run which still finds a job under the id after this
  // finds its restart, never its own.
  if (engine.tasks) {
    engine.tasks->with([&](auto& tasks) {
      auto it = tasks.find(id);
      if (it != tasks.end()) it->second.removed->store(true);
    });
  }

  // Taking the sender out of the table before the wait means a second removal of the same id does
  // not find it and send the kill again.
  if (auto kill = engine_processes_remove(engine, id)) {
    co_await service::osexec::process_send_kill(std::move(*kill));
  }
  // A stage may have registered its process while the kill was on its way.
  (void)engine_processes_remove(engine, id);

  std::vector<Result<DebugTrace>> batch;
  // Traced before the check for a removed job, so a cancellation is recorded even when the id was
  // no longer in the table.
  batch.push_back(
      debug_trace_new(input_file_path, id, std::nullopt, event::JobCancelled{std::move(reason)}));
  co_await debug_trace_insert(engine.database, batch);

  if (!removed) co_return;

  engine.output_files_predicted->with([&](auto& table) { table.erase(id); });
  engine_stage_output_remove(engine, id);

  if (keep_output_files) co_return;
  // Only a completed job lists output files to delete here. One cancelled midway has none
  // recorded, and its own task removes what its iteration wrote.
  const auto* completed = std::get_if<JobCompleted>(&*removed);
  if (!completed || !completed->shared_values || !completed->shared_values->output_files) {
    co_return;
  }
  // Refers into `removed`, which lives in the coroutine's frame and so stays valid across the
  // waits in the loop.
  const JobSharedValues& shared = *completed->shared_values;
  for (const OutputFileInfo& file : *shared.output_files) {
    // A job may have placed its output over its own input, and that file must survive the removal.
    // The path is checked against both the input recorded at completion and the one the caller
    // passed, as the two may differ.
    if (zodovud::path::fs_paths_equal(file.path, shared.input_file_path) ||
        zodovud::path::fs_paths_equal(file.path, input_file_path)) {
      continue;
    }
    // A failure (a file already gone included) leaves the rest to be deleted.
    std::filesystem::path target = file.path;
    auto removed_file = co_await zodovud::path::fs_remove_file(runtime, std::move(target));
    (void)removed_file;
  }
}

}  // namespace tw::features::ext::engine
