// The analytics events of media files and what they carry, the one `Event` union they and the
// start-up's events (bootstrap_events.h) travel in, and the hand-over to the analytics client.
//
// The analytics client and the events' wire form are not here yet: until they are, the installed
// sink receives each event as it is, and the default sink writes one debug line with the event's
// service name. Tests install a RecordingEventSink. The processing-settings snapshot is gathered
// through an installable source for the same reason; the default one gives an empty snapshot.
//
//   analytics_track_event_in_background(app, MediaFilesAdd{...});
//   ScopedRecordingEvents events;   // tests: events.events() lists what was handed over
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/analytics/bootstrap_events.h"
#include "features/analytics/event_names.h"
#include "features/common/media_file_source.h"
#include "features/common/media_files_execution_source.h"
#include "features/common/media_type.h"
#include "features/common/preset_params.h"
#include "features/ext/engine/job_records.h"
#include "utils/error.h"

namespace tw::platform::shell {
class App;
}
namespace tw::features::usersettings::storage {
class Storage;
}
namespace tw::features::mediapresets {
class Storage;
}

namespace tw::features::analytics {

// --- what the events carry ---------------------------------------------------------------------

namespace output_file_name_analytics {
struct SpecificName {
  bool uses_custom_output_name = true;
  bool operator==(const SpecificName&) const = default;
};
struct BuildFromPattern {
  bool uses_custom_output_pattern = false;
  bool uses_input_token = false;
  bool uses_date_token = false;
  bool uses_time_token = false;
  bool uses_timestamp_token = false;
  bool uses_counter_token = false;
  bool uses_quality_token = false;
  bool uses_resolution_token = false;
  std::uint64_t pattern_tokens_count = 0;
  bool operator==(const BuildFromPattern&) const = default;
};
}  // namespace output_file_name_analytics
using OutputFileNameAnalytics = std::variant<output_file_name_analytics::SpecificName,
                                             output_file_name_analytics::BuildFromPattern>;

namespace output_file_directory_analytics {
struct SameAsInput {
  bool operator==(const SameAsInput&) const = default;
};
struct Custom {
  bool uses_custom_output_directory = true;
  bool operator==(const Custom&) const = default;
};
}  // namespace output_file_directory_analytics
using OutputFileDirectoryAnalytics = std::variant<output_file_directory_analytics::SameAsInput,
                                                  output_file_directory_analytics::Custom>;

struct ActualMediaPresetsAnalytics {
  std::string id;
  common::MediaType media_type = common::MediaType::video;
  std::uint64_t attempts_count = 0;
  nlohmann::json presets;
  bool operator==(const ActualMediaPresetsAnalytics&) const = default;
};

// The user's processing settings at the moment of an event. `settings` is the snapshot the
// settings source gathered; `actual_media_presets` is filled only for a finished run.
struct MediaProcessingSettings {
  nlohmann::json settings = nlohmann::json::object();
  std::vector<ActualMediaPresetsAnalytics> actual_media_presets;
  bool operator==(const MediaProcessingSettings&) const = default;
};

struct MediaFilesAddInputFileInfo {
  std::optional<common::MediaType> media_type;
  std::string input_file_extension;
  std::optional<std::uint64_t> input_size;
  std::optional<std::string> input_size_readable;
  bool has_file_params = false;
  bool has_presets_global = false;
  bool has_presets_override = false;
  std::optional<OutputFileDirectoryAnalytics> output_file_directory;
  std::optional<OutputFileNameAnalytics> output_file_name;
  std::optional<common::InputFileBehaviourParams> input_file_behaviour_params;
  std::optional<bool> enable_copy_fs_metadata;
  bool operator==(const MediaFilesAddInputFileInfo&) const = default;
};

namespace media_file_status {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Success {
  bool operator==(const Success&) const = default;
};
struct Indeterminate {
  bool operator==(const Indeterminate&) const = default;
};
struct Determinate {
  float percentage = 0;
  bool operator==(const Determinate&) const = default;
};
struct Progress {
  std::variant<Determinate, Indeterminate> progress;
  bool operator==(const Progress&) const = default;
};
struct Error {
  std::string message;
  ext::engine::JobStage stage;
  bool operator==(const Error&) const = default;
};
}  // namespace media_file_status
using MediaFileStatusAnalytics =
    std::variant<media_file_status::Idle, media_file_status::Success, media_file_status::Progress,
                 media_file_status::Error>;

struct MediaFileInfo {
  common::MediaFileSource source;
  std::optional<common::MediaFileExecutionSource> execution_source;
  common::MediaType media_type = common::MediaType::video;
  std::string input_file_extension;
  std::uint64_t input_size = 0;
  std::string input_size_readable;
  std::optional<std::string> output_format;
  std::optional<std::uint64_t> output_size;
  std::optional<std::string> output_size_readable;
  std::optional<std::int32_t> output_size_difference_percentage;
  std::optional<std::uint64_t> duration_millis;
  MediaFileStatusAnalytics status;
  bool operator==(const MediaFileInfo&) const = default;
};

// --- the events ----------------------------------------------------------------------------------

struct MediaFilesAdd {
  common::MediaFileSource source;
  std::uint64_t input_files_count = 0;
  std::uint64_t supported_input_files_count = 0;
  std::vector<MediaFilesAddInputFileInfo> input_files;
  MediaProcessingSettings processing_settings;
  bool operator==(const MediaFilesAdd&) const = default;
};
struct MediaFilesExecutionTrigger {
  common::MediaFilesTriggerSource source;
  std::vector<MediaFileInfo> media_files;
  MediaProcessingSettings processing_settings;
  bool operator==(const MediaFilesExecutionTrigger&) const = default;
};
struct MediaFilesExecutionFinish {
  MediaProcessingSettings processing_settings;
  std::vector<MediaFileInfo> media_files;
  std::uint64_t duration_millis = 0;
  bool operator==(const MediaFilesExecutionFinish&) const = default;
};

// The program ends by its own quit.
struct AppClose {
  bool operator==(const AppClose&) const = default;
};

// What happened to a window, as the analytics service counts it.
enum class WindowEventType { destroyed, focus_gained, focus_lost };

// "destroyed", "focus_gained", "focus_lost".
std::string_view window_event_type_name(WindowEventType type);

struct WindowEvent {
  std::string label;
  WindowEventType event_type = WindowEventType::destroyed;
  bool operator==(const WindowEvent&) const = default;
};

// Every event that is handed to the analytics client; further kinds join as they are built.
using Event =
    std::variant<AppLaunch, DependenciesDownloadStart, DependenciesDownloadSuccess,
                 DependenciesValidationStart, DependenciesValidationSuccess, BootstrapSuccess,
                 BootstrapError, MediaFilesAdd, MediaFilesExecutionTrigger,
                 MediaFilesExecutionFinish, AppClose, WindowEvent>;

AnalyticsEventKind analytics_event_kind(const Event& event);

// --- the hand-over -------------------------------------------------------------------------------

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Must not block for long; exceptions are caught by the caller and dropped.
  virtual void submit(Event event) = 0;
};

