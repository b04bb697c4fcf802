/*
 * Builds the media-file handler and answers questions about its tracked files, their settings and
 * their jobs. Lookups return copies taken under a short lock, so callers hold no reference into
 * the shared maps. The functions change state through a const Handler because its members point to
 * shared cells. None of them takes processing_lock: a caller whose lookup and later change must
 * agree has to hold it across both. Settings are put together on request, the file's own layer
 * over a base that may have to be loaded from the saved presets.
 */
#include "features/mf/handler.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "features/ext/engine/notifier.h"
#include "features/mediapresets/file_settings.h"
#include "features/mf/cancel/cancel.h"
#include "features/mf/media_file_source_rules.h"
#include "features/mf/observer/observer.h"
#include "platform/shell/app.h"

namespace tw::features::mf {
namespace {

namespace engine = ext::engine;

// The thumbnails provider's view of `state`.
class StateThumbnailRecords final : public mediathumbs::MediaFileThumbnailRecords {
 public:
  explicit StateThumbnailRecords(std::shared_ptr<engine::Locked<MediaFilesState>> state)
      : state_(std::move(state)) {}
  // Returns false when the id is no longer tracked, as when a file is removed while its preview is
  // being made; the path is then dropped.
  bool replace_thumbnail_path(std::string_view file_id, std::string path) override {
    return state_->with([&](MediaFilesState& s) {
      auto it = s.files.find(std::string(file_id));
      if (it == s.files.end()) return false;
      it->second.thumbnail_path = std::move(path);
      // Counted under the same lock as the path, so a reader never sees one without the other.
      ++s.preview_changes;
      return true;
    });
  }

