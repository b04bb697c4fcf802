/*
 * Joins three tables kept under separate locks, the tracked files, the engine's jobs and the
 * execution sources, by file id into the entries of three analytics events, and hands each event
 * to the background sender. The trackers are coroutines that gather file entries and processing
 * settings in turn and leave at the first failure, so one call makes at most one report or one
 * event. The finish tracker runs a cheap look at the job table before it computes the full status.
 * Small pure helpers turn sizes, extensions and job states into the values an event carries.
 */
#include "features/mf/analytics.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "features/analytics/privacy.h"
#include "features/analytics/report.h"
#include "features/mediapresets/file_names.h"
#include "features/mf/media_files_status.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf {
namespace {

namespace engine = ext::engine;
namespace events = analytics;
using analytics::analytics_collect_processing_settings;
using analytics::analytics_track_event_in_background;
using analytics::report_non_fatal_error;

// Nothing and an empty text are different answers: "/" has no file name and gives nullopt, while
// "/in/name." gives "". A name without a full stop counts as a whole, so "/in/README" gives
// "readme".
std::optional<std::string> lowered_extension(std::string_view path) {
  auto extension = mediapresets::file_name_extension_text(path);
  if (!extension) return std::nullopt;
  return ascii_lowered(*extension);
}

// A file without a job reads the same as one whose job is queued or pending: all three become
// Idle. Visit has one overload per job state and no catch-all, so a new state in the variant does
// not compile until it is given a status here.
events::MediaFileStatusAnalytics analytics_status_of(const engine::Job* job) {
  namespace status = events::media_file_status;
  if (!job) return status::Idle{};
  struct Visit {
    events::MediaFileStatusAnalytics operator()(const engine::JobQueued&) const {
      return status::Idle{};
    }
    events::MediaFileStatusAnalytics operator()(const engine::JobPending&) const {
      return status::Idle{};
    }
    events::MediaFileStatusAnalytics operator()(const engine::JobRunning& running) const {
      const engine::JobProgress::variant& progress = running.progress;
      if (const auto* known = std::get_if<engine::JobProgressDeterminate>(&progress))
        return status::Progress{status::Determinate{known->percentage}};
      return status::Progress{status::Indeterminate{}};
    }
    events::MediaFileStatusAnalytics operator()(const engine::JobCompleted&) const {
      return status::Success{};
    }
    events::MediaFileStatusAnalytics operator()(const engine::JobError& failed) const {
      // Error texts of tools can name the user's files, so the text goes through the scrubber
      // before it enters an event: "tool failed on /tmp/in/c.PNG" leaves as "tool failed on
      // file.png". The stage is passed on as it is.
      return status::Error{analytics::scrub_private_paths(failed.error), failed.stage};
    }
  };
  const engine::Job::variant& state = *job;
  return std::visit(Visit{}, state);
}

// The pointer returned leads into the job table, so it may be used only while the caller still
// holds that table's lock. A job with several outputs is represented by its first one alone.
const engine::OutputFileInfo* first_output(const engine::Job* job) {
  if (!job) return nullptr;
  const engine::Job::variant& state = *job;
  const auto* completed = std::get_if<engine::JobCompleted>(&state);
  // The checks run from the outside in, since each later one dereferences what the one before it
  // found present. A completed job may lack its shared values, the output list or any entry in it,
  // and all of these count as no output.
  if (!completed || !completed->shared_values || !completed->shared_values->output_files ||
      completed->shared_values->output_files->empty())
    return nullptr;
  return &completed->shared_values->output_files->front();
}

// Only the kind of choice is kept. A custom folder "/o" becomes an empty Custom, so the path
// itself does not reach the event.
std::optional<events::OutputFileDirectoryAnalytics> directory_analytics(
    const std::optional<common::OutputFileDirectoryParams>& params) {
  if (!params) return std::nullopt;
  const common::OutputFileDirectoryParams::variant& choice = *params;
  if (std::holds_alternative<common::OutputFileDirectorySameAsInput>(choice))
    return events::output_file_directory_analytics::SameAsInput{};
  // Whatever is not SameAsInput lands here, so a further kind of directory added to the variant
  // would be counted as Custom without a compile error.
  return events::output_file_directory_analytics::Custom{};
}

}  // namespace

