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

#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "features/mf/audio_file_name.h"
#include "features/mf/media_file_source_rules.h"
#include "platform/shell/app.h"

namespace tw::features::mf {

// A job of the emission's copy of the job table, which is in ascending order of ids. A waiting
// job is held as its id alone: all the records and the combined status take from it is that it
// waits, and the thousands of files handed in at once all wait. The copy is kept from one
// emission to the next, and a job equal to its kept copy is not copied again: while jobs run,
// few of them change between two emissions.
struct KeptJob {
  std::string id;
  // None for a waiting job.
  std::unique_ptr<const ext::engine::Job> held;
  // Whether the job differs from the last emission's copy.
  bool changed = true;
};
using KeptJobs = std::vector<KeptJob>;

namespace {

namespace engine = ext::engine;

std::uint64_t epoch_millis(engine::JobClock::time_point time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

MediaFileStatusDto status_of(const engine::Job* job) {
  if (!job) return status::Idle{};
  return std::visit(
      [](const auto& state) -> MediaFileStatusDto {
        using T = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<T, engine::JobQueued>) {
          return status::Pending{};
        } else if constexpr (std::is_same_v<T, engine::JobPending>) {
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
          return status::Error{state.error,           state.error_kind,      state.stage,
                               state.duration_millis, state.relevant_stdout, state.relevant_stderr};
        }
      },
      static_cast<const engine::Job::variant&>(*job));
}

// The job of the file `id` of an id-ordered walk: both tables are ordered by id, so the walk
// moves `at` forward instead of searching the job table for every file.
template <class Jobs>
const engine::Job* job_at(const Jobs& jobs, typename Jobs::const_iterator& at,
                          const std::string& id) {
  while (at != jobs.end() && at->first < id)
    ++at;
  return at != jobs.end() && at->first == id ? &at->second : nullptr;
}

const engine::Job& waiting_job() {
  static const engine::Job job = engine::JobQueued{};
  return job;
}

const KeptJob* kept_job_at(const KeptJobs& rows, KeptJobs::const_iterator& at,
                           const std::string& id) {
  while (at != rows.end() && at->id < id)
    ++at;
  return at != rows.end() && at->id == id ? &*at : nullptr;
}

// The job a kept row stands for; none without a row.
const engine::Job* job_of(const KeptJob* row) {
  if (!row) return nullptr;
  return row->held ? row->held.get() : &waiting_job();
}

const engine::Job* job_at(const KeptJobs& rows, KeptJobs::const_iterator& at,
                          const std::string& id) {
  return job_of(kept_job_at(rows, at, id));
}

std::uint64_t trigger_millis(const Handler& handler) {
  const auto time = handler.executor.trigger_time->with([](auto& t) { return t; });
  return time ? epoch_millis(*time) : 0;
}

std::shared_ptr<platform::shell::App> app_of(const Handler& handler) {
  return handler.app.lock();
}

void pause(const Handler& handler, std::string_view event, EmissionStep step) {
  if (handler.emission_order->pause_for_tests) handler.emission_order->pause_for_tests(event, step);
}

using SharedText = std::shared_ptr<const std::string>;

// Puts `text` into the cell unless the cell holds the text of a later emission; true when the
// text changed. When the cell holds the same text, `text` becomes the cell's, so that one text is
// held, not two equal ones: the files' text of thousands of files is megabytes.
bool swap_if_not_older(SerializedStateCell& cell, SharedText& text, std::uint64_t emission) {
  return cell.state.with([&](SerializedState& held) {
    if (emission < held.emission) return false;
    held.emission = emission;
    if (held.text == text) return false;
    if (*held.text == *text) {
      text = held.text;
      return false;
    }
    held.text = text;
    return true;
  });
}

// The cell's text when it is no longer `sent`.
SharedText text_other_than(SerializedStateCell& cell, const SharedText& sent) {
  return cell.state.with([&](SerializedState& held) -> SharedText {
    if (held.text == sent || *held.text == *sent) return nullptr;
    return held.text;
  });
}

SharedText held_text(SerializedStateCell& cell) {
  return cell.state.with([](SerializedState& held) { return held.text; });
}

Result<void> send(platform::shell::App& app, std::string_view event, const std::string& text) {
  return app.emit(event, nlohmann::json(text));
}

// Sends `text`, then again the cell's text for as long as another emission changed the cell while
// this one was sending, so that the cell's newest text is the last one delivered.
Result<void> send_newest(const Handler& handler, std::string_view event, SerializedStateCell& cell,
                         SharedText text) {
  auto app = app_of(handler);
  if (!app) return {};
  for (;;) {
    pause(handler, event, EmissionStep::before_send);
    if (auto sent = send(*app, event, *text); !sent) return sent;
    SharedText now = text_other_than(cell, text);
    if (!now) return {};
    text = std::move(now);
  }
}

// Swaps `text` into the cell and sends it when it changed.
Result<void> emit_if_changed(const Handler& handler, std::string_view event,
                             SerializedStateCell& cell, SharedText& text, std::uint64_t emission) {
  pause(handler, event, EmissionStep::before_swap);
  if (!swap_if_not_older(cell, text, emission)) return {};
  return send_newest(handler, event, cell, text);
}

// The sorted text of a small part, through its generic value once per distinct wire text.
template <class T>
void append_sorted_part(std::string& out, const T& part, SortedTextCache& cache) {
  std::string& wire_text = cache.wire_text;
  wire_text.clear();
  wire::write_json(wire_text, part);
  auto it = cache.parts.find(wire_text);
  if (it == cache.parts.end())
    it = cache.parts.emplace(wire_text, nlohmann::json::parse(wire_text).dump()).first;
  out += it->second;
}

// `name` is one of the records' own member names, which need no escaping.
void append_member(std::string& out, bool& first, std::string_view name) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += name;
  out += "\":";
}

void append_key(std::string& out, bool& first, const std::string& key) {
  if (!first) out += ',';
  first = false;
  wire::write_json(out, key);
  out += ':';
}

void drop(const Result<void>& r, std::string_view context) {
  if (!r) spdlog::debug("{}: {}", context, r.error().full_text());
}

}  // namespace

