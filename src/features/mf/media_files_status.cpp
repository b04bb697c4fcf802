/*
 * Turns tracked files and their engine jobs into front-end records, sorted JSON text and combined
 * progress. A job reaches the code as a pointer, null meaning no job, and one mapping from job
 * state to file status serves both kinds of record. Combined progress takes two passes over the
 * files: the first counts them to fix each file's share of 100 percent, the second adds up their
 * jobs in a tally. The second pass steps through files, jobs and finish times side by side, so all
 * three must be in ascending id order. The functions at the end adapt callers' arguments to these
 * shared parts.
 */
#include "features/mf/media_files_status.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "features/mf/audio_file_name.h"
#include "features/mf/media_file_source_rules.h"
#include "features/mf/media_files_status_parts.h"

namespace tw::features::mf {
namespace status_parts {
namespace {

namespace engine = ext::engine;

// A time before the epoch gives 0, because a negative count cast to unsigned would wrap to a huge
// number: -5 ms becomes 0.
std::uint64_t epoch_millis(engine::JobClock::time_point time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// One static object, so that the address job_of hands out stays valid after the call and no row
// has to own a queued job.
const engine::Job& waiting_job() {
  static const engine::Job job = engine::JobQueued{};
  return job;
}

// `name` is one of the records' own member names, which need no escaping.
void append_member(std::string& out, bool& first, std::string_view name) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += name;
  out += "\":";
}

// Appends what `write` writes, and where it stands when `span` is given.
template <class Write>
void append_spanned(std::string& out, TextSpan* span, Write&& write) {
  // The span is an offset from the start of `out`, not of the record: with 120 bytes already there
  // and 9 written, it is {120, 9}. Both numbers are 32-bit, so `out` has to stay below 4 GiB.
  const std::size_t at = out.size();
  write();
  if (span) *span = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(out.size() - at)};
}

}  // namespace

// A non-null result always points to an optional that holds a list, possibly an empty one. It
// points into the job's own shared values, so use or copy it while the job lives.
const std::optional<std::vector<OutputFileInfo>>* output_files_of(const engine::Job* job) {
  if (!job) return nullptr;
  const auto* done = std::get_if<engine::JobCompleted>(job);
  if (!done || !done->shared_values || !done->shared_values->output_files) return nullptr;
  return &done->shared_values->output_files;
}

MediaFileStatusDto status_of(const engine::Job* job) {
  if (!job) return status::Idle{};
  // The cast hands std::visit the variant that Job is built on.
  return std::visit(
      [](const auto& state) -> MediaFileStatusDto {
        using T = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<T, engine::JobQueued>) {
          return status::Pending{};
        } else if constexpr (std::is_same_v<T, engine::JobPending>) {
          // The engine's pending state is shown as processing without a percentage; only a queued
          // job is shown as pending.
          return status::Processing{progress::Indeterminate{},
                                    JobStage{"pending", 0, 0, std::nullopt}};
        } else if constexpr (std::is_same_v<T, engine::JobRunning>) {
          MediaFileStatusProgressDto p = progress::Indeterminate{};
          if (const auto* d = std::get_if<engine::JobProgressDeterminate>(&state.progress))
            p = progress::Determinate{d->percentage};
          return status::Processing{p, state.stage};
        } else if constexpr (std::is_same_v<T, engine::JobCompleted>) {
          return status::Completed{state.stage, state.duration_millis};
        } else {
          // Takes whatever state the branches above left over. A new job state without these error
          // fields fails to compile here, so it needs a branch of its own.
          return status::Error{state.error,           state.error_kind,      state.stage,
                               state.duration_millis, state.relevant_stdout, state.relevant_stderr};
        }
      },
      static_cast<const engine::Job::variant&>(*job));
}

// Finds the row of `id` by moving `at` forward, so a caller must keep `at` between calls and ask
// in ascending order. With rows a, c, d, asking for b stops at c and returns null; asking for c
// then matches without a step. Asking for a afterwards would miss it.
const KeptJob* kept_job_at(const KeptJobs& rows, KeptJobs::const_iterator& at,
                           const std::string& id) {
  while (at != rows.end() && at->id < id)
    ++at;
  return at != rows.end() && at->id == id ? &*at : nullptr;
}

// Tells two absences apart: no row means no job, while a row that holds no job stands for a queued
// one and so keeps the combined status busy.
const engine::Job* job_of(const KeptJob* row) {
  if (!row) return nullptr;
  return row->held ? row->held.get() : &waiting_job();
}

// Unlike append_member, writes the key through the JSON writer, since a key given at run time may
// need escaping.
void append_key(std::string& out, bool& first, const std::string& key) {
  if (!first) out += ',';
  first = false;
  wire::write_json(out, key);
  out += ':';
}

