// The processing-settings snapshot that every media event carries: which switches are on and how
// output is named and placed, reduced to flags and counts so that none of the user's texts leave
// the machine (only `actual_media_presets` carries presets as they are).
//
// Written into the program's JSON value every member is present, except `actual_media_presets`
// while it is empty; on reading every member is required but that one.
//
//   auto settings = co_await analytics_collect_processing_settings(user_settings, presets,
//                                                                   config.default_pattern);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/common/media_type.h"
#include "features/common/preset_params.h"
#include "features/usersettings/drop_directories_depth.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::usersettings::storage {
class Storage;
}
namespace tw::features::mediapresets {
class Storage;
}

namespace tw::features::analytics {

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
struct OutputFileNameAnalytics : std::variant<output_file_name_analytics::SpecificName,
                                              output_file_name_analytics::BuildFromPattern> {
  using variant::variant;
};

namespace output_file_directory_analytics {
struct SameAsInput {
  bool operator==(const SameAsInput&) const = default;
};
struct Custom {
  bool uses_custom_output_directory = true;
  bool operator==(const Custom&) const = default;
};
}  // namespace output_file_directory_analytics
struct OutputFileDirectoryAnalytics : std::variant<output_file_directory_analytics::SameAsInput,
                                                   output_file_directory_analytics::Custom> {
  using variant::variant;
};

// The user setting's own record: the snapshot copies it variant for variant.
using DropDirectoriesDepthAnalytics = usersettings::DropDirectoriesDepth;

struct ConcurrentJobsAnalytics {
  std::uint64_t video = 0;
  std::uint64_t image = 0;
  std::uint64_t gif = 0;
  std::uint64_t pdf = 0;
  bool operator==(const ConcurrentJobsAnalytics&) const = default;
};

struct ActualMediaPresetsAnalytics {
  std::string id;
  common::MediaType media_type = common::MediaType::video;
  std::uint64_t attempts_count = 0;
  nlohmann::json presets;
  bool operator==(const ActualMediaPresetsAnalytics&) const = default;
};

struct MediaProcessingSettings {
  bool hardware_acceleration_enabled = false;
  bool retry_larger_outputs_enabled = true;
  ConcurrentJobsAnalytics concurrent_jobs;
  std::vector<ActualMediaPresetsAnalytics> actual_media_presets;
  bool enable_copy_fs_metadata = false;
  common::InputFileBehaviourParams input_file_behaviour_params;
  OutputFileDirectoryAnalytics output_file_directory;
  OutputFileNameAnalytics output_file_name;
  bool output_files_to_clipboard_on_complete_enabled = false;
  bool clipboard_auto_compression_enabled = false;
  std::vector<common::MediaType> clipboard_auto_compression_media_types;
  bool clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled = false;
  bool deeplink_compression_show_popover_enabled = false;
  bool watch_directories_enabled = false;
  bool watch_directories_show_popover_enabled = false;
  bool drop_directories_enabled = true;
  DropDirectoriesDepthAnalytics drop_directories_depth;
  std::vector<common::MediaType> drop_directories_media_types;
  bool operator==(const MediaProcessingSettings&) const = default;
};

constexpr auto wire_description(tw::wire::For<OutputFileNameAnalytics>) {
  using namespace tw::wire;
  using namespace output_file_name_analytics;
  return internally_tagged<OutputFileNameAnalytics>(
      "OutputFileNameAnalytics", "type",
      variant<SpecificName>(
          "specificName", field("uses_custom_output_name", &SpecificName::uses_custom_output_name)),
      variant<BuildFromPattern>(
          "buildFromPattern",
          field("uses_custom_output_pattern", &BuildFromPattern::uses_custom_output_pattern),
          field("uses_input_token", &BuildFromPattern::uses_input_token),
          field("uses_date_token", &BuildFromPattern::uses_date_token),
          field("uses_time_token", &BuildFromPattern::uses_time_token),
          field("uses_timestamp_token", &BuildFromPattern::uses_timestamp_token),
          field("uses_counter_token", &BuildFromPattern::uses_counter_token),
          field("uses_quality_token", &BuildFromPattern::uses_quality_token),
          field("uses_resolution_token", &BuildFromPattern::uses_resolution_token),
          field("pattern_tokens_count", &BuildFromPattern::pattern_tokens_count)));
}

constexpr auto wire_description(tw::wire::For<OutputFileDirectoryAnalytics>) {
  using namespace tw::wire;
  using namespace output_file_directory_analytics;
  return internally_tagged<OutputFileDirectoryAnalytics>(
      "OutputFileDirectoryAnalytics", "type", variant<SameAsInput>("sameAsInput"),
      variant<Custom>(
          "custom", field("uses_custom_output_directory", &Custom::uses_custom_output_directory)));
}

constexpr auto wire_description(tw::wire::For<ConcurrentJobsAnalytics>) {
  using namespace tw::wire;
  return record("ConcurrentJobsAnalytics", field("video", &ConcurrentJobsAnalytics::video),
                field("image", &ConcurrentJobsAnalytics::image),
                field("gif", &ConcurrentJobsAnalytics::gif),
                field("pdf", &ConcurrentJobsAnalytics::pdf));
}

constexpr auto wire_description(tw::wire::For<ActualMediaPresetsAnalytics>) {
  using namespace tw::wire;
  return record("ActualMediaPresetsAnalytics", field("id", &ActualMediaPresetsAnalytics::id),
                field("media_type", &ActualMediaPresetsAnalytics::media_type),
                field("attempts_count", &ActualMediaPresetsAnalytics::attempts_count),
                field("presets", &ActualMediaPresetsAnalytics::presets));
}

constexpr auto wire_description(tw::wire::For<MediaProcessingSettings>) {
  using namespace tw::wire;
  using S = MediaProcessingSettings;
  return record(
      "MediaProcessingSettings",
      field("hardware_acceleration_enabled", &S::hardware_acceleration_enabled),
      field("retry_larger_outputs_enabled", &S::retry_larger_outputs_enabled),
      field("concurrent_jobs", &S::concurrent_jobs),
      field_omit_empty("actual_media_presets", &S::actual_media_presets),
      field("enable_copy_fs_metadata", &S::enable_copy_fs_metadata),
      field("input_file_behaviour_params", &S::input_file_behaviour_params),
      field("output_file_directory", &S::output_file_directory),
      field("output_file_name", &S::output_file_name),
      field("output_files_to_clipboard_on_complete_enabled",
            &S::output_files_to_clipboard_on_complete_enabled),
      field("clipboard_auto_compression_enabled", &S::clipboard_auto_compression_enabled),
      field("clipboard_auto_compression_media_types", &S::clipboard_auto_compression_media_types),
      field("clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled",
            &S::clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled),
      field("deeplink_compression_show_popover_enabled",
            &S::deeplink_compression_show_popover_enabled),
      field("watch_directories_enabled", &S::watch_directories_enabled),
      field("watch_directories_show_popover_enabled", &S::watch_directories_show_popover_enabled),
      field("drop_directories_enabled", &S::drop_directories_enabled),
      field("drop_directories_depth", &S::drop_directories_depth),
      field("drop_directories_media_types", &S::drop_directories_media_types));
}

// Which of the seven name tokens a pattern uses and how many occurrences it holds; a pattern
// other than `default_pattern` (or any, without one) counts as custom.
OutputFileNameAnalytics analytics_output_file_name_tokens(
    const common::OutputFileNameParams& params,
    const std::optional<std::string>& default_pattern = std::nullopt);

// The snapshot from the selected reusable preset and the user settings, with an empty
// `actual_media_presets`. Fails only when the selected preset's settings cannot be read; a
// setting that cannot be read gives its default.
boost::asio::awaitable<Result<MediaProcessingSettings>> analytics_collect_processing_settings(
    const usersettings::storage::Storage& user_settings, const mediapresets::Storage& media_presets,
    std::optional<std::string> default_pattern);

// Tests answer the gathering with a source of their own; without one the real gatherer runs.
class ProcessingSettingsSource {
 public:
  virtual ~ProcessingSettingsSource() = default;
  virtual boost::asio::awaitable<Result<MediaProcessingSettings>> collect(
      const usersettings::storage::Storage& user_settings,
      const mediapresets::Storage& media_presets, std::optional<std::string> default_pattern) = 0;
};

// Replaces the process-wide source; nullptr restores the real gatherer.
void install_processing_settings_source(std::shared_ptr<ProcessingSettingsSource> source);

// Counts its calls, answers with a fixed snapshot, or fails while told to.
class RecordingProcessingSettings final : public ProcessingSettingsSource {
 public:
  explicit RecordingProcessingSettings(MediaProcessingSettings settings = {})
      : settings_(std::move(settings)) {}
  boost::asio::awaitable<Result<MediaProcessingSettings>> collect(
      const usersettings::storage::Storage&, const mediapresets::Storage&,
      std::optional<std::string>) override;
  std::size_t calls() const;
  void set_failing(bool failing);

 private:
  mutable std::mutex mutex_;
  MediaProcessingSettings settings_;
  std::size_t calls_ = 0;
  bool failing_ = false;
};

}  // namespace tw::features::analytics