namespace {

const std::optional<std::vector<OutputFileInfo>>* output_files_of(const engine::Job* job) {
  if (!job) return nullptr;
  const auto* done = std::get_if<engine::JobCompleted>(job);
  if (!done || !done->shared_values || !done->shared_values->output_files) return nullptr;
  return &done->shared_values->output_files;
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
  if (const auto* outputs = output_files_of(job)) dto.output_files = *outputs;
  dto.thumbnail_path = file.thumbnail_path;
  dto.status = status_of(job);
  dto.file_source = file.source;
  return dto;
}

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
  if (job) media_file_status_set_job(status, *job);
  return status;
}

void media_file_status_set_job(FileStatus& status, const engine::Job& job) {
  status.status = status_of(&job);
  if (const auto* outputs = output_files_of(&job)) status.output_files = *outputs;
}

// Where a text written into a record stands in the record's text.
struct TextSpan {
  std::uint32_t at = 0;
  std::uint32_t size = 0;
};
struct WrittenSpans {
  TextSpan input_path;
  TextSpan thumbnail_path;
  TextSpan status;
};

namespace {

// Appends what `write` writes, and where it stands when `span` is given.
template <class Write>
void append_spanned(std::string& out, TextSpan* span, Write&& write) {
  const std::size_t at = out.size();
  write();
  if (span) *span = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(out.size() - at)};
}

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

}  // namespace

void media_file_dto_write_sorted(std::string& out, const MediaFileDto& dto,
                                 SortedTextCache& cache) {
  write_dto_sorted(out, dto, cache, nullptr);
}

MediaFilesProcessingStatus media_files_handler_calculate_processing_status(const Handler& handler,
                                                                           bool popover_only) {
  return processing_status_of(handler, media_files_handler_get_files(handler),
                              engine::engine_jobs_get_raw(handler.executor), popover_only);
}