MediaFileDto dto_build(const MediaFile& file, const engine::Job* job,
                       std::optional<nlohmann::json> presets_override, bool has_settings_override) {
  MediaFileDto dto;
  dto.id = file.id;
  dto.media_type = file.media_type;
  dto.is_audio_only = is_audio_file_name(file.media_type != MediaType::video, file.input_path);
  dto.input_path = file.input_path;
  dto.input_file_size = file.input_file_size;
  dto.presets_override = presets_override ? std::move(*presets_override) : nlohmann::json::object();
  dto.has_settings_override = has_settings_override;
  // Without a completed job that has a list, the member stays unset and is written as null; an
  // empty list is still written as a list.
  if (const auto* outputs = output_files_of(job)) dto.output_files = *outputs;
  dto.thumbnail_path = file.thumbnail_path;
  dto.status = status_of(job);
  dto.file_source = file.source;
  return dto;
}

// Appends to whatever `out` already holds. A new member must go in at its byte-order place, or the
// text stops matching media_files_sorted_text: "id" precedes "inputFileSize" because d sorts
// before n, and "inputFileSize" precedes "inputPath" because F sorts before P.
void write_dto_sorted(std::string& out, const MediaFileDto& dto, SortedTextCache& cache,
                      WrittenSpans* spans) {
  // The members in ascending byte order of their names.
  bool first = true;
  out += '{';
  append_member(out, first, "fileSource");
  append_sorted_part(out, dto.file_source, cache);
  append_member(out, first, "hasSettingsOverride");
  out += dto.has_settings_override ? "true" : "false";
  append_member(out, first, "id");
  wire::write_json(out, dto.id);
  append_member(out, first, "inputFileSize");
  out += std::to_string(dto.input_file_size);
  append_member(out, first, "inputPath");
  append_spanned(out, spans ? &spans->input_path : nullptr,
                 [&] { wire::write_json(out, dto.input_path); });
  append_member(out, first, "isAudioOnly");
  out += dto.is_audio_only ? "true" : "false";
  append_member(out, first, "mediaType");
  wire::write_json(out, dto.media_type);
  append_member(out, first, "outputFiles");
  if (dto.output_files)
    append_sorted_part(out, *dto.output_files, cache);
  else
    out += "null";
  // The override needs no sorting of its own, as nlohmann::json keeps object members ordered by
  // key; the indent of -1 gives compact text.
  append_member(out, first, "presetsOverride");
  // A bad UTF-8 sequence becomes U+FFFD, as the record writer has it.
  out += dto.presets_override.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  append_member(out, first, "status");
  append_spanned(out, spans ? &spans->status : nullptr,
                 [&] { append_sorted_part(out, dto.status, cache); });
  append_member(out, first, "thumbnailPath");
  append_spanned(out, spans ? &spans->thumbnail_path : nullptr,
                 [&] { wire::write_json(out, dto.thumbnail_path); });
  out += '}';
}

namespace {

// The job of the file `id` of an id-ordered walk: both tables are ordered by id, so the walk
// moves `at` forward instead of searching the job table for every file.
template <class Jobs>
const engine::Job* job_at(const Jobs& jobs, typename Jobs::const_iterator& at,
                          const std::string& id) {
  while (at != jobs.end() && at->first < id)
    ++at;
  return at != jobs.end() && at->first == id ? &at->second : nullptr;
}

// Lets the same walk run over kept rows as over a job map; here a row without a held job counts as
// queued.
const engine::Job* job_at(const KeptJobs& rows, KeptJobs::const_iterator& at,
                          const std::string& id) {
  return job_of(kept_job_at(rows, at, id));
}

// The time is copied out inside `with` and converted afterwards; 0 stands for no trigger time.
std::uint64_t trigger_millis(const Handler& handler) {
  const auto time = handler.engine_state.trigger_time->with([](auto& t) { return t; });
  return time ? epoch_millis(*time) : 0;
}

// One combined status as the walk adds it up.
struct Tally {
  // The number of files counted. It and `share` must be final before the first add, since add
  // scales progress by `share`.
  std::size_t n = 0;
  // Percentage points one file is worth: 25 with four files.
  float share = 0;
  float sum = 0;
  // `done` covers completed, failed and cancelled files, so completed plus failed can be less than
  // `done`.
  std::uint64_t total_size = 0, done = 0, completed = 0, failed = 0, processed_size = 0,
                completed_size = 0, shared = 0;
  std::optional<std::uint64_t> latest_finish;
  bool busy = false;