// Whether a tracked file's job is Queued, Pending or Running. The job table and the files are
// never locked together, so the table is walked one waiting or busy job at a time, each looked up
// among the files.
bool has_unfinished_tracked_job(const Handler& handler) {
  // From the last id down: runs start the queued files in ascending order of their ids, so the
  // finished jobs gather at the front and a walk from there passed every one of them at every
  // job's end.
  std::optional<std::string> before;
  // Each turn looks strictly below the id found by the last one, so the loop ends even if jobs are
  // added meanwhile. With file_9 running but untracked and file_3 running and tracked, the first
  // turn finds file_9, the second finds file_3, and the answer is yes.
  for (;;) {
    // Only looked at: a `with` counts as a change of the table, after which the kept answers of
    // the list are written again.
    std::optional<std::string> id = handler.engine_state.jobs->read(
        [&](const std::map<std::string, engine::Job>& jobs) -> std::optional<std::string> {
          // lower_bound gives the position of `before`, and a reverse iterator built from it
          // starts at the element in front, so `before` is not visited again. This holds even if
          // that job was removed in between, because the position is then that of its successor.
          const auto end = before ? jobs.lower_bound(*before) : jobs.end();
          for (auto it = std::make_reverse_iterator(end); it != jobs.rend(); ++it) {
            const engine::Job::variant& job = it->second;
            if (std::holds_alternative<engine::JobQueued>(job) ||
                std::holds_alternative<engine::JobPending>(job) ||
                std::holds_alternative<engine::JobRunning>(job))
              return it->first;
          }
          return std::nullopt;
        });
    // No waiting or busy job is left below the last one examined; an empty table also ends here on
    // the first turn.
    if (!id) return false;
    if (handler.state->read(
            [&](const MediaFilesState& state) { return state.files.contains(*id); }))
      return true;
    before = std::move(id);
  }
}

std::string format_byte_size_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB"};
  double c = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The unrounded value is compared, so 999'999 stops at 999.999 KB and prints as "1000.00 KB",
  // not "1.00 MB". The bound on `unit` keeps the index inside kUnits and has to move with it if a
  // unit is added.
  while (c >= 1000 && unit < 3) {
    c /= 1000;
    ++unit;
  }
  return fmt::format("{:.2f} {}", c, kUnits[unit]);
}

std::optional<std::string> format_optional_byte_size_text(std::optional<std::uint64_t> bytes) {
  if (!bytes) return std::nullopt;
  return format_byte_size_text(*bytes);
}

