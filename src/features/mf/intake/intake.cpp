#include "features/mf/intake/intake.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "features/analytics/report.h"
#include "features/ext/engine/debug_traces.h"
#include "features/mediapresets/file_names.h"
#include "features/mf/analytics.h"
#include "features/mf/cancel/cancel.h"
#include "features/mf/media_files_status.h"
#include "features/mf/per_file_params.h"
#include "features/mf/supported_files.h"
#include "features/mf/trigger/trigger.h"
#include "features/remote_config_manifest/manifest_store.h"
#include "utils/random.h"
#include "utils/utf8.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf {
namespace {

namespace engine = ext::engine;
using common::MediaType;

constexpr std::size_t kFileIdLength = 10;

// The batch's traces in registration order. With the database's trace writer they are handed
// over in parts of `kTracesPerHandOver` as they are built, a few hand-overs instead of one per
// trace: the writer may commit the first parts while the rest are built, and a part it has
// written is let go without waiting for the whole drop's. Without a writer each file's traces
// stay a transaction of their own.
constexpr std::size_t kTracesPerHandOver = 2'000;

struct BatchTraces {
  std::vector<Result<engine::DebugTrace>> pending;
  bool together = false;
};

boost::asio::awaitable<void> hand_over_traces(const Handler& handler, BatchTraces& traces) {
  if (traces.pending.empty()) co_return;
  std::vector<Result<engine::DebugTrace>> batch = std::move(traces.pending);
  traces.pending.clear();
  co_await engine::debug_trace_insert(handler.engine_state.database, std::move(batch));
}

boost::asio::awaitable<void> insert_trace(const Handler& handler, BatchTraces& traces,
                                          const std::string& input_path, const std::string& id,
                                          engine::InnerEvent event) {
  traces.pending.push_back(engine::debug_trace_new(input_path, id, std::nullopt, std::move(event)));
  if (!traces.together || traces.pending.size() >= kTracesPerHandOver)
    co_await hand_over_traces(handler, traces);
}

boost::asio::awaitable<Result<void>> start_processing(
    const Handler& handler, trigger_source::HandleNewFilesTriggerIfIdle start) {
  MediaFilesTriggerSource source = std::move(start);
  TW_CO_RETURN_IF_ERROR(co_await media_files_handler_trigger(handler, std::move(source), true),
                        kHandleNewFilesKey);
  co_return Result<void>();
}

// The tracked file of each path, in one hold of the files' lock.
std::vector<std::optional<MediaFile>> find_by_input_paths(const Handler& handler,
                                                          const std::vector<std::string>& paths) {
  return handler.state->read([&](const MediaFilesState& s) {
    std::vector<std::optional<MediaFile>> found(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto it = s.ids_by_input_path.find(paths[i]);
      if (it != s.ids_by_input_path.end()) found[i] = s.files.at(it->second);
    }
    return found;
  });
}

// Gives each new file an id that no tracked file has and registers them all in one hold of the
// files' lock; their paths are not tracked (the caller holds `processing_lock`).
void insert_new_files(const Handler& handler, std::vector<MediaFile>& files) {
  handler.state->with([&](MediaFilesState& s) {
    for (MediaFile& file : files) {
      do {
        file.id = random_id_string("file", kFileIdLength);
      } while (s.files.contains(file.id));
      const auto stored = s.files.emplace(file.id, file).first;
      s.ids_by_input_path.emplace(stored->second.input_path, stored->first);
    }
  });
}

// Both settings layers and the presets override of one file.
void apply_file_stores(const Handler& handler, const std::string& id, const InputFile& item) {
  media_files_source_params_set(*handler.per_file_params, id,
                                item.source_params.value_or(CurrentFileParams{}));
  media_files_settings_params_set(*handler.per_file_params, id,
                                  item.params.value_or(CurrentFileParams{}));
  if (item.presets_override) {
    media_presets_override_set(*handler.presets_override, id, *item.presets_override);
  } else {
    (void)media_presets_override_remove(*handler.presets_override, id);
  }
}

// Queues the new files behind a busy job when one is busy now, in one hold of the job table's
// lock; true when they were queued. The caller holds `processing_lock`, so once no job is busy
// none becomes so meanwhile (only a start, which holds it, makes a job Pending).
bool queue_while_busy(const Handler& handler, const std::vector<MediaFile>& files,
                      const MediaFileSource& source) {
  if (files.empty()) return false;
  const bool busy = handler.engine_state.jobs->with([&](std::map<std::string, engine::Job>& jobs) {
    const bool any = std::ranges::any_of(jobs, [](const auto& entry) {
      return std::holds_alternative<engine::JobPending>(entry.second) ||
             std::holds_alternative<engine::JobRunning>(entry.second);
    });
    if (!any) return false;
    for (const MediaFile& file : files)
      jobs.insert_or_assign(file.id, engine::Job(engine::JobQueued{file.id, file.input_path}));
    return true;
  });
  if (!busy) return false;
  handler.execution_sources->with([&](std::map<std::string, MediaFileExecutionSource>& s) {
    for (const MediaFile& file : files)
      s.insert_or_assign(file.id, execution_source::QueuedWhileProcessing{source});
  });
  return true;
}

// The positions of `supported` in the byte order of their file names; a path without one sorts
// as an empty name.
std::vector<std::size_t> name_order(const std::vector<InputFile>& supported) {
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(supported.size());
  for (std::size_t i = 0; i < supported.size(); ++i)
    keyed.emplace_back(mediapresets::file_name_text(supported[i].absolute_path).value_or(""), i);
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::size_t> out;
  out.reserve(keyed.size());
  for (const auto& [name, position] : keyed)
    out.push_back(position);
  return out;
}

}  // namespace