namespace {

// The emission's copies of the two tables, in ascending order of their ids: a vector each, so that
// a copy is one block and the strings of its records rather than a tree of ten thousand nodes.
using FileRows = std::vector<std::pair<std::string, MediaFile>>;

// Brings `kept`, the last emission's copy of the job table, to the table as it stands, marking
// each job that changed. Under the job lock the table is only compared with the copy; a job is
// copied only when it changed, so that the lock is not held while ten thousand jobs are copied.
// `spare` lends its storage to the new copy and takes the old one's.
void refresh_jobs(const Handler& handler, KeptJobs& kept, KeptJobs& spare) {
  KeptJobs& rows = spare;
  rows.clear();
  handler.executor.jobs->with([&](const std::map<std::string, engine::Job>& jobs) {
    rows.reserve(jobs.size());
    auto old = kept.begin();
    for (const auto& [id, job] : jobs) {
      while (old != kept.end() && old->id < id)
        ++old;
      const bool waits = std::holds_alternative<engine::JobQueued>(job);
      if (old != kept.end() && old->id == id &&
          (waits ? !old->held : old->held && *old->held == job)) {
        old->changed = false;
        rows.push_back(std::move(*old));
        ++old;
        continue;
      }
      rows.push_back({id, waits ? nullptr : std::make_unique<const engine::Job>(job), true});
    }
  });
  std::swap(kept, rows);
  rows.clear();
}

template <class Files, class Jobs>
MediaFilesProcessingStatus processing_status_over(const Handler& handler, const Files& files,
                                                  const Jobs& jobs, bool popover_only) {
  std::size_t n = 0;
  for (const auto& [id, file] : files)
    n += !popover_only || media_file_source_in_popover(file.source) ? 1 : 0;
  if (n == 0) return processing_status::Idle{0, std::nullopt};

  const float share = 100.0f / static_cast<float>(n);
  float sum = 0;
  std::uint64_t total_size = 0, done = 0, completed = 0, failed = 0, processed_size = 0,
                completed_size = 0, shared = 0;
  std::optional<std::uint64_t> latest_finish;
  bool busy = false;
  const auto cancelled = engine::keyed_id_set_copy(*handler.cancelled_ids);
  // The finish times are read in one walk beside the files, under one hold of their lock: a
  // lookup for each of ten thousand files took its lock ten thousand times at every emission.
  handler.executor.durations_finished->with([&](const engine::JobTimes& times) {
    auto finish_it = times.begin();
    auto job_it = jobs.begin();
    for (const auto& [id, file] : files) {
      if (popover_only && !media_file_source_in_popover(file.source)) continue;
      total_size += file.input_file_size;
      while (finish_it != times.end() && finish_it->first < id)
        ++finish_it;
      if (finish_it != times.end() && finish_it->first == id) {
        const std::uint64_t finish = epoch_millis(finish_it->second);
        latest_finish = latest_finish ? std::max(*latest_finish, finish) : finish;
      }
      const engine::Job* found = job_at(jobs, job_it, id);
      if (!found) {
        if (cancelled.contains(id)) {
          sum += share;
          ++done;
        }
        continue;
      }
      const engine::Job& job = *found;
      // Stage position of the job's stage; a total of 0 counts as one stage.
      auto stage_part = [](const JobStage& stage) {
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
        if (const auto* d = std::get_if<engine::JobProgressDeterminate>(&running->progress))
          p = d->percentage;
        sum += share * (i * f + (p / 100.0f) * f);
      } else if (const auto* c = std::get_if<engine::JobCompleted>(&job)) {
        const auto [i, f] = stage_part(c->stage);
        sum += share * (i * f + f);
        processed_size += file.input_file_size;
        if (c->stage.total_stages != 0 && c->stage.stage_index == c->stage.total_stages - 1) {
          ++completed;
          ++done;
        }
        if (c->shared_values) {
          ++shared;
          const auto& outputs = c->shared_values->output_files;
          if (outputs && !outputs->empty()) completed_size += outputs->front().size;
        }
      } else if (const auto* e = std::get_if<engine::JobError>(&job)) {
        const auto [i, f] = stage_part(e->stage);
        sum += share * (i * f + f);
        ++done;
        ++failed;
      }
    }
  });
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
  if (busy) return processing_status::Processing{sum, completed, n, trigger_millis(handler)};
  return processing_status::Idle{n, total_size};
}

}  // namespace

