// `Handler`, the media-file handler: the registry of every media file handed in by any source
// (`MediaFile` records, which say what a file is, never how its processing goes; that is read from
// the engine's job table), together with handles to the services processing needs. Copies share
// everything: the maps, the id sets, the text cells, the per-file stores, the pop-over observer and
// `processing_lock`.
//
// Every short lock here is held only to copy in or out, and never two at once. `processing_lock`
// is the one lock held across waits: an intake, a start, a cancel and the observer's start hold it
// for their whole run, so that one of them at a time decides which files exist and which jobs run.
// Its guard releases it on every way out.
//
// The handler is also the start-up node `feature_mf` of the critical stage: its start-up prepares
// the preview cache.
//
//   auto handler = media_files_handler_new(std::move(services));   // registered in the app
//   media_files_handler_insert_file(*handler, std::move(file));
//   auto current = co_await media_files_handler_file_current_params(*handler, "file_1");
//   auto turn = co_await handler->processing_lock->lock();
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/bootstrap/feature_initialiser.h"
#include "features/common/current_file_params.h"
#include "features/common/media_file_source.h"
#include "features/common/media_files_execution_source.h"
#include "features/common/media_type.h"
#include "features/ext/engine/engine_access.h"
#include "features/ext/engine/job_table.h"
#include "features/mediapresets/storage.h"
#include "features/mediathumbs/provider.h"
#include "features/mf/output_file/provider.h"
#include "features/mf/per_file_params.h"
#include "features/mf/popover_observer.h"
#include "features/remote_config_manifest/storage.h"
#include "features/storagecache/storage_cache.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/runtime.h"
#include "service/ffmpeg/ffmpeg.h"
#include "service/sql/async_once_cell.h"
#include "utils/error.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::mf {

inline constexpr char kMediaFileNotFoundKey[] = "media-file-not-found";
inline constexpr char kInitThumbsKey[] = "mf-init-thumbs";
inline constexpr std::string_view kEmptySerializedState = "{}";

struct MediaFile {
  // "file_" and 10 letters and digits: also the file's job id and the key of every per-file map.
  std::string id;
  // Unique among the tracked files, compared as exact text.
  std::string input_path;
  std::optional<std::string> thumbnail_path;
  // A complete set of presets used instead of the saved presets.
  std::optional<nlohmann::json> presets_global;
  std::uint64_t input_file_size = 0;
  bool has_source_settings_override = false;
  common::MediaType media_type = common::MediaType::video;
  common::MediaFileSource source;
  bool operator==(const MediaFile&) const = default;
};

// The start and run sources are records of their own, below the handler, so that the analytics
// events can carry them.
namespace trigger_source = common::trigger_source;
namespace execution_source = common::execution_source;
using common::MediaFileExecutionSource;
using common::MediaFilesTriggerSource;

// The tracked files by id, with the index input path -> id that keeps a path lookup from walking
// every file (an intake of many files would otherwise be quadratic). Both change together.
//
// The index's keys are views of the records' own paths, so that ten thousand files do not hold
// every path twice: a record is indexed once it is in `files` (a map's records stay in place
// until erased), its path never changes while it is tracked, and it leaves the index before or
// with its record. Copying would leave the copy's index viewing the original's records, so the
// state only moves.
struct MediaFilesState {
  MediaFilesState() = default;
  MediaFilesState(MediaFilesState&&) = default;
  MediaFilesState& operator=(MediaFilesState&&) = default;
  MediaFilesState(const MediaFilesState&) = delete;
  MediaFilesState& operator=(const MediaFilesState&) = delete;

  std::map<std::string, MediaFile> files;
  std::map<std::string_view, std::string, std::less<>> ids_by_input_path;
  // How many of the state's changes only gave a file its preview: a reader of everything but the
  // previews (a scheduling run) need not copy ten thousand files again for each preview that
  // ends.
  std::uint64_t preview_changes = 0;
};

// The last text emitted on one of the three front-end events, with the number of the emission
// that built it (see media_files_status.h).
// The text is shared and never changed in place, so that the megabytes of the files' text are held
// once by the cell and by the emission that wrote it.
struct SerializedState {
  std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
  std::uint64_t emission = 0;
};
struct SerializedStateCell {
  ext::engine::Locked<SerializedState> state;
};

// Where an emission may be held up by a test, to make two emissions overlap.
enum class EmissionStep : std::uint8_t { before_swap, before_send };

// What the emission keeps of the records it wrote last (media_files_status.cpp).
struct EmittedRecords;