  void add(const MediaFile& file, std::optional<std::uint64_t> finish, const engine::Job* found,
           bool cancelled) {
    total_size += file.input_file_size;
    // Taken before the job is looked at, so a finish time counts even for a file that no longer
    // has a job.
    if (finish) latest_finish = latest_finish ? std::max(*latest_finish, *finish) : *finish;
    if (!found) {
      // A cancelled file without a job counts as done with its full share, but as neither
      // completed nor failed. Without a job or a cancellation the file stays undone and holds back
      // the completed status.
      if (cancelled) {
        sum += share;
        ++done;
      }
      return;
    }
    const engine::Job& job = *found;
    // Stage position of the job's stage; a total of 0 counts as one stage.
    auto stage_part = [](const JobStage& stage) {
      // Keeps the division below from dividing by zero.
      const float t = stage.total_stages == 0 ? 1.0f : static_cast<float>(stage.total_stages);
      return std::pair{static_cast<float>(stage.stage_index), 1.0f / t};
    };
    if (std::holds_alternative<engine::JobQueued>(job) ||
        std::holds_alternative<engine::JobPending>(job)) {
      busy = true;
    } else if (const auto* running = std::get_if<engine::JobRunning>(&job)) {
      busy = true;
      const auto [i, f] = stage_part(running->stage);
      float p = 0;
      // Progress without a percentage leaves `p` at 0, so the file counts as standing at the start
      // of its stage.
      if (const auto* d = std::get_if<engine::JobProgressDeterminate>(&running->progress))
        p = d->percentage;
      // Finished stages plus the part done of this one. With a share of 25, stage index 1 of 2 at
      // 50 percent adds 25 * (1 * 0.5 + 0.5 * 0.5) = 18.75.
      sum += share * (i * f + (p / 100.0f) * f);
    } else if (const auto* c = std::get_if<engine::JobCompleted>(&job)) {
      const auto [i, f] = stage_part(c->stage);
      // The whole stage counts: with a share of 25, index 0 of 2 adds 12.5 and index 1 adds the
      // full 25.
      sum += share * (i * f + f);
      processed_size += file.input_file_size;
      // Only the last stage finishes the file. With two stages, completing index 0 adds progress
      // and processed size but leaves the file undone.
      if (c->stage.total_stages != 0 && c->stage.stage_index == c->stage.total_stages - 1) {
        ++completed;
        ++done;
      }
      if (c->shared_values) {
        ++shared;
        const auto& outputs = c->shared_values->output_files;
        // Only the first output's size is counted, however many outputs the job lists.
        if (outputs && !outputs->empty()) completed_size += outputs->front().size;
      }
    } else if (const auto* e = std::get_if<engine::JobError>(&job)) {
      // The failed stage counts in full, and the file is done even when earlier than its last
      // stage.
      const auto [i, f] = stage_part(e->stage);
      sum += share * (i * f + f);
      ++done;
      ++failed;
    }
  }