std::optional<std::int32_t> output_size_difference_percentage(std::uint64_t input_size,
                                                              std::uint64_t output_size) {
  if (input_size == 0) return std::nullopt;
  // The magnitude is taken unsigned, so no size can overflow the difference.
  const float difference = output_size >= input_size
                               ? static_cast<float>(output_size - input_size)
                               : -static_cast<float>(input_size - output_size);
  // 600 to 1000 gives 400 / 600 * 100 = 66.67 and so 67; 8 to 7 gives -12.5 and so -13.
  const float percent = std::round(difference / static_cast<float>(input_size) * 100.0f);
  if (std::isnan(percent)) return 0;
  // Converting a float outside the range of the integer type is undefined, so the range is checked
  // first. The bound is 2 to the power 31, which a float holds exactly, while the largest int32
  // has no exact float.
  if (percent >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (percent <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(percent);
}

std::string analytics_file_extension(std::string_view path) {
  // The placeholder replaces only a missing extension. The empty one of "/in/name." is a value and
  // stays "".
  return lowered_extension(path).value_or("_empty");
}

// `supported` and `metadata` are references that are read after the wait for the mapping, so the
// caller must keep both alive until this coroutine has finished.
boost::asio::awaitable<Result<std::vector<events::MediaFilesAddInputFileInfo>>>
media_files_add_analytics_input_files(
    const std::vector<InputFile>& supported,
    const std::vector<Result<zodovud::path::FileMetadata>>& metadata,
    remote_config_manifest::storage::Storage manifest, std::optional<std::string> default_pattern) {
  // The mapping is read once, ahead of the loop, so the entries of a batch share one mapping and
  // the loop itself never waits.
  TW_CO_ASSIGN_OR_RETURN(
      auto mapping,
      co_await remote_config_manifest::remote_config_manifest_get_media_types_mapping(manifest));
  std::vector<events::MediaFilesAddInputFileInfo> out;
  out.reserve(supported.size());
  for (std::size_t i = 0; i < supported.size(); ++i) {
    // One index serves both lists, so `metadata` must have an entry for every item, in the same
    // order.
    const InputFile& item = supported[i];
    events::MediaFilesAddInputFileInfo info;
    info.input_file_extension = analytics_file_extension(item.absolute_path);
    // An unreadable file only leaves its size out.
    if (metadata[i]) info.input_size = metadata[i]->size;
    info.input_size_readable = format_optional_byte_size_text(info.input_size);
    // The lookup uses the lower-cased extension, so "clip.MP4" is searched as "mp4". An extension
    // without an entry, the "_empty" placeholder included, leaves the media type unset.
    if (auto it = mapping.find(info.input_file_extension); it != mapping.end())
      info.media_type = it->second;
    // Of the parameters and presets attached to an item, these flags tell only whether they were
    // there; the preset contents are not copied into the event.
    info.has_file_params = item.params.has_value();
    info.has_presets_global = item.presets_global.has_value();
    info.has_presets_override = item.presets_override.has_value();
    if (item.params) {
      info.output_file_directory = directory_analytics(item.params->output_directory);
      if (item.params->output_file_name)
        info.output_file_name = analytics::analytics_output_file_name_tokens(
            *item.params->output_file_name, default_pattern);
      info.input_file_behaviour_params = item.params->input_file_behaviour;
      info.enable_copy_fs_metadata = item.params->enable_copy_fs_metadata;
    }
    out.push_back(std::move(info));
  }
  co_return out;
}

Result<std::vector<events::MediaFileInfo>> media_files_handler_calculate_file_info(
    engine::Locked<MediaFilesState>& state, const engine::Engine& engine,
    engine::Locked<std::map<std::string, MediaFileExecutionSource>>& execution_sources) {
  // Each table is read in one hold of its lock, walked beside the files in their id order: a
  // trigger of ten thousand files must not take three locks and copy a job for each of them.
  std::vector<events::MediaFileInfo> out;
  // The ids and sizes are copied out because the later passes run after the lock on the files is
  // released. From here on position i means the same file in `out`, `ids` and `input_sizes`, so
  // none of them may be reordered or shortened.
  std::vector<std::string> ids;
  std::vector<std::uint64_t> input_sizes;
  state.read([&](const MediaFilesState& s) {
    out.reserve(s.files.size());
    ids.reserve(s.files.size());
    input_sizes.reserve(s.files.size());
    for (const auto& [id, file] : s.files) {
      events::MediaFileInfo info;
      info.source = file.source;
      info.media_type = file.media_type;
      info.input_file_extension = analytics_file_extension(file.input_path);
      info.input_size = file.input_file_size;
      info.input_size_readable = format_byte_size_text(file.input_file_size);
      out.push_back(std::move(info));
      ids.push_back(id);
      input_sizes.push_back(file.input_file_size);
    }
  });
  // The views point into the strings of `ids`, which must stay unchanged until the durations have
  // been fetched.
  const std::vector<std::string_view> views(ids.begin(), ids.end());
  engine.jobs->read([&](const std::map<std::string, engine::Job>& jobs) {
    auto at = jobs.begin();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // Both sides ascend by id, so `at` only moves forward and the whole join is one pass over
      // each. With files 2 and 5 and jobs 1, 2, 3 and 5, it skips job 1, matches 2, skips 3 and
      // matches 5.
      while (at != jobs.end() && at->first < ids[i])
        ++at;
      const engine::Job* job = at != jobs.end() && at->first == ids[i] ? &at->second : nullptr;
      events::MediaFileInfo& info = out[i];
      info.status = analytics_status_of(job);
      // `output` points into the table, so everything taken from it is copied before this callback
      // returns and the lock is released.
      const engine::OutputFileInfo* output = first_output(job);
      if (output) {
        info.output_format = lowered_extension(output->path);
        info.output_size = output->size;
        info.output_size_readable = format_byte_size_text(output->size);
        info.output_size_difference_percentage =
            output_size_difference_percentage(input_sizes[i], output->size);
      }
    }
  });
  // The answers are matched to the files by position, in the order of `views`.
  const auto durations = engine::engine_jobs_durations_millis(engine, views);
  for (std::size_t i = 0; i < ids.size(); ++i)
    out[i].duration_millis = durations[i];
  execution_sources.read([&](const std::map<std::string, MediaFileExecutionSource>& sources) {
    auto at = sources.begin();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The same forward walk as over the jobs. A file with no recorded source keeps the default
      // value of its entry.
      while (at != sources.end() && at->first < ids[i])
        ++at;
      if (at != sources.end() && at->first == ids[i]) out[i].execution_source = at->second;
    }
  });
  return out;
}

std::vector<events::ActualMediaPresetsAnalytics> media_files_handler_actual_presets(
    const std::map<std::string, MediaFile>& files, const engine::Engine& engine) {
  std::vector<events::ActualMediaPresetsAnalytics> out;
  // The walk starts from the files, so presets recorded under an id that is no longer tracked are
  // never asked for. The ascending order of the result is that of the map.
  for (const auto& [id, file] : files) {
    auto presets = engine::execution_presets_get(engine, id);
    if (!presets) continue;
    out.push_back({.id = id,
                   .media_type = file.media_type,
                   .attempts_count = presets->iteration_count,
                   .presets = std::move(presets->presets)});
  }
  return out;
}