// Numbers the emissions in the order they start; a test may pause one between its steps.
struct EmissionOrder {
  std::atomic<std::uint64_t> next{1};
  std::function<void(std::string_view event, EmissionStep step)> pause_for_tests;
  // One emission builds at a time: a call that finds one building leaves it a mark to build once
  // more instead of building beside it, so that a burst of changes costs a few emissions, each
  // carrying the latest state.
  std::mutex building_mutex;
  bool building = false;
  bool again = false;
  // When the last emission began building, and how long the last finished build took; under the
  // mutex.
  std::chrono::steady_clock::time_point last_began;
  std::chrono::steady_clock::duration last_build{};
  // Touched only by the building emission.
  std::shared_ptr<EmittedRecords> records;
};

// What a scheduling run leaves the next one (trigger.cpp): the input checks of the files it left
// queued, made while the jobs run, and its copy of the tracked files. Touched only by runs, which
// take turns under the processing lock.
struct RunCarryOver;
struct TrackedRunFiles;
struct RunCarryOverCell {
  std::shared_ptr<RunCarryOver> carried;
  std::shared_ptr<const TrackedRunFiles> tracked;
  // How long a queued file found unchanged by a check made between runs counts as found so
  // without being looked at again. Every job's end starts a run, and looking at every queued file
  // after each of them took more than half a core from the jobs' own tools at ten thousand
  // queued files; held this long, a file that goes missing while queued is still reported within
  // a fraction of a second.
  std::chrono::milliseconds passes_held_for{250};
};

// What the setup hook hands the handler: the registered services it keeps copies of, and what
// its thumbnails provider is built from.
struct HandlerServices {
  std::shared_ptr<platform::shell::App> app;
  // The engine's shared tables: the jobs, their times, predicted outputs, presets and processes.
  ext::engine::Engine engine_state;
  mediapresets::Storage media_presets_storage;
  remote_config_manifest::storage::Storage manifest_storage;
  usersettings::storage::Storage user_settings_storage;
  output_file::Provider output_file_provider;
  service::ffmpeg::Ffmpeg ffmpeg;
  runtime::Runtime& runtime;
  mediathumbs::ProviderOptions thumbnail_options = {};
  // The receiving end of the engine's job codes; the executor-event observer takes it. None: no
  // observer (tests that read the codes themselves).
  std::optional<ext::engine::ExecutorEventReceiver> executor_events = std::nullopt;
};

// The engine's job steps over the handler, bound once by the program after both are built. Held
// weakly: the steps hold the handler's side of a job, which holds the handler, so their owner
// keeps them (the program's registry, beside the handler) and a job holds them while it runs.
// Copies share it.
struct EngineStepsCell {
  ext::engine::Locked<std::weak_ptr<ext::engine::EngineJobSteps>> steps;
};

class Handler final : public bootstrap::FeatureInitialiser, public ext::engine::EngineAccess {
 public:
  Handler(HandlerServices services, PopoverObserver observer);

  Result<std::shared_ptr<ext::engine::EngineJobSteps>> job_steps() const override;

  // The node `feature_mf`, with no dependencies. Its init prepares the preview cache directory
  // ("mf-init-thumbs" over the provider's failure); the handler works without it.
  bootstrap::InitFeature id() const override { return bootstrap::InitFeature::feature_mf; }
  std::vector<bootstrap::InitFeature> dependencies() const override { return {}; }
  boost::asio::awaitable<Result<bool>> init(std::shared_ptr<platform::shell::App> app) override;

  // The file records as the thumbnails provider writes their preview paths; one view shared by
  // every queued preview.
  std::shared_ptr<mediathumbs::MediaFileThumbnailRecords> thumbnail_records() const;