void media_files_sanitize_quality_override(InputFile& item, MediaType media_type,
                                           const nlohmann::json& presets_options,
                                           const MediaFileSource& source) {
  if (!item.presets_override || !item.presets_override->is_object()) return;
  nlohmann::json& override_value = *item.presets_override;
  auto member = override_value.find("quality");
  if (member == override_value.end()) return;

  std::optional<std::string> text;
  bool plain = false;
  if (member->is_string()) {
    text = member->get<std::string>();
    plain = true;
  } else if (member->is_object()) {
    if (auto type = member->find("type"); type != member->end() && type->is_string())
      text = type->get<std::string>();
  }
  if (text && !trim_unicode_white_space(*text).empty() &&
      remote_config_manifest::presets_options_quality_has_option(presets_options, media_type,
                                                                 *text)) {
    if (plain) *member = nlohmann::json{{"type", *text}};
    return;
  }

  override_value.erase(member);
  const std::string source_text = common::media_file_source_text(source);
  const std::string type_text(common::media_type_name(media_type));
  const std::string quality = text.value_or(kInvalidQualityShape);
  analytics::report_non_fatal_error(
      kQualityOverrideSanitizedKey,
      Error(fmt::format("{} source={} media_type={} quality={}", kQualityOverrideSanitizedKey,
                        source_text, type_text, quality)),
      nlohmann::json{{"source", source_text}, {"media_type", type_text}, {"quality", quality}});
}

void media_files_handler_apply_file_params(const Handler& handler, const std::string& id,
                                           const InputFile& item) {
  handler.state->with([&](MediaFilesState& s) {
    auto it = s.files.find(id);
    if (it == s.files.end()) return;
    it->second.presets_global = item.presets_global;
    it->second.has_source_settings_override = item.has_source_settings_override.value;
  });
  apply_file_stores(handler, id, item);
}