boost::asio::awaitable<void> media_files_track_files_added(
    const Handler& handler, std::size_t request_count, const std::vector<InputFile>& supported,
    const std::vector<Result<zodovud::path::FileMetadata>>& metadata,
    common::MediaFileSource source) {
  // What was handed in decides, not what was accepted: three items of which none is supported
  // still make an event, with counts 3 and 0 and no entries.
  if (request_count == 0) co_return;
  const std::size_t supported_count = supported.size();
  auto input_files = co_await media_files_add_analytics_input_files(
      supported, metadata, handler.manifest_storage,
      handler.media_presets_storage.default_name_pattern());
  // Leaving here keeps the settings from being collected for an event that will not be sent.
  if (!input_files) {
    report_non_fatal_error(kTrackFilesAddedKey, input_files.error());
    co_return;
  }
  auto settings = co_await analytics_collect_processing_settings(
      handler.user_settings_storage, handler.media_presets_storage,
      handler.media_presets_storage.default_name_pattern());
  if (!settings) {
    report_non_fatal_error(kTrackFilesAddedKey, settings.error());
    co_return;
  }
  events::MediaFilesAdd event{.source = std::move(source),
                              .input_files_count = request_count,
                              .supported_input_files_count = supported_count,
                              .input_files = std::move(*input_files),
                              .processing_settings = std::move(*settings)};
  analytics_track_event_in_background(handler.app.lock(), std::move(event));
}

boost::asio::awaitable<void> media_files_track_execution_trigger(
    const Handler& handler, common::MediaFilesTriggerSource source,
    Result<void> trigger_time_marked) {
  // The failed mark is reported before anything is gathered, so neither the tables nor the
  // settings are read for it.
  if (!trigger_time_marked) {
    report_non_fatal_error(kTrackExecutionKey, trigger_time_marked.error());
    co_return;
  }
  // The entries are taken before the wait for the settings, so they show the files and jobs as
  // they stood when this coroutine began, not how far the run got meanwhile.
  auto media_files = media_files_handler_calculate_file_info(*handler.state, handler.engine_state,
                                                             *handler.execution_sources);
  if (!media_files) {
    report_non_fatal_error(kTrackExecutionKey, media_files.error());
    co_return;
  }
  auto settings = co_await analytics_collect_processing_settings(
      handler.user_settings_storage, handler.media_presets_storage,
      handler.media_presets_storage.default_name_pattern());
  if (!settings) {
    report_non_fatal_error(kTrackExecutionKey, settings.error());
    co_return;
  }
  events::MediaFilesExecutionTrigger event{.source = std::move(source),
                                           .media_files = std::move(*media_files),
                                           .processing_settings = std::move(*settings)};
  analytics_track_event_in_background(handler.app.lock(), std::move(event));
}

boost::asio::awaitable<void> track_execution_finished_if_completed(const Handler& handler) {
  // Every job's end asks; while a tracked file's job still waits or runs the answer is no, found
  // without copying the whole list and job table.
  if (has_unfinished_tracked_job(handler)) co_return;
  const MediaFilesProcessingStatus status =
      media_files_handler_calculate_processing_status(handler, false);
  const MediaFilesProcessingStatus::variant& state = status;
  const auto* completed = std::get_if<processing_status::Completed>(&state);
  // A run that is not complete, or in which some job lost its shared values, ends here quietly:
  // that is no failure, so nothing is reported.
  if (!completed || !completed->all_shared_values) co_return;
  std::uint64_t duration_millis = 0;
  // A missing finish, or one not later than the start, leaves the duration at 0; subtracting
  // without the comparison could put a negative span into the unsigned value.
  if (completed->timestamp_finish && *completed->timestamp_finish > completed->timestamp_start)
    duration_millis = *completed->timestamp_finish - completed->timestamp_start;

  auto settings = co_await analytics_collect_processing_settings(
      handler.user_settings_storage, handler.media_presets_storage,
      handler.media_presets_storage.default_name_pattern());
  if (!settings) {
    report_non_fatal_error(kTrackExecutionKey, settings.error());
    co_return;
  }
  // Only the finish event carries the presets the jobs ran with, so they are added here to the
  // collected settings, before those are moved into the event. The files and jobs are read after
  // the wait, while the duration was fixed before it.
  settings->actual_media_presets = media_files_handler_actual_presets(
      media_files_handler_get_files(handler), handler.engine_state);
  auto media_files = media_files_handler_calculate_file_info(*handler.state, handler.engine_state,
                                                             *handler.execution_sources);
  if (!media_files) {
    report_non_fatal_error(kTrackExecutionKey, media_files.error());
    co_return;
  }
  events::MediaFilesExecutionFinish event{.processing_settings = std::move(*settings),
                                          .media_files = std::move(*media_files),
                                          .duration_millis = duration_millis};
  analytics_track_event_in_background(handler.app.lock(), std::move(event));
}

}  // namespace tw::features::mf