MediaFilesProcessingStatus processing_status_of(const Handler& handler,
                                                const std::map<std::string, MediaFile>& files,
                                                const std::map<std::string, engine::Job>& jobs,
                                                bool popover_only) {
  return processing_status_over(handler, files, jobs, popover_only);
}

Result<void> media_files_handler_emit_combined_status(const MediaFilesProcessingStatus& status,
                                                      std::string_view event,
                                                      SerializedStateCell& cell,
                                                      const Handler& handler,
                                                      std::uint64_t emission) {
  if (emission == 0) emission = handler.emission_order->next.fetch_add(1);
  SharedText text = std::make_shared<const std::string>(media_files_sorted_text(status));
  return emit_if_changed(handler, event, cell, text, emission);
}

// One record of the last files emission: where its member ("id":{...}) stands in the emitted
// text, and the values it was written from that the text does not give back as they are. A file
// whose values equal its record's is not written again, so that an emission's writing grows with
// what changed (the jobs' every change emits). The record keeps no second copy of the file's
// texts: the path, the preview's path and the status are compared as the texts they were written
// as, in the text the cell holds too.
struct EmittedRecord {
  std::string id;
  TextSpan member;
  // Within the member.
  WrittenSpans spans;
  MediaType media_type = MediaType::video;
  bool has_settings_override = false;
  MediaFileSource file_source;
  std::uint64_t input_file_size = 0;
  std::optional<nlohmann::json> presets_override;
  std::optional<std::vector<OutputFileInfo>> output_files;
};

// The records in ascending order of their ids, as the tracked files come, and the text they stand
// in.
struct EmittedRecords {
  std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
  std::vector<EmittedRecord> records;
  // The job table as the last emission copied it, and the storage of the copy before.
  KeptJobs jobs;
  KeptJobs spare_jobs;
  // The tracked files as the last emission copied them, and the count of changes they were copied
  // at.
  std::shared_ptr<const FileRows> files;
  std::uint64_t files_changes = 0;
};