boost::asio::awaitable<Result<std::map<std::string, FileAddStatus>>> handle_new_files(
    const Handler& handler, std::vector<InputFile> files, MediaFileSource source,
    NewFilesMode mode) {
  auto turn = co_await handler.processing_lock->lock();
  // The previews this batch asks for are made once it has returned its statuses, so that their
  // processes do not compete with the rest of the intake. Held first, the hold ends last: after
  // the batch's own records are freed too.
  const auto previews_after_answer = handler.thumbnails.mediathumbs_hold_starts();
  const std::size_t request_count = files.size();
  const bool mode_triggers = mode == NewFilesMode::trigger_if_idle;

  TW_CO_ASSIGN_OR_RETURN(std::vector<InputFile> supported,
                         co_await supported_files_filter(handler, std::move(files), source));

  // The sizes are read once for the whole batch, for the analytics and for the new files' records.
  std::vector<std::string> supported_paths;
  supported_paths.reserve(supported.size());
  for (const InputFile& item : supported)
    supported_paths.push_back(item.absolute_path);
  std::vector<Result<zodovud::path::FileMetadata>> metadata;
  if (request_count != 0)
    metadata = co_await zodovud::path::fs_files_metadata(*handler.runtime, supported_paths);
  co_await media_files_track_files_added(handler, request_count, supported, metadata, source);

  auto drop_behaviour = usersettings::MainWindowFileDropBehaviour::add;
  if (std::holds_alternative<source::MainWindow>(source)) {
    drop_behaviour =
        co_await usersettings::storage::usersettings_get_main_window_file_drop_behaviour(
            handler.user_settings_storage);
  }
  const bool replace = media_file_source_replace_when_idle(source, drop_behaviour);
  const bool trigger_if_idle = media_file_source_trigger_if_idle(source);

  const bool idle_at_start = engine::engine_jobs_count_busy(handler.engine_state) == 0;
  if (replace && idle_at_start) {
    engine::CancelJobReason reason = engine::cancel_job_reason_new(kReplacingIdleJobsReason);
    TW_CO_RETURN_IF_ERROR(co_await cancel_all_jobs(handler, std::move(reason), false, false),
                          kHandleNewFilesKey);
  }

  TW_CO_ASSIGN_OR_RETURN(
      auto mapping, co_await remote_config_manifest::remote_config_manifest_get_media_types_mapping(
                        handler.manifest_storage));
  auto options = co_await remote_config_manifest::remote_config_manifest_get_presets_options(
      handler.manifest_storage);
  if (!options)
    co_return std::unexpected(std::move(options).error().context(kHandleNewFilesPresetsOptionsKey));
  const nlohmann::json presets_options = std::move(*options);

  std::map<std::string, FileAddStatus> statuses;
  bool any_new = false;
  const auto tracked_at_start = find_by_input_paths(handler, supported_paths);
  for (std::size_t i = 0; i < supported.size(); ++i) {
    InputFile& item = supported[i];
    const std::optional<MediaFile>& tracked = tracked_at_start[i];
    if (!tracked) {
      any_new = true;
      continue;
    }
    statuses.insert_or_assign(item.absolute_path, add_status::AlreadyExists{tracked->id});
    media_files_sanitize_quality_override(item, tracked->media_type, presets_options, source);
    media_files_handler_apply_file_params(handler, tracked->id, item);
  }

  if (!any_new) {
    if (mode_triggers && !supported.empty() &&
        engine::engine_jobs_count_busy(handler.engine_state) == 0) {
      trigger_source::HandleNewFilesTriggerIfIdle start{
          .no_new_files = true, .files_source = source, .replace_with_popover_files = false};
      TW_CO_RETURN_IF_ERROR(co_await start_processing(handler, std::move(start)));
    }
    co_return statuses;
  }

  // Each size is looked at on its file's turn.
  std::vector<InputFile> in_name_order;
  std::vector<std::string> paths;
  std::vector<Result<zodovud::path::FileMetadata>> sizes;
  in_name_order.reserve(supported.size());
  paths.reserve(supported.size());
  sizes.reserve(supported.size());
  for (const std::size_t position : name_order(supported)) {
    in_name_order.push_back(std::move(supported[position]));
    paths.push_back(in_name_order.back().absolute_path);
    sizes.push_back(std::move(metadata[position]));
  }
  const std::vector<std::optional<MediaFile>> tracked_before = find_by_input_paths(handler, paths);

  // Each file's outcome in name order, up to the first size that could not be read. The new
  // files are registered together after that: the tracked files, the job table and the preview
  // queue are each taken once for the batch, not once per file, so that a large drop does not
  // wait on every emission that copies them meanwhile.
  std::vector<MediaFile> new_files;
  std::vector<InputFile*> new_items;
  std::map<std::string_view, std::size_t> new_by_path;
  std::optional<Error> size_failure;
  for (std::size_t i = 0; i < in_name_order.size(); ++i) {
    InputFile& item = in_name_order[i];
    if (tracked_before[i]) {
      statuses.insert_or_assign(item.absolute_path,
                                add_status::AlreadyExists{tracked_before[i]->id});
      continue;
    }
    // A path listed twice (found through a folder and one of its sub-folders) is registered once.
    if (new_by_path.contains(item.absolute_path)) continue;
    auto extension = mediapresets::file_name_extension_text(item.absolute_path);
    if (!extension) {
      statuses.insert_or_assign(item.absolute_path, add_status::Skipped{kFileExtensionMissing});
      continue;
    }
    auto type = mapping.find(ascii_lowered(*extension));
    if (type == mapping.end()) {
      statuses.insert_or_assign(item.absolute_path, add_status::Skipped{kMediaTypeUnknown});
      continue;
    }
    const MediaType media_type = type->second;
    media_files_sanitize_quality_override(item, media_type, presets_options, source);

    Result<zodovud::path::FileMetadata>& metadata = sizes[i];
    if (!metadata) {
      size_failure = std::move(metadata).error().context(kCalculateInputSizeKey);
      break;
    }
    new_by_path.emplace(item.absolute_path, new_files.size());
    new_files.push_back(
        MediaFile{.input_path = item.absolute_path,
                  .presets_global = item.presets_global,
                  .input_file_size = metadata->size,
                  .has_source_settings_override = item.has_source_settings_override.value,
                  .media_type = media_type,
                  .source = source});
    new_items.push_back(&item);
  }
  // The duplicates' answers name the id their first listing was registered under.
  insert_new_files(handler, new_files);
  for (std::size_t k = 0; k < new_files.size(); ++k)
    statuses.insert_or_assign(new_files[k].input_path, add_status::Added{new_files[k].id});
  for (std::size_t i = 0; i < in_name_order.size(); ++i) {
    auto found = new_by_path.find(in_name_order[i].absolute_path);
    if (found == new_by_path.end() || new_items[found->second] == &in_name_order[i]) continue;
    statuses.insert_or_assign(in_name_order[i].absolute_path,
                              add_status::AlreadyExists{new_files[found->second].id});
  }

  for (std::size_t k = 0; k < new_files.size(); ++k)
    apply_file_stores(handler, new_files[k].id, *new_items[k]);
  for (const MediaFile& file : new_files)
    media_files_handler_spawn_preview(handler, file);
  // Queued behind a busy job when one is busy now; once none is busy none becomes so while the
  // processing lock is held (only a start, which holds it, makes a job Pending).
  const bool queued = queue_while_busy(handler, new_files, source);

  BatchTraces traces;
  traces.together = static_cast<bool>(handler.engine_state.database.writer);
  traces.pending.reserve(
      traces.together ? std::min(kTracesPerHandOver, new_files.size() * (queued ? 2 : 1)) : 1);
  for (std::size_t k = 0; k < new_files.size(); ++k) {
    const InputFile& item = *new_items[k];
    engine::InnerEvent added = engine::event::FileAdded{source, item.params, item.presets_override};
    co_await insert_trace(handler, traces, item.absolute_path, new_files[k].id, std::move(added));
    if (queued) {
      engine::InnerEvent enqueued = engine::event::JobEnqueued{};
      co_await insert_trace(handler, traces, item.absolute_path, new_files[k].id,
                            std::move(enqueued));
    }
  }
  co_await hand_over_traces(handler, traces);
  if (size_failure) co_return std::unexpected(std::move(*size_failure));

  if (idle_at_start && (trigger_if_idle || mode_triggers)) {
    trigger_source::HandleNewFilesTriggerIfIdle start{
        .no_new_files = false,
        .files_source = source,
        .replace_with_popover_files = replace && trigger_if_idle};
    TW_CO_RETURN_IF_ERROR(co_await start_processing(handler, std::move(start)));
  }

  media_files_handler_emit_state(handler, false);

  const bool has_popover_files = media_files_handler_has_popover_files(handler, false);
  PopoverFilesChange change{PopoverFilesChangeKind::files_added, source, has_popover_files};
  TW_CO_RETURN_IF_ERROR(co_await popover_observer_notify(handler.popover_observer, change),
                        kHandleNewFilesKey);
  co_return statuses;
}

}  // namespace tw::features::mf