  // Held weakly: the handler lives in the application's own state.
  std::weak_ptr<platform::shell::App> app;
  // The engine's shared tables, which the handler's jobs run on.
  ext::engine::Engine engine_state;
  mediapresets::Storage media_presets_storage;
  remote_config_manifest::storage::Storage manifest_storage;
  usersettings::storage::Storage user_settings_storage;
  output_file::Provider output_file_provider;
  runtime::Runtime* runtime;
  mediathumbs::Provider thumbnails;
  std::shared_ptr<ext::engine::Locked<MediaFilesState>> state;
  std::shared_ptr<ext::engine::Locked<std::map<std::string, MediaFileExecutionSource>>>
      execution_sources;
  std::shared_ptr<SerializedStateCell> serialized_files;
  std::shared_ptr<SerializedStateCell> serialized_combined_all;
  std::shared_ptr<SerializedStateCell> serialized_combined_popover;
  std::shared_ptr<EmissionOrder> emission_order;
  // The engine's own cancel-requested set.
  std::shared_ptr<ext::engine::KeyedIdSet> cancelled_ids;
  std::shared_ptr<ext::engine::KeyedIdSet> restart_suppressed_ids;
  std::shared_ptr<PerFileParamsStore> per_file_params;
  std::shared_ptr<PresetsOverrideStore> presets_override;
  PopoverObserver popover_observer;
  std::shared_ptr<service::sql::AsyncMutex> processing_lock;
  std::shared_ptr<RunCarryOverCell> run_carry_over;
  // Taken after `processing_lock`: a start holds its shared side while it registers and spawns
  // jobs, so that a storage-cache clean never empties the folders of a job that is starting.
  storagecache::StorageCacheCleanGuard clean_guard;
  std::shared_ptr<EngineStepsCell> engine_steps;
  // Called by a cancel between its busy test and the job's removal; tests hold it up there.
  std::function<void(const std::string& id)> cancel_pause_for_tests;

 private:
  std::shared_ptr<mediathumbs::MediaFileThumbnailRecords> thumbnail_records_;
};

// Builds the handler: the two id sets, the three cells holding "{}", empty maps, copies of the
// services, the thumbnails provider over the ffmpeg service with the engine's notifier, the
// pop-over observer with its task, the processing lock; then spawns the executor-event observer
// over `executor_events` and registers the handler as application state, its storage-cache clean
// guard and its idle clearer beside it.
std::shared_ptr<Handler> media_files_handler_new(HandlerServices services);

// Binds the steps that `job_steps` hands out while their owner keeps them; `steps` keeps alive
// whatever they refer to. Unbound again once the owner lets them go.
void media_files_handler_bind_engine_steps(
    const Handler& handler, const std::shared_ptr<ext::engine::EngineJobSteps>& steps);

// --- the tracked files ------------------------------------------------------------------------

std::map<std::string, MediaFile> media_files_handler_get_files(const Handler& handler);
std::optional<MediaFile> media_files_handler_get_file(const Handler& handler,
                                                      const std::string& id);
std::optional<MediaFile> media_files_handler_find_by_input_path(const Handler& handler,
                                                                std::string_view path);
// Registers a new file with its index entry; false (and nothing changed) when its id or its input
// path is tracked already.
bool media_files_handler_insert_file(const Handler& handler, MediaFile file);
// Starts the background preview of a tracked file; its path lands in the file's `thumbnail_path`.
void media_files_handler_spawn_preview(const Handler& handler, const MediaFile& file);

// --- the serialised-state cells ---------------------------------------------------------------

std::string media_files_handler_read_serialized_state(SerializedStateCell& cell);
// Stores `text`; true when it differs from what the cell held.
bool media_files_handler_swap_serialized_state(SerializedStateCell& cell, std::string text);

// --- per-file settings over the saved presets -------------------------------------------------

// The file's `source` layer when it has one, unset members included; otherwise the four settings
// of the pop-over's saved preset (`PopoverWindow` files) or of the selected one (every other
// source). The saved presets' failures pass through unchanged.
boost::asio::awaitable<Result<CurrentFileParams>> media_files_handler_file_base_params(
    const Handler& handler, const MediaFile& file);
// The file's `settings` layer over its base. "media-file-not-found {id}" for an untracked id.
boost::asio::awaitable<Result<CurrentFileParams>> media_files_handler_file_current_params(
    const Handler& handler, std::string id);
// A `settings` layer, the file's `hasSourceSettingsOverride`, or a presets override that changes
// more than the trim. The `source` layer alone never counts.
bool media_files_handler_has_settings_override(const Handler& handler, const MediaFile& file);
// The same with the file's presets override as already read.
bool media_files_handler_has_settings_override(
    const Handler& handler, const MediaFile& file,
    const std::optional<nlohmann::json>& presets_override);
// The same with the file's `settings` layer and presets override as already read.
bool media_file_has_settings_override(const MediaFile& file, bool has_settings_layer,
                                      const std::optional<nlohmann::json>& presets_override);

// Whether a pop-over source's file is tracked; with `require_active`, only one whose job is
// Queued, Pending or Running counts.
bool media_files_handler_has_popover_files(const Handler& handler, bool require_active);

// Whether a job of the engine is Pending or Running, read under the engine's job lock.
bool media_files_handler_any_job_busy(const Handler& handler);

}  // namespace tw::features::mf