namespace {

// The tracked files as the last emission copied them, unless they changed since. The count is read
// before the copy, so that a change made meanwhile has the next emission copy them again. While
// jobs run only the jobs change, and each emission copied ten thousand records it already held.
std::shared_ptr<const FileRows> file_rows(const Handler& handler, EmittedRecords& kept) {
  const std::uint64_t changes = handler.state->changes();
  if (kept.files && kept.files_changes == changes) return kept.files;
  kept.files = std::make_shared<const FileRows>(handler.state->read(
      [](const MediaFilesState& s) { return FileRows(s.files.begin(), s.files.end()); }));
  kept.files_changes = changes;
  return kept.files;
}

std::string_view span_of(std::string_view text, TextSpan span) {
  return text.substr(span.at, span.size);
}

// Whether `kept`, standing in `text`, is what the file's record would be written as now.
bool still_written(const EmittedRecord& kept, std::string_view text, const MediaFile& file,
                   const engine::Job* job, const std::optional<nlohmann::json>& presets_override,
                   bool has_override, SortedTextCache& cache, std::string& scratch) {
  if (kept.media_type != file.media_type || kept.input_file_size != file.input_file_size ||
      kept.has_settings_override != has_override || !(kept.file_source == file.source) ||
      kept.presets_override != presets_override)
    return false;
  const auto* outputs = output_files_of(job);
  if (outputs ? kept.output_files != *outputs : kept.output_files.has_value()) return false;
  const std::string_view member = span_of(text, kept.member);
  scratch.clear();
  wire::write_json(scratch, file.input_path);
  if (span_of(member, kept.spans.input_path) != scratch) return false;
  scratch.clear();
  wire::write_json(scratch, file.thumbnail_path);
  if (span_of(member, kept.spans.thumbnail_path) != scratch) return false;
  scratch.clear();
  append_sorted_part(scratch, status_of(job), cache);
  return span_of(member, kept.spans.status) == scratch;
}

// The record and its member text.
std::pair<EmittedRecord, std::string> write_record(const std::string& id, const MediaFile& file,
                                                   const engine::Job* job,
                                                   std::optional<nlohmann::json> presets_override,
                                                   bool has_override, SortedTextCache& cache,
                                                   std::string& scratch) {
  EmittedRecord record{.id = id,
                       .media_type = file.media_type,
                       .has_settings_override = has_override,
                       .file_source = file.source,
                       .input_file_size = file.input_file_size,
                       .presets_override = presets_override};
  MediaFileDto dto = dto_build(file, job, std::move(presets_override), has_override);
  scratch.clear();
  bool alone = true;
  append_key(scratch, alone, id);
  write_dto_sorted(scratch, dto, cache, &record.spans);
  record.output_files = std::move(dto.output_files);
  // At its own size: it waits beside the others of the emission.
  return {std::move(record), std::string(scratch)};
}

// The files' presets overrides and the ids of the files with a `settings` layer, copied once for
// an emission and read beside the files in ascending order of their ids: reading them file by
// file took two locks for each of ten thousand files at every emission.
struct FileLayers {
  std::map<std::string, nlohmann::json> overrides;
  std::vector<std::string> with_settings;
};

FileLayers file_layers(const Handler& handler) {
  FileLayers layers;
  layers.overrides =
      handler.presets_override->with([](const auto& overrides) { return overrides; });
  handler.per_file_params->with([&](const std::map<std::string, PerFileParamsEntry>& params) {
    for (const auto& [id, entry] : params)
      if (entry.settings) layers.with_settings.push_back(id);
  });
  return layers;
}

void emit_changed_state(const Handler& handler) {
  const std::uint64_t emission = handler.emission_order->next.fetch_add(1);
  auto& kept = handler.emission_order->records;
  if (!kept) kept = std::make_shared<EmittedRecords>();
  const std::shared_ptr<const FileRows> files_before = kept->files;
  std::shared_ptr<const FileRows> file_copy = file_rows(handler, *kept);
  const FileRows& files = *file_copy;
  // With the files as the last emission had them, its records stand in the same places, and a
  // record whose job and layers did not change is as it was.
  const bool same_files = file_copy == files_before && kept->records.size() == files.size();
  refresh_jobs(handler, kept->jobs, kept->spare_jobs);
  const KeptJobs& jobs = kept->jobs;
  const FileLayers layers = file_layers(handler);
  const std::string_view kept_text = *kept->text;
  // The ids come in ascending byte order from the map, and the kept records in the same order.
  // The records written anew wait in `written` (by their place) until the text's size is known.
  SortedTextCache cache;
  std::string scratch;
  std::vector<EmittedRecord> records;
  if (same_files) {
    records = std::move(kept->records);
  } else {
    records.reserve(files.size());
  }
  std::vector<std::pair<std::size_t, std::string>> written;
  std::size_t size = 2 + (files.empty() ? 0 : files.size() - 1);
  auto job_it = jobs.begin();
  auto override_it = layers.overrides.begin();
  auto settings_it = layers.with_settings.begin();
  auto at = kept->records.begin();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [id, file] = files[i];
    while (override_it != layers.overrides.end() && override_it->first < id)
      ++override_it;
    while (settings_it != layers.with_settings.end() && *settings_it < id)
      ++settings_it;
    std::optional<nlohmann::json> presets_override;
    if (override_it != layers.overrides.end() && override_it->first == id)
      presets_override = override_it->second;
    const bool has_override = media_file_has_settings_override(
        file, settings_it != layers.with_settings.end() && *settings_it == id, presets_override);
    const KeptJob* row = kept_job_at(jobs, job_it, id);
    const engine::Job* job = job_of(row);

    EmittedRecord* prior = nullptr;
    if (same_files) {
      prior = &records[i];
    } else {
      while (at != kept->records.end() && at->id < id)
        ++at;
      if (at != kept->records.end() && at->id == id) prior = &*at++;
    }
    const bool unchanged = prior && ((same_files && row && !row->changed &&
                                      prior->has_settings_override == has_override &&
                                      prior->presets_override == presets_override) ||
                                     still_written(*prior, kept_text, file, job, presets_override,
                                                   has_override, cache, scratch));
    if (!unchanged) {
      auto [record, member] =
          write_record(id, file, job, std::move(presets_override), has_override, cache, scratch);
      record.member.size = static_cast<std::uint32_t>(member.size());
      if (same_files) {
        records[i] = std::move(record);
      } else {
        records.push_back(std::move(record));
      }
      written.emplace_back(i, std::move(member));
    } else if (!same_files) {
      records.push_back(std::move(*prior));
    }
    size += records[i].member.size;
  }
  // The whole text at its own size: it is kept in the cell until the next change.
  std::string text;
  text.reserve(size);
  text += '{';
  auto fresh = written.begin();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != 0) text += ',';
    const auto member_at = static_cast<std::uint32_t>(text.size());
    if (fresh != written.end() && fresh->first == i) {
      text += fresh->second;
      ++fresh;
    } else {
      text += span_of(kept_text, records[i].member);
    }
    records[i].member.at = member_at;
  }
  text += '}';
  written.clear();
  kept->records = std::move(records);
  kept->text = std::make_shared<const std::string>(std::move(text));
  // Both statuses from the copies the records were built from, so that the three texts of one
  // emission describe one moment. Both copies are kept for the next emission.
  const auto status_all = processing_status_over(handler, files, jobs, false);
  const auto status_popover = processing_status_over(handler, files, jobs, true);
  auto files_sent =
      emit_if_changed(handler, kFilesEvent, *handler.serialized_files, kept->text, emission);
  if (!files_sent) return drop(files_sent, "media-files-handler-emit-separate-event");
  auto all_sent = media_files_handler_emit_combined_status(
      status_all, kCombinedAllEvent, *handler.serialized_combined_all, handler, emission);
  if (!all_sent) return drop(all_sent, "media-files-handler-emit-combined-event-all");
  drop(media_files_handler_emit_combined_status(status_popover, kCombinedPopoverEvent,
                                                *handler.serialized_combined_popover, handler,
                                                emission),
       "media-files-handler-emit-combined-event-popover");
}