// Replaces the process-wide sink; nullptr restores the logging default.
void install_event_sink(std::shared_ptr<EventSink> sink);

// Hands the event over and returns at once; the caller never sees a failure.
void analytics_track_event_in_background(const std::shared_ptr<platform::shell::App>& app,
                                         Event event);

class RecordingEventSink final : public EventSink {
 public:
  void submit(Event event) override;
  std::vector<Event> events() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

class ScopedRecordingEvents {
 public:
  ScopedRecordingEvents();
  ~ScopedRecordingEvents();
  ScopedRecordingEvents(const ScopedRecordingEvents&) = delete;
  ScopedRecordingEvents& operator=(const ScopedRecordingEvents&) = delete;
  std::vector<Event> events() const { return sink_->events(); }

 private:
  std::shared_ptr<RecordingEventSink> sink_;
};

// --- values the events share -----------------------------------------------------------------

// Which of the seven name tokens a pattern uses and how many occurrences it holds; a pattern
// other than `default_pattern` (or any, without one) counts as custom.
OutputFileNameAnalytics analytics_output_file_name_tokens(
    const common::OutputFileNameParams& params,
    const std::optional<std::string>& default_pattern = std::nullopt);

class ProcessingSettingsSource {
 public:
  virtual ~ProcessingSettingsSource() = default;
  virtual boost::asio::awaitable<Result<MediaProcessingSettings>> collect(
      const usersettings::storage::Storage& user_settings,
      const mediapresets::Storage& media_presets) = 0;
};

// Replaces the process-wide source; nullptr restores the default, which gives an empty snapshot.
void install_processing_settings_source(std::shared_ptr<ProcessingSettingsSource> source);

// The snapshot with an empty `actual_media_presets`.
boost::asio::awaitable<Result<MediaProcessingSettings>> analytics_collect_processing_settings(
    const usersettings::storage::Storage& user_settings,
    const mediapresets::Storage& media_presets);

// Counts its calls, answers with a fixed snapshot, or fails while told to.
class RecordingProcessingSettings final : public ProcessingSettingsSource {
 public:
  explicit RecordingProcessingSettings(nlohmann::json settings = nlohmann::json::object())
      : settings_(std::move(settings)) {}
  boost::asio::awaitable<Result<MediaProcessingSettings>> collect(
      const usersettings::storage::Storage&, const mediapresets::Storage&) override;
  std::size_t calls() const;
  void set_failing(bool failing);

 private:
  mutable std::mutex mutex_;
  nlohmann::json settings_;
  std::size_t calls_ = 0;
  bool failing_ = false;
};

}  // namespace tw::features::analytics