 private:
  std::shared_ptr<engine::Locked<MediaFilesState>> state_;
};

// Each call makes a separate cell. Starting from "{}" rather than empty text means that a first
// swap with "{}" reports no change.
std::shared_ptr<SerializedStateCell> empty_serialized_state() {
  auto cell = std::make_shared<SerializedStateCell>();
  cell->state.with([](SerializedState& s) {
    s.text = std::make_shared<const std::string>(kEmptySerializedState);
  });
  return cell;
}

mediathumbs::EngineNotify engine_notify_of(const engine::Engine& executor) {
  // The notifier is captured by copy, so the callback does not depend on the Engine reference
  // outliving this call.
  return [notifier = executor.notifier](std::uint8_t kind) {
    engine::engine_notify(notifier, static_cast<engine::ExecutorEvent>(kind));
  };
}

}  // namespace

// Members are initialised in their declaration order in the class. The thumbnails and
// cancelled_ids initialisers read the engine_state member, since the one in services has been
// moved from by then, and thumbnail_records_ needs state to exist; keep those declared earlier
// when reordering fields.
Handler::Handler(HandlerServices services, PopoverObserver observer)
    : app(services.app),
      engine_state(std::move(services.engine_state)),
      media_presets_storage(std::move(services.media_presets_storage)),
      manifest_storage(std::move(services.manifest_storage)),
      user_settings_storage(std::move(services.user_settings_storage)),
      output_file_provider(std::move(services.output_file_provider)),
      runtime(&services.runtime),
      thumbnails(services.app, std::move(services.ffmpeg), engine_notify_of(engine_state),
                 services.runtime, services.thumbnail_options),
      state(std::make_shared<engine::Locked<MediaFilesState>>()),
      execution_sources(
          std::make_shared<engine::Locked<std::map<std::string, MediaFileExecutionSource>>>()),
      serialized_files(empty_serialized_state()),
      serialized_combined_all(empty_serialized_state()),
      serialized_combined_popover(empty_serialized_state()),
      emission_order(std::make_shared<EmissionOrder>()),
      cancelled_ids(engine_state.cancel_requested),
      restart_suppressed_ids(
          std::make_shared<engine::KeyedIdSet>(engine::kRestartSuppressedIdsName)),
      per_file_params(std::make_shared<PerFileParamsStore>()),
      presets_override(std::make_shared<PresetsOverrideStore>()),
      popover_observer(std::move(observer)),
      processing_lock(std::make_shared<service::sql::AsyncMutex>()),
      run_carry_over(std::make_shared<RunCarryOverCell>()),
      engine_steps(std::make_shared<EngineStepsCell>()),
      thumbnail_records_(std::make_shared<StateThumbnailRecords>(state)) {}

Result<std::shared_ptr<engine::EngineJobSteps>> Handler::job_steps() const {
  // An expired pointer locks to null just as an unbound one does, so both end in the same failure.
  // On success the returned pointer keeps the steps alive for the caller.
  auto steps = engine_steps->steps.with([](const auto& bound) { return bound.lock(); });
  if (!steps) return fail(engine::kEngineAccessUnboundKey);
  return steps;
}

void media_files_handler_bind_engine_steps(const Handler& handler,
                                           const std::shared_ptr<engine::EngineJobSteps>& steps) {
  handler.engine_steps->steps.with([&](auto& bound) { bound = steps; });
}

boost::asio::awaitable<Result<bool>> Handler::init(std::shared_ptr<platform::shell::App>) {
  TW_CO_RETURN_IF_ERROR(co_await mediathumbs::mediathumbs_provider_init(thumbnails),
                        kInitThumbsKey);
  co_return true;
}

std::shared_ptr<mediathumbs::MediaFileThumbnailRecords> Handler::thumbnail_records() const {
  return thumbnail_records_;
}

std::shared_ptr<Handler> media_files_handler_new(HandlerServices services) {
  // The app, the event receiver and the observer are taken out first, because services is moved
  // into the handler below.
  auto app = services.app;
  auto events = std::move(services.executor_events);
  auto observer = popover_observer_new(app, services.runtime);
  auto handler = std::make_shared<Handler>(std::move(services), std::move(observer));
  // The observer may start before the handler is registered: it works on the handler it is given.
  if (events) observe_executor_events_spawn(handler, std::move(*events));
  app->manage(handler);
  app->manage(std::make_shared<storagecache::StorageCacheCleanGuard>(handler->clean_guard));
  // Converted to the interface pointer, so that the app receives it under that type and not as
  // HandlerIdleClearer.
  app->manage(std::shared_ptr<storagecache::MediaFilesIdleClearer>(
      std::make_shared<HandlerIdleClearer>(handler)));
  return handler;
}

// Copies every record while the lock is held, which is costly with many files; prefer a lookup by
// id or path where one file is enough.
std::map<std::string, MediaFile> media_files_handler_get_files(const Handler& handler) {
  return handler.state->read([](const MediaFilesState& s) { return s.files; });
}

std::optional<MediaFile> media_files_handler_get_file(const Handler& handler,
                                                      const std::string& id) {
  return handler.state->read([&](const MediaFilesState& s) -> std::optional<MediaFile> {
    auto it = s.files.find(id);
    if (it == s.files.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<MediaFile> media_files_handler_find_by_input_path(const Handler& handler,
                                                                std::string_view path) {
  return handler.state->read([&](const MediaFilesState& s) -> std::optional<MediaFile> {
    auto it = s.ids_by_input_path.find(path);
    if (it == s.ids_by_input_path.end()) return std::nullopt;
    // Relies on the index and the records changing together: at would throw for an indexed id
    // without a record.
    return s.files.at(it->second);
  });
}

bool media_files_handler_insert_file(const Handler& handler, MediaFile file) {
  return handler.state->with([&](MediaFilesState& s) {
    // Both keys are tested before anything is written, so a refusal leaves the two maps as they
    // were.
    if (s.files.contains(file.id) || s.ids_by_input_path.contains(file.input_path)) return false;
    // The key needs its own copy: moving file.id into it would leave the stored record without its
    // id.
    std::string id = file.id;
    auto stored = s.files.emplace(std::move(id), std::move(file)).first;
    // The path view is taken from the stored record, since one into the argument would dangle
    // after the return.
    s.ids_by_input_path.emplace(stored->second.input_path, stored->first);
    return true;
  });
}

// Insert the file first: the finished preview is written by id, and is dropped if that id is not
// tracked.
void media_files_handler_spawn_preview(const Handler& handler, const MediaFile& file) {
  mediathumbs::Provider provider = handler.thumbnails;
  provider.mediathumbs_request_preview(file.id, file.input_path, file.media_type,
                                       handler.thumbnail_records());
}

std::string media_files_handler_read_serialized_state(SerializedStateCell& cell) {
  return cell.state.with([](SerializedState& s) { return *s.text; });
}

bool media_files_handler_swap_serialized_state(SerializedStateCell& cell, std::string text) {
  return cell.state.with([&](SerializedState& held) {
    // Compares contents, not pointers. Holding "{}" and given "{}", the cell keeps its text and
    // the result is false. The cell's emission number is not touched either way.
    if (*held.text == text) return false;
    // A new string replaces the old one instead of overwriting it, as others may still share the
    // old text.
    held.text = std::make_shared<const std::string>(std::move(text));
    return true;
  });
}

boost::asio::awaitable<Result<CurrentFileParams>> media_files_handler_file_base_params(
    const Handler& handler, const MediaFile& file) {
  // A source layer ends the search: the saved presets are not read, even to fill members it leaves
  // unset.
  if (auto source = media_files_source_params_get(*handler.per_file_params, file.id))
    co_return std::move(*source);
  TW_CO_ASSIGN_OR_RETURN(auto saved,
                         co_await mediapresets::media_presets_get_source_presets_and_settings(
                             handler.media_presets_storage, file.source, file.media_type));
  co_return mediapresets::media_presets_settings_file_params(std::move(saved.settings));
}

// The id is taken by value so that it survives the waits; the handler is a reference and must
// outlive the coroutine.
boost::asio::awaitable<Result<CurrentFileParams>> media_files_handler_file_current_params(
    const Handler& handler, std::string id) {
  auto file = media_files_handler_get_file(handler, id);
  if (!file) co_return fail(fmt::format("{} {}", kMediaFileNotFoundKey, id));
  TW_CO_ASSIGN_OR_RETURN(auto base, co_await media_files_handler_file_base_params(handler, *file));
  // The settings layer is read after the wait, so a change made while the presets were loading is
  // still included.
  co_return current_file_params_merge(media_files_settings_params_get(*handler.per_file_params, id),
                                      std::move(base));
}

bool media_files_handler_has_settings_override(const Handler& handler, const MediaFile& file) {
  return media_files_handler_has_settings_override(
      handler, file, media_presets_override_get(*handler.presets_override, file.id));
}

bool media_files_handler_has_settings_override(
    const Handler& handler, const MediaFile& file,
    const std::optional<nlohmann::json>& presets_override) {
  return media_file_has_settings_override(
      file, media_files_settings_params_get(*handler.per_file_params, file.id).has_value(),
      presets_override);
}

// Decides from its arguments alone and takes no lock. With no layer, the flag false and an
// override that only trims, the answer is false.
bool media_file_has_settings_override(const MediaFile& file, bool has_settings_layer,
                                      const std::optional<nlohmann::json>& presets_override) {
  return has_settings_layer || file.has_source_settings_override ||
         (presets_override && presets_override_has_settings(*presets_override));
}

// The answer is a snapshot, and a job may start or end right after it.
bool media_files_handler_any_job_busy(const Handler& handler) {
  return ext::engine::engine_jobs_count_busy(handler.engine_state) > 0;
}

bool media_files_handler_has_popover_files(const Handler& handler, bool require_active) {
  // Every intake asks, with thousands of files tracked: only the pop-over's ids are taken out,
  // and the job table is read after the files' lock is let go, never inside it.
  std::vector<std::string> ids;
  const bool any = handler.state->read([&](const MediaFilesState& s) {
    for (const auto& [id, file] : s.files) {
      if (!media_file_source_in_popover(file.source)) continue;
      // Without require_active the first match settles the answer, so ids is filled only when jobs
      // must be checked.
      if (!require_active) return true;
      ids.push_back(id);
    }
    return false;
  });
  if (any) return true;
  for (const std::string& id : ids) {
    const auto job = engine::engine_jobs_get(handler.engine_state, id);
    // An id without a job is skipped, and a finished or failed job does not count. With file_1
    // Completed and file_2 Queued, the second pass returns true.
    if (job && (std::holds_alternative<engine::JobQueued>(*job) ||
                std::holds_alternative<engine::JobPending>(*job) ||
                std::holds_alternative<engine::JobRunning>(*job)))
      return true;
  }
  return false;
}

}  // namespace tw::features::mf
