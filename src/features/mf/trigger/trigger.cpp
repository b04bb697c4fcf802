#include "features/mf/trigger/trigger.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"
#include "features/ext/engine/execution_context.h"
#include "features/ext/engine/iteration_records.h"
#include "features/ext/engine/job_task.h"
#include "features/ext/engine/known_errors.h"
#include "features/ext/storage/variables.h"
#include "features/frontend_events/state.h"
#include "features/mediapresets/file_settings.h"
#include "features/mediapresets/normalize.h"
#include "features/mediapresets/presets_merge.h"
#include "features/mf/analytics.h"
#include "features/mf/media_files_status.h"
#include "features/mf/output_file/files_params.h"
#include "features/mf/per_file_params.h"
#include "features/mf/trigger/candidates.h"
#include "features/mf/trigger/input_checks.h"
#include "features/mf/trigger/run_files.h"
#include "lib/runtime/runtime.h"

namespace tw::features::mf {
namespace {

namespace engine = ext::engine;
using common::MediaType;
using trigger::begin_candidates;
using trigger::build_candidates;
using trigger::CandidateMaking;
using trigger::check_output_directory;
using trigger::choose_extension;
using trigger::InputChecks;
using trigger::KnownFailure;
using trigger::leave_checks_ahead;
using trigger::run_check;
using trigger::RunFile;
using trigger::RunFiles;
using trigger::take_checks_ahead;
using trigger::TakenChecks;

// The traces read the id and path from the run's own copy of the files, not from a copy of each
// queued job kept for them alone: a run may queue ten thousand jobs at once.
boost::asio::awaitable<void> enqueued_traces(const engine::Engine& executor,
                                             std::span<const RunFile* const> files) {
  if (files.empty()) co_return;
  std::vector<Result<engine::DebugTrace>> batch;
  batch.reserve(files.size());
  for (const RunFile* file : files)
    batch.push_back(engine::debug_trace_new(file->input_path, file->id, std::nullopt,
                                            engine::event::JobEnqueued{}));
  co_await engine::debug_trace_insert(executor.database, std::move(batch));
}

bool job_is_busy(const engine::Job& job) {
  return std::holds_alternative<engine::JobPending>(job) ||
         std::holds_alternative<engine::JobRunning>(job);
}
bool job_is_finished(const engine::Job& job) {
  return std::holds_alternative<engine::JobCompleted>(job) ||
         std::holds_alternative<engine::JobError>(job);
}

// Where a file's job stands, read without copying the job: a finished job holds its outputs and
// shared values.
enum class JobPhase : std::uint8_t { none, queued, busy, finished };
JobPhase phase_of(const engine::Job& job) {
  if (job_is_busy(job)) return JobPhase::busy;
  if (job_is_finished(job)) return JobPhase::finished;
  return JobPhase::queued;
}

struct Queueing {
  // The files whose job was inserted, in their order.
  std::vector<const RunFile*> inserted;
  // The positions of the candidates whose job is Queued (those just inserted too), ascending.
  std::vector<std::uint32_t> queued;
  // Where each candidate's job stood then, by its position.
  std::vector<JobPhase> phases;
};

// The count of the tracked files' changes that a run's copy sees: a preview's path is no part of
// it. Read between two reads of the count of all changes, which differ when a change came in
// between; the copy is then made whatever the count.
std::optional<std::uint64_t> run_changes(const Handler& handler) {
  const std::uint64_t all = handler.state->changes();
  const std::uint64_t previews =
      handler.state->read([](const MediaFilesState& s) { return s.preview_changes; });
  if (handler.state->changes() != all) return std::nullopt;
  return all - previews;
}

// The tracked files as the last run copied them, unless they changed since: the count of changes
// is read before the copy, so that a change made meanwhile has the next run copy them again.
std::shared_ptr<const TrackedRunFiles> tracked_files(const Handler& handler) {
  auto& kept = handler.run_carry_over->tracked;
  const std::optional<std::uint64_t> counted = run_changes(handler);
  if (kept && counted && kept->changes == *counted) return kept;
  // Uncounted, the copy is kept under a count no later one matches.
  const std::uint64_t changes = counted.value_or(~std::uint64_t{0});
  auto copy = std::make_shared<TrackedRunFiles>();
  copy->changes = changes;
  handler.state->read([&](const MediaFilesState& s) {
    copy->files.reserve(s.files.size());
    for (const auto& [id, file] : s.files)
      copy->files.push_back(
          RunFile{id, file.input_path, file.presets_global, file.media_type, file.source});
  });
  kept = copy;
  return copy;
}

struct RunCandidates {
  std::shared_ptr<const RunFiles> files;
  Queueing queueing;
};

// The run's candidate set, and a Queued job for every candidate without one, under one hold of
// the job table's lock. Both tables are ordered by id, so one walk side by side finds each file's
// job without a search. A run that restarts nothing skips every finished job's file at its turn,
// and nothing else of the run reads such a file, so its set leaves them out, as it leaves out the
// files whose cancellation was asked for or whose restart is suppressed.
RunCandidates candidates_with_jobs(const Handler& handler, bool force_restart_all) {
  const std::shared_ptr<const TrackedRunFiles> tracked = tracked_files(handler);
  std::set<std::string> cancelled, suppressed;
  if (!force_restart_all) {
    cancelled = engine::keyed_id_set_copy(*handler.cancelled_ids);
    suppressed = engine::keyed_id_set_copy(*handler.restart_suppressed_ids);
  }
  const bool any_left_out = !cancelled.empty() || !suppressed.empty();
  const std::size_t count = tracked->files.size();
  auto files = std::make_shared<RunFiles>(tracked);
  files->reserve(count);
  Queueing out;
  out.phases.reserve(count);
  handler.engine_state.jobs->with([&](std::map<std::string, engine::Job>& jobs) {
    auto job = jobs.begin();
    for (std::uint32_t at = 0; at < count; ++at) {
      const RunFile& file = tracked->files[at];
      if (any_left_out && (cancelled.contains(file.id) || suppressed.contains(file.id))) continue;
      while (job != jobs.end() && job->first < file.id)
        ++job;
      if (job == jobs.end() || job->first != file.id) {
        job = jobs.emplace_hint(job, file.id, engine::JobQueued{file.id, file.input_path});
        out.inserted.push_back(&file);
      }
      const JobPhase phase = phase_of(job->second);
      if (phase == JobPhase::finished && !force_restart_all) continue;
      if (phase == JobPhase::queued)
        out.queued.push_back(static_cast<std::uint32_t>(files->size()));
      out.phases.push_back(phase);
      files->pick(at);
    }
  });
  return RunCandidates{std::move(files), std::move(out)};
}

JobPhase job_phase(const engine::Engine& executor, const std::string& id) {
  return executor.jobs->with([&](std::map<std::string, engine::Job>& jobs) {
    auto it = jobs.find(id);
    return it == jobs.end() ? JobPhase::none : phase_of(it->second);
  });
}

// A count for each media type, read by its value: the run asks at every queued file whether its
// type has room, and a map's search there cost more than the rest of a waiting file's turn.
using TypeCounts = std::array<std::uint64_t, common::kAllMediaTypes.size()>;
std::size_t type_slot(MediaType type) {
  return static_cast<std::size_t>(type);
}

// Only a run makes a job busy, and runs take turns under the processing lock: a candidate whose
// job was not busy when the run queued the jobs has no busy job now, so only the jobs that were
// busy then are read again (one may have ended since), not every job of the table.
TypeCounts busy_counts(const engine::Engine& executor, const RunFiles& files,
                       const std::vector<JobPhase>& phases) {
  TypeCounts counts{};
  for (std::size_t i = 0; i < files.size(); ++i)
    if (phases[i] == JobPhase::busy && job_phase(executor, files[i].id) == JobPhase::busy)
      ++counts[type_slot(files[i].media_type)];
  return counts;
}

TypeCounts allowed_counts(std::map<MediaType, std::uint64_t> read) {
  TypeCounts counts{};
  for (MediaType type : common::kAllMediaTypes)
    counts[type_slot(type)] = read[type];
  return counts;
}

struct PresetsChoice {
  nlohmann::json presets;
  // The four settings recorded as the file's `source` part; none with presets of its own.
  std::optional<CurrentFileParams> source_params;
};

boost::asio::awaitable<Result<PresetsChoice>> presets_for(const Handler& handler,
                                                          const RunFile& file) {
  if (file.presets_global) {
    TW_CO_ASSIGN_OR_RETURN(
        auto normalized,
        co_await mediapresets::media_presets_normalize_with_predefined(
            handler.media_presets_storage.predefined(), *file.presets_global, file.media_type),
        "trigger-execution-normalize-presets-global " + file.id);
    co_return PresetsChoice{std::move(normalized), std::nullopt};
  }
  TW_CO_ASSIGN_OR_RETURN(auto saved,
                         co_await mediapresets::media_presets_get_source_presets_and_settings(
                             handler.media_presets_storage, file.source, file.media_type),
                         "trigger-execution " + file.id);
  CurrentFileParams params =
      mediapresets::media_presets_settings_file_params(std::move(saved.settings));
  // Files taken from the clipboard are never moved to the trash.
  if (std::holds_alternative<common::source::ClipboardMonitor>(file.source))
    params.input_file_behaviour = common::InputFileBehaviourParams::Keep{};
  co_return PresetsChoice{std::move(saved.presets), std::move(params)};
}

boost::asio::awaitable<Result<ext::jsbridge::FilesParams>> files_params_for(
    const Handler& handler, const engine::JobParams& job, nlohmann::json merged) {
  auto own = media_files_per_file_output_params(*handler.per_file_params, job.id);
  co_return co_await output_file::resolve_job_files_params(
      *handler.runtime, std::move(own), handler.output_file_provider, handler.media_presets_storage,
      job.input_file_path, std::move(merged), job.name_values);
}

boost::asio::awaitable<void> job_error(const Handler& handler, const engine::JobParams& job,
                                       Error error) {
  std::string input_file_path = job.input_file_path;
  std::optional<std::string> no_extension;
  std::optional<engine::JobStage> no_stage;
  std::string id = job.id;
  std::optional<Error> cause = std::move(error);
  co_await engine::engine_job_error_without_stage(
      std::move(input_file_path), std::move(no_extension), std::move(no_stage),
      handler.engine_state, std::move(id), std::move(cause));
}

boost::asio::awaitable<void> known_job_error(const Handler& handler, const RunFile& file,
                                             KnownFailure failure) {
  co_await engine::engine_report_known_job_error(std::move(failure.text), handler.engine_state,
                                                 file.id, file.input_path, failure.kind);
}

// The presets of the files at `positions` (ascending), which cannot start in this run: removed
// together, since a run leaves most of ten thousand queued files waiting and one lookup each in a
// table that keeps every ended job's presets cost more than the rest of the run's walk.
void remove_presets_of(const engine::Engine& executor, const RunFiles& files,
                       const std::vector<std::uint32_t>& positions) {
  if (positions.empty()) return;
  std::vector<std::string_view> ids;
  ids.reserve(positions.size());
  for (const std::uint32_t position : positions)
    ids.push_back(files[position].id);
  engine::execution_presets_remove_each(executor, ids);
}

// The input checks of files that cannot start in this run, in their order; a failed one ends the
// file's job as any failed input check does, and the others are added to `left` (they stay
// queued).
boost::asio::awaitable<void> check_inputs_only(const Handler& handler, InputChecks& checks,
                                               const RunFiles& files,
                                               std::vector<std::uint32_t> positions,
                                               std::vector<std::uint32_t>& left) {
  for (const std::uint32_t position : positions) {
    const RunFile& file = files[position];
    std::optional<KnownFailure> failure;
    if (auto arrived = checks.take_arrived(position)) {
      failure = std::move(*arrived);
    } else {
      failure = co_await checks.take(position, InputChecks::Waiting::only_waits);
    }
    if (failure) {
      co_await known_job_error(handler, file, std::move(*failure));
    } else {
      left.push_back(position);
    }
  }
}

// The accepted files' jobs go Pending; then the extensions are prepared and each job spawned.
// A failure here is returned after the state was emitted.
boost::asio::awaitable<Result<void>> start_jobs(const Handler& handler,
                                                std::vector<engine::JobParams> records,
                                                std::optional<CandidateMaking> making) {
  TW_CO_ASSIGN_OR_RETURN(auto steps, handler.job_steps());
  const engine::EngineContext& context = steps->context();
  runtime::Runtime& rt = *handler.runtime;

  // Held until the last spawn: a storage-cache clean waits for the jobs to be registered.
  auto hold = co_await handler.clean_guard.lock_for_job_start();

  for (const engine::JobParams& record : records) {
    (void)engine::execution_presets_remove(handler.engine_state, record.id);
    engine::Job pending = engine::JobPending{record.id, record.input_file_path};
    co_await engine::engine_update_job_state(std::move(pending), handler.engine_state, record.id,
                                             true);
  }

  if (!making) making = co_await begin_candidates(steps);
  auto candidates = co_await build_candidates(context, std::move(*making));
  if (!candidates) {
    const std::string text = candidates.error().debug_text();
    for (const engine::JobParams& record : records) {
      engine::CancelJobReason reason{kEnqueueJobsErrorReason, text, {}};
      co_await engine::engine_remove_job(std::move(reason), handler.engine_state, rt, record.id,
                                         record.input_file_path, false);
    }
    media_files_handler_emit_state(handler, false);
    co_return std::unexpected(std::move(candidates).error());
  }

  for (std::size_t i = 0; i < records.size(); ++i) {
    engine::JobParams& record = records[i];
    auto list = candidates->find(record.media_type);
    if (list == candidates->end()) {
      const Error run_failure(kNoExtensionsForMediaTypeKey);
      // The records not started would stay Pending: busy for ever, blocking their media type
      // and every clear. They end in Error with the run's failure instead.
      for (std::size_t j = i; j < records.size(); ++j)
        co_await job_error(handler, records[j], run_failure);
      media_files_handler_emit_state(handler, false);
      co_return std::unexpected(run_failure);
    }

    const auto preferred = co_await usersettings::storage::usersettings_get_preferred_extension(
        handler.user_settings_storage, record.media_type);
    // The file parameters the run resolved when it accepted the file, with the run's name values.
    auto chosen = co_await choose_extension(list->second, record, record.files_params, preferred);
    if (!chosen) {
      co_await job_error(handler, record, std::move(chosen).error());
      continue;
    }
    engine::engine_spawn_job_task(steps->job_run(), std::move(record), std::move(*chosen), steps);
  }
  co_return Result<void>();
}

}  // namespace

boost::asio::awaitable<Result<void>> media_files_trigger_execution(const Handler& handler,
                                                                   bool force_restart_all) {
  const engine::Engine& executor = handler.engine_state;
  runtime::Runtime& rt = *handler.runtime;

  // A run that follows one which left files queued comes at a job's end and nearly always starts
  // one of them: the candidates' instances are begun before the run walks every tracked and every
  // queued file, so that the walks pass while the instances are made rather than in front of them.
  // Should no file take a place, they are dropped unused.
  std::optional<CandidateMaking> making;
  if (!force_restart_all && trigger::files_left_queued(handler)) {
    if (auto steps = handler.job_steps()) making = co_await begin_candidates(*steps);
  }

  // Candidates and their Queued jobs.
  auto [candidates, queueing] = candidates_with_jobs(handler, force_restart_all);
  const RunFiles& files = *candidates;
  TakenChecks taken = take_checks_ahead(handler, files, queueing.queued);
  InputChecks checks(rt, candidates, queueing.queued, taken.passed, taken.known);
  co_await enqueued_traces(executor, queueing.inserted);

  // Counts.
  auto busy = busy_counts(executor, files, queueing.phases);
  const TypeCounts allowed =
      allowed_counts(co_await usersettings::storage::usersettings_get_all_concurrent_jobs(
          handler.user_settings_storage));
  const auto no_room = [&](MediaType type) {
    return busy[type_slot(type)] >= allowed[type_slot(type)];
  };

  // Selection, in ascending byte order of the ids (the candidates' own order).
  std::vector<engine::JobParams> records;
  std::optional<output_file::NameValues> name_values;
  // Files whose media type has no free place only have their input checked; their answers wait
  // here and are taken together before anything else of the run touches a job or a trace, so that
  // every report still comes in the files' order.
  std::vector<std::uint32_t> check_only;
  // The files that stay queued after this run, whose checks are made again before the next one.
  std::vector<std::uint32_t> left;
  check_only.reserve(queueing.queued.size());
  left.reserve(queueing.queued.size());
  for (std::uint32_t position = 0; position < files.size(); ++position) {
    const RunFile& file = files[position];
    const std::string& id = file.id;
    // A run takes where each job stood when the jobs were queued: a Queued or finished job
    // changes only by a run, a cancel or a clear, which take turns under the processing lock, and
    // a run that restarts nothing skips a busy job that ended since all the same. A forced run
    // reads a busy job again at its turn, since it restarts one that ended.
    JobPhase phase = queueing.phases[position];
    if (force_restart_all && phase == JobPhase::busy) phase = job_phase(executor, id);
    if (phase == JobPhase::busy) continue;
    if (phase == JobPhase::finished && !force_restart_all) continue;
    if (phase != JobPhase::finished) {
      if (no_room(file.media_type)) {
        check_only.push_back(position);
        continue;
      }
    }
    if (!check_only.empty()) {
      std::vector<std::uint32_t> waiting = std::exchange(check_only, {});
      remove_presets_of(executor, files, waiting);
      co_await check_inputs_only(handler, checks, files, std::move(waiting), left);
    }
    if (phase == JobPhase::finished) {
      engine::CancelJobReason reason{kForceRestartReason, std::nullopt, {}};
      co_await engine::engine_remove_job(std::move(reason), executor, rt, id, file.input_path,
                                         true);
      (void)engine::engine_jobs_insert(executor, id, engine::JobQueued{id, file.input_path});
      const RunFile* const restarted[] = {&file};
      co_await enqueued_traces(executor, restarted);
    }
    (void)engine::execution_presets_remove(executor, id);

    // The candidates' instances are begun once a file may take a place, before the answer of its
    // input check is waited for and its presets and output folder are read, so that they are
    // made beside those too. Should every such file fail its checks, they are dropped unused.
    const bool has_room = !no_room(file.media_type);
    if (!making && has_room) {
      // The start reads the steps again and fails there as it always did.
      if (auto steps = handler.job_steps()) making = co_await begin_candidates(*steps);
    }
    if (auto failure = co_await checks.take(position)) {
      co_await known_job_error(handler, file, std::move(*failure));
      continue;
    }
    if (!has_room) {
      left.push_back(position);
      continue;
    }

    TW_CO_ASSIGN_OR_RETURN(auto choice, co_await presets_for(handler, file));
    if (choice.source_params)
      media_files_source_params_set(*handler.per_file_params, id, *choice.source_params);
    nlohmann::json override_value = media_presets_override_get(*handler.presets_override, id)
                                        .value_or(nlohmann::json::object());
    nlohmann::json merged =
        mediapresets::media_presets_merge_values(choice.presets, override_value);

    // One set of name values for the run, read when its first name is built: the name a job
    // predicts now is the name it writes, whatever the counter does meanwhile.
    if (!name_values)
      name_values = co_await output_file::output_file_name_values(handler.output_file_provider);
    engine::JobParams record{.id = id,
                             .input_file_path = file.input_path,
                             .presets_global = std::move(choice.presets),
                             .presets_override = std::move(override_value),
                             .media_type = file.media_type,
                             .source = file.source,
                             .name_values = name_values};
    TW_CO_ASSIGN_OR_RETURN(record.files_params,
                           co_await files_params_for(handler, record, std::move(merged)));

    if (auto failure =
            co_await run_check(rt, check_output_directory, record.files_params.output_directory)) {
      co_await known_job_error(handler, file, std::move(*failure));
      continue;
    }
    ++busy[type_slot(file.media_type)];
    records.push_back(std::move(record));
  }
  remove_presets_of(executor, files, check_only);
  co_await check_inputs_only(handler, checks, files, std::move(check_only), left);
  if (records.empty()) {
    leave_checks_ahead(handler, candidates, std::move(left), std::move(queueing.queued),
                       std::move(taken), std::move(checks));
    co_return Result<void>();
  }

  TW_CO_RETURN_IF_ERROR(co_await start_jobs(handler, std::move(records), std::move(making)));
  leave_checks_ahead(handler, candidates, std::move(left), std::move(queueing.queued),
                     std::move(taken), std::move(checks));

  if (force_restart_all) {
    const auto counter = co_await usersettings::storage::usersettings_get_output_file_counter(
        handler.user_settings_storage);
    TW_CO_RETURN_IF_ERROR(co_await usersettings::storage::usersettings_set_output_file_counter(
        handler.user_settings_storage, counter + 1));
  }
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> media_files_handler_trigger(const Handler& handler,
                                                                 MediaFilesTriggerSource source,
                                                                 bool forward_failure) {
  // Only the ids are read, not a copy of every file; they come in the sources' own order, so
  // each lands right after the one before.
  const std::vector<std::string> ids = handler.state->read([](const MediaFilesState& s) {
    std::vector<std::string> out;
    out.reserve(s.files.size());
    for (const auto& entry : s.files)
      out.push_back(entry.first);
    return out;
  });
  handler.execution_sources->with([&](std::map<std::string, MediaFileExecutionSource>& sources) {
    auto hint = sources.begin();
    for (const std::string& id : ids)
      hint = std::next(sources.insert_or_assign(hint, id, execution_source::Triggered{source}));
  });

  engine::engine_jobs_durations_mark_triggered(handler.engine_state);
  co_await media_files_track_execution_trigger(handler, source, Result<void>());

  engine::keyed_id_set_clear(*handler.cancelled_ids);
  engine::keyed_id_set_clear(*handler.restart_suppressed_ids);

  auto ran = co_await media_files_trigger_execution(handler, true);
  if (!ran && !ran.error().is(ext::storage::kMissingExtensionVariableError)) {
    analytics::report_non_fatal_error(kTriggerErrorKey, ran.error());
    if (forward_failure) {
      auto steps = handler.job_steps();
      Result<void> pushed = steps ? frontend_events::frontend_events_push_and_notify(
                                        (*steps)->context().frontend_events, kTriggerToastKey,
                                        ran.error().debug_text())
                                  : Result<void>(std::unexpected(std::move(steps).error()));
      if (!pushed) analytics::report_non_fatal_error(kTriggerForwardErrorKey, pushed.error());
    }
  }
  co_return ran;
}

}  // namespace tw::features::mf