// An emission that throws gives up building, so that the next call builds again, writing every
// record anew: the kept ones may have been taken apart.
void emit_or_give_up(const Handler& handler) {
  const auto began = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(handler.emission_order->building_mutex);
    handler.emission_order->last_began = began;
  }
  try {
    emit_changed_state(handler);
    std::lock_guard lock(handler.emission_order->building_mutex);
    handler.emission_order->last_build = std::chrono::steady_clock::now() - began;
  } catch (...) {
    handler.emission_order->records.reset();
    std::lock_guard lock(handler.emission_order->building_mutex);
    handler.emission_order->building = false;
    handler.emission_order->again = false;
    throw;
  }
}

// Whether the building emission was asked for another; when not, it stops building.
bool built_and_marked_again(EmissionOrder& order) {
  std::lock_guard lock(order.building_mutex);
  if (order.again) {
    order.again = false;
    return true;
  }
  order.building = false;
  return false;
}

// Emissions built in the background for the jobs' changes begin at least this long after the last
// one began: while many jobs run, the state changes every few milliseconds, and building the whole
// list after each change took a few percent of the jobs' own throughput. The last change is still
// emitted, at most this much later. A list whose build takes longer than a fourth of that is built
// at most a fourth of the time: at ten thousand files a build took about 20 ms, and built every
// 50 ms it took about two fifths of a core from the checks and the jobs' own steps.
constexpr auto kBackgroundEmissionSpacing = std::chrono::milliseconds(50);
constexpr int kBuildShare = 4;

// When the next spaced build may begin; under the order's mutex.
std::chrono::steady_clock::time_point next_spaced_build_locked(const EmissionOrder& order) {
  return order.last_began + std::max<std::chrono::steady_clock::duration>(
                                kBackgroundEmissionSpacing, kBuildShare * order.last_build);
}