  MediaFilesProcessingStatus status(const Handler& handler) const {
    // Must come before the comparison below, which would hold for no files as 0 == 0 and report an
    // empty list as completed.
    if (n == 0) return processing_status::Idle{0, std::nullopt};
    if (done == n) {
      return processing_status::Completed{
          .all_shared_values = shared == completed && latest_finish.has_value(),
          .files_count_completed = completed,
          .files_count_failed = failed,
          .files_count_total = n,
          .files_size_total = total_size,
          .files_size_processed = processed_size,
          .files_size_completed = completed_size,
          .timestamp_start = trigger_millis(handler),
          .timestamp_finish = latest_finish};
    }
    // At least one job is queued, pending or running while some file is not done; `sum` is the
    // percentage.
    if (busy) return processing_status::Processing{sum, completed, n, trigger_millis(handler)};
    return processing_status::Idle{n, total_size};
  }
};

// The combined status of all files and that of the pop-over's, each only when asked for, from one
// walk over the files: the emission wants both, and two walks read the ten thousand files, their
// jobs and their finish times twice, each under the finish times' lock that every job's end takes.
template <class Files, class Jobs>
std::pair<MediaFilesProcessingStatus, MediaFilesProcessingStatus> processing_statuses_over(
    const Handler& handler, const Files& files, const Jobs& jobs, bool want_all,
    bool want_popover) {
  Tally all, popover;
  for (const auto& [id, file] : files) {
    // Counting needs a pass of its own, because the share depends on the final number of files.
    all.n += want_all ? 1 : 0;
    popover.n += want_popover && media_file_source_in_popover(file.source) ? 1 : 0;
  }
  // An empty tally keeps its share of 0 instead of dividing by zero.
  for (Tally* tally : {&all, &popover})
    if (tally->n != 0) tally->share = 100.0f / static_cast<float>(tally->n);
  if (all.n != 0 || popover.n != 0) {
    // Copied before the finish times' lock is taken, so the walk under that lock need not reach
    // for the set again.
    const auto cancelled = engine::keyed_id_set_copy(*handler.cancelled_ids);
    // The finish times are read in one walk beside the files, under one hold of their lock: a
    // lookup for each of ten thousand files took its lock ten thousand times at every emission.
    handler.engine_state.durations_finished->with([&](const engine::JobTimes& times) {
      auto finish_it = times.begin();
      auto job_it = jobs.begin();
      for (const auto& [id, file] : files) {
        const bool in_all = want_all;
        const bool in_popover = want_popover && media_file_source_in_popover(file.source);
        // Skipping a file leaves the iterators behind, which does no harm: they catch up at the
        // next file that counts.
        if (!in_all && !in_popover) continue;
        while (finish_it != times.end() && finish_it->first < id)
          ++finish_it;
        std::optional<std::uint64_t> finish;
        if (finish_it != times.end() && finish_it->first == id)
          finish = epoch_millis(finish_it->second);
        const engine::Job* found = job_at(jobs, job_it, id);
        // A job outranks a cancellation: a file that has one is judged by its job's state alone.
        const bool was_cancelled = !found && cancelled.contains(id);
        if (in_all) all.add(file, finish, found, was_cancelled);
        if (in_popover) popover.add(file, finish, found, was_cancelled);
      }
    });
  }
  // Built after the finish times' lock is released. A status that was not asked for has counted no
  // files and comes back as idle with 0.
  return {all.status(handler), popover.status(handler)};
}

template <class Files, class Jobs>
MediaFilesProcessingStatus processing_status_over(const Handler& handler, const Files& files,
                                                  const Jobs& jobs, bool popover_only) {
  auto [all, popover] = processing_statuses_over(handler, files, jobs, !popover_only, popover_only);
  // The moves matter because both names are bindings to parts of a pair, which a plain return
  // would copy.
  return popover_only ? std::move(popover) : std::move(all);
}

}  // namespace

std::pair<MediaFilesProcessingStatus, MediaFilesProcessingStatus> processing_statuses_of_rows(
    const Handler& handler, const FileRows& files, const KeptJobs& jobs) {
  return processing_statuses_over(handler, files, jobs, true, true);
}

}  // namespace status_parts

namespace {

namespace engine = ext::engine;
using status_parts::dto_build;
using status_parts::output_files_of;
using status_parts::status_of;
using status_parts::write_dto_sorted;

}  // namespace

MediaFileDto media_file_status_dto_build(const MediaFile& file,
                                         const std::optional<engine::Job>& job,
                                         std::optional<nlohmann::json> presets_override,
                                         bool has_settings_override) {
  return dto_build(file, job ? &*job : nullptr, std::move(presets_override), has_settings_override);
}

FileStatus media_file_status_build(const MediaFile& file, const engine::Job* job) {
  FileStatus status{file.id,      file.media_type, file.input_path, file.input_file_size,
                    std::nullopt, status::Idle{},  file.source};
  // Without a job the record keeps the idle status and unset outputs given above, which agrees
  // with status_of for a null job.
  if (job) media_file_status_set_job(status, *job);
  return status;
}

void media_file_status_set_job(FileStatus& status, const engine::Job& job) {
  status.status = status_of(&job);
  // Outputs are set but never cleared here, so the status should come in without any, as the
  // header asks.
  if (const auto* outputs = output_files_of(&job)) status.output_files = *outputs;
}

void media_file_dto_write_sorted(std::string& out, const MediaFileDto& dto,
                                 SortedTextCache& cache) {
  write_dto_sorted(out, dto, cache, nullptr);
}

MediaFilesProcessingStatus media_files_handler_calculate_processing_status(const Handler& handler,
                                                                           bool popover_only) {
  // Files and jobs are fetched by separate calls and may differ by a moment. The walk copes: a job
  // whose file is absent is stepped over, and a file without a job adds no progress unless it was
  // cancelled.
  return processing_status_of(handler, media_files_handler_get_files(handler),
                              engine::engine_jobs_get_raw(handler.engine_state), popover_only);
}

// Both maps must be keyed by file id, since the walk pairs entries by comparing keys.
MediaFilesProcessingStatus processing_status_of(const Handler& handler,
                                                const std::map<std::string, MediaFile>& files,
                                                const std::map<std::string, engine::Job>& jobs,
                                                bool popover_only) {
  return status_parts::processing_status_over(handler, files, jobs, popover_only);
}

}  // namespace tw::features::mf
