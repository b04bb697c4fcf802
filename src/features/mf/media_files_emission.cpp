#include "features/mf/media_files_status.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "features/mf/media_files_status_parts.h"
#include "platform/shell/app.h"

namespace tw::features::mf {

namespace {

namespace engine = ext::engine;
using status_parts::append_key;
using status_parts::append_sorted_part;
using status_parts::dto_build;
using status_parts::job_of;
using status_parts::kept_job_at;
using status_parts::output_files_of;
using status_parts::processing_statuses_of_rows;
using status_parts::status_of;
using status_parts::write_dto_sorted;

std::shared_ptr<platform::shell::App> app_of(const Handler& handler) {
  return handler.app.lock();
}

void pause(const Handler& handler, std::string_view event, EmissionStep step) {
  if (handler.emission_order->pause_for_tests) handler.emission_order->pause_for_tests(event, step);
}

using SharedText = std::shared_ptr<const std::string>;

// Puts `text` into the cell unless the cell holds the text of a later emission; true when the
// text changed. When the cell holds the same text, `text` becomes the cell's, so that one text is
// held, not two equal ones: the files' text of thousands of files is megabytes. `differs_from` is
// a text known to differ from `text`: a cell holding it changes without the two being compared,
// which read megabytes up to the first changed record at every job's change.
bool swap_if_not_older(SerializedStateCell& cell, SharedText& text, std::uint64_t emission,
                       const std::string* differs_from = nullptr) {
  return cell.state.with([&](SerializedState& held) {
    if (emission < held.emission) return false;
    held.emission = emission;
    if (held.text == text) return false;
    if (differs_from && held.text.get() == differs_from) {
      held.text = text;
      return true;
    }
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
                             SerializedStateCell& cell, SharedText& text, std::uint64_t emission,
                             const std::string* differs_from = nullptr) {
  pause(handler, event, EmissionStep::before_swap);
  if (!swap_if_not_older(cell, text, emission, differs_from)) return {};
  return send_newest(handler, event, cell, text);
}

void drop(const Result<void>& r, std::string_view context) {
  if (!r) spdlog::debug("{}: {}", context, r.error().full_text());
}

// Marks whether `row` still holds `job`, copying the job when it does not.
void refresh_row(KeptJob& row, const engine::Job& job) {
  const bool waits = std::holds_alternative<engine::JobQueued>(job);
  if (waits ? !row.held : row.held && *row.held == job) {
    row.changed = false;
    return;
  }
  row.held = waits ? nullptr : std::make_unique<const engine::Job>(job);
  row.changed = true;
}

// Brings `kept`, the last emission's copy of the job table, to the table as it stands, marking
// each job that changed. Under the job lock the table is only compared with the copy; a job is
// copied only when it changed, so that the lock is not held while ten thousand jobs are copied.
// While the table holds the same ids as the copy (jobs run, none is added or removed) the copy is
// brought up to date where it stands: building a new one under the lock moved ten thousand rows
// into storage first touched there, for every job's change. Otherwise the new copy gets storage
// of its own rather than a spare one kept beside the copy: a block that size is mapped and
// unmapped whole, and a spare held half a megabyte for good at ten thousand.
void refresh_jobs(const Handler& handler, KeptJobs& kept) {
  KeptJobs rows;
  bool in_place = true;
  std::size_t same = 0;
  // Read, not `with`: that would count as a change of the table and have every kept answer of
  // the list written again after each emission.
  handler.engine_state.jobs->read([&](const std::map<std::string, engine::Job>& jobs) {
    auto old = kept.begin();
    for (const auto& [id, job] : jobs) {
      if (in_place) {
        if (same < kept.size() && kept[same].id == id) {
          refresh_row(kept[same++], job);
          continue;
        }
        in_place = false;
        rows.reserve(jobs.size());
        for (std::size_t k = 0; k < same; ++k)
          rows.push_back(std::move(kept[k]));
        old = kept.begin() + static_cast<std::ptrdiff_t>(same);
      }
      while (old != kept.end() && old->id < id)
        ++old;
      if (old != kept.end() && old->id == id) {
        refresh_row(*old, job);
        rows.push_back(std::move(*old));
        ++old;
        continue;
      }
      const bool waits = std::holds_alternative<engine::JobQueued>(job);
      rows.push_back({id, waits ? nullptr : std::make_unique<const engine::Job>(job), true});
    }
  });
  if (in_place) {
    // The jobs past the last one in the table have left it.
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(same), kept.end());
    return;
  }
  kept = std::move(rows);
}

}  // namespace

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
  // The job table as the last emission copied it.
  KeptJobs jobs;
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
  refresh_jobs(handler, kept->jobs);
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
      // A record written as it stood (a job's change the record does not show) keeps its place,
      // so that a list in which nothing shows a change is the last text itself.
      const bool as_it_stood = same_files && span_of(kept_text, prior->member) == member;
      if (as_it_stood) record.member = prior->member;
      if (same_files) {
        records[i] = std::move(record);
      } else {
        records.push_back(std::move(record));
      }
      if (!as_it_stood) written.emplace_back(i, std::move(member));
    } else if (!same_files) {
      records.push_back(std::move(*prior));
    }
    size += records[i].member.size;
  }
  // Over the same files with no record written differently, the text is the last one; otherwise
  // the whole text at its own size: it is kept in the cell until the next change. Over the same
  // files, a record written differently makes it differ from the last text.
  const SharedText last_text = kept->text;
  const bool same_text = same_files && written.empty();
  if (!same_text) {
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
    kept->text = std::make_shared<const std::string>(std::move(text));
  }
  written.clear();
  kept->records = std::move(records);
  const std::string* differs_from = same_files && !same_text ? last_text.get() : nullptr;
  // Both statuses from the copies the records were built from, so that the three texts of one
  // emission describe one moment. Both copies are kept for the next emission.
  const auto [status_all, status_popover] = processing_statuses_of_rows(handler, files, jobs);
  auto files_sent = emit_if_changed(handler, kFilesEvent, *handler.serialized_files, kept->text,
                                    emission, differs_from);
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