std::chrono::steady_clock::time_point next_spaced_build(EmissionOrder& order) {
  std::lock_guard lock(order.building_mutex);
  return next_spaced_build_locked(order);
}

void build_in_background(const Handler& handler, std::weak_ptr<const Handler> spaced);

// A build after `after`. The wait holds the handler only weakly: a handler kept alive by a
// pending build would outlive the services its owner tears down after it.
void build_later(runtime::Runtime& rt, std::weak_ptr<const Handler> spaced,
                 std::chrono::steady_clock::duration after) {
  if (after <= std::chrono::steady_clock::duration::zero()) {
    if (auto handler = spaced.lock()) build_in_background(*handler, spaced);
    return;
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(rt.executor(), after);
  timer->async_wait([timer, spaced](const boost::system::error_code&) {
    if (auto handler = spaced.lock()) build_in_background(*handler, spaced);
  });
}

// Builds until no change is marked: each next build a spacing after the last one began when the
// builds are spaced, else at once.
void build_marked(const Handler& handler, const std::weak_ptr<const Handler>& spaced) {
  for (;;) {
    emit_or_give_up(handler);
    if (!built_and_marked_again(*handler.emission_order)) return;
    if (spaced.expired()) continue;
    build_later(*handler.runtime, spaced,
                next_spaced_build(*handler.emission_order) - std::chrono::steady_clock::now());
    return;
  }
}

// Builds on a blocking thread: an emission's building is a few milliseconds of work over every
// tracked file after each job's every change, and on a worker it held up the jobs' own steps
// queued behind it. While a spaced build waits, the emission stays marked as building, so that the
// changes made in between fold into it rather than build beside it.
void build_in_background(const Handler& handler, std::weak_ptr<const Handler> spaced) {
  auto owner = std::make_shared<Handler>(handler);
  handler.runtime->post_blocking([owner, spaced = std::move(spaced)] {
    // Nothing may escape into the thread that runs it; the next change builds again.
    try {
      build_marked(*owner, spaced);
    } catch (const std::exception& e) {
      spdlog::debug("media-files-handler-emit-state: {}", e.what());
    }
  });
}

// Marks a change for the emission building now. When none was, the caller is to build, and gets
// when the next spaced build may begin.
std::optional<std::chrono::steady_clock::time_point> take_building(EmissionOrder& order) {
  std::lock_guard lock(order.building_mutex);
  if (order.building) {
    order.again = true;
    return std::nullopt;
  }
  order.building = true;
  return next_spaced_build_locked(order);
}

}  // namespace

void media_files_handler_emit_state(const Handler& handler, bool force) {
  if (force) {
    auto app = app_of(handler);
    if (!app) return;
    const std::pair<const char*, SerializedStateCell*> cells[] = {
        {kFilesEvent, handler.serialized_files.get()},
        {kCombinedAllEvent, handler.serialized_combined_all.get()},
        {kCombinedPopoverEvent, handler.serialized_combined_popover.get()}};
    const char* contexts[] = {"media-files-handler-emit-separate-event-force",
                              "media-files-handler-emit-combined-event-force-all",
                              "media-files-handler-emit-combined-event-force-popover"};
    for (std::size_t k = 0; k < 3; ++k) {
      auto sent = send(*app, cells[k].first, *held_text(*cells[k].second));
      if (!sent) return drop(sent, contexts[k]);
    }
    return;
  }

  EmissionOrder& order = *handler.emission_order;
  if (!take_building(order)) return;
  // The caller builds its own emission and at most one more for the changes made meanwhile;
  // further ones go to the background, so that a caller with work of its own (an intake about to
  // answer) is not held building for changes that keep coming.
  emit_or_give_up(handler);
  if (!built_and_marked_again(order)) return;
  emit_or_give_up(handler);
  if (!built_and_marked_again(order)) return;
  build_in_background(handler, {});
}

void media_files_handler_emit_state_in_background(const std::shared_ptr<const Handler>& handler) {
  const auto next = take_building(*handler->emission_order);
  if (!next) return;
  build_later(*handler->runtime, handler, *next - std::chrono::steady_clock::now());
}

}  // namespace tw::features::mf
