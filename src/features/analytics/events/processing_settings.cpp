/*
 * Gathers the snapshot of user settings and the selected media preset that analytics events carry.
 * A caller awaits analytics_collect_processing_settings, which hands the work to an installed
 * ProcessingSettingsSource if there is one and otherwise runs gather over the two storages. An
 * output name is reduced to the placeholders its pattern uses, and an output directory to its
 * kind, so neither pattern nor path is copied out. The installed source is shared by the whole
 * process behind a mutex.
 */
#include "features/analytics/events/processing_settings.h"

#include <array>
#include <mutex>
#include <string_view>
#include <utility>

#include "features/mediapresets/file_settings.h"
#include "features/usersettings/storage.h"

namespace tw::features::analytics {
namespace {

std::mutex g_source_mutex;
std::shared_ptr<ProcessingSettingsSource> g_source;

// Returns a copy of the pointer, so a source in use stays alive even if another one is installed
// meanwhile.
std::shared_ptr<ProcessingSettingsSource> installed_source() {
  std::lock_guard lock(g_source_mutex);
  return g_source;
}

// Counts matches that do not overlap: each search resumes past the previous match, so
// "{input}-{input}" gives 2, at positions 0 and 8. The token must not be empty, or the search
// would not advance.
std::uint64_t count_occurrences(std::string_view text, std::string_view token) {
  std::uint64_t count = 0;
  for (std::size_t at = text.find(token); at != std::string_view::npos;
       at = text.find(token, at + token.size()))
    ++count;
  return count;
}

OutputFileDirectoryAnalytics directory_analytics(const common::OutputFileDirectoryParams& params) {
  if (std::holds_alternative<common::OutputFileDirectoryCustom>(params))
    return output_file_directory_analytics::Custom{};
  return output_file_directory_analytics::SameAsInput{};
}

// The storages are held by reference while the coroutine runs, so they must outlive the awaitable;
// the default pattern is the coroutine's own copy.
boost::asio::awaitable<Result<MediaProcessingSettings>> gather(
    const usersettings::storage::Storage& user_settings, const mediapresets::Storage& media_presets,
    std::optional<std::string> default_pattern) {
  TW_CO_ASSIGN_OR_RETURN(
      const common::CurrentFileParams preset,
      co_await mediapresets::media_presets_get_selected_processing_settings(media_presets));
  MediaProcessingSettings out;
  out.hardware_acceleration_enabled =
      co_await usersettings::storage::usersettings_get_hardware_acceleration_enabled(user_settings);
  out.retry_larger_outputs_enabled =
      co_await usersettings::storage::usersettings_get_retry_larger_outputs_enabled(user_settings);
  auto counts = co_await usersettings::storage::usersettings_get_all_concurrent_jobs(user_settings);
  out.concurrent_jobs.video = counts[common::MediaType::video];
  out.concurrent_jobs.image = counts[common::MediaType::image];
  out.concurrent_jobs.gif = counts[common::MediaType::gif];
  out.concurrent_jobs.pdf = counts[common::MediaType::pdf];
  out.enable_copy_fs_metadata = preset.enable_copy_fs_metadata.value_or(false);
  out.input_file_behaviour_params =
      preset.input_file_behaviour.value_or(common::InputFileBehaviourKeep{});
  out.output_file_directory = directory_analytics(
      preset.output_directory.value_or(common::OutputFileDirectorySameAsInput{}));
  // A preset without a name rule falls back to the default pattern, which then counts as not
  // custom. With no default either, the pattern is empty: no tokens are found, and it is reported
  // as custom.
  const common::OutputFileNameParams name = preset.output_file_name.value_or(
      common::OutputFileNameBuildFromPattern{default_pattern.value_or("")});
  out.output_file_name = analytics_output_file_name_tokens(name, default_pattern);
  out.output_files_to_clipboard_on_complete_enabled = co_await usersettings::storage::
      usersettings_get_output_files_to_clipboard_on_complete_enabled(user_settings);
  out.clipboard_auto_compression_enabled =
      co_await usersettings::storage::usersettings_get_clipboard_auto_compression_enabled(
          user_settings);
  out.clipboard_auto_compression_media_types =
      co_await usersettings::storage::usersettings_get_clipboard_auto_compression_media_types(
          user_settings);
  out.clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled =
      co_await usersettings::storage::
          usersettings_get_clipboard_auto_compression_output_files_to_clipboard_enabled(
              user_settings);
  out.deeplink_compression_show_popover_enabled =
      co_await usersettings::storage::usersettings_get_deeplink_compression_show_popover_enabled(
          user_settings);
  out.watch_directories_enabled =
      co_await usersettings::storage::usersettings_get_enable_watch_directories(user_settings);
  out.watch_directories_show_popover_enabled =
      co_await usersettings::storage::usersettings_get_watch_directories_show_popover_enabled(
          user_settings);
  out.drop_directories_enabled =
      co_await usersettings::storage::usersettings_get_enable_drop_directories(user_settings);
  out.drop_directories_depth =
      co_await usersettings::storage::usersettings_get_drop_directories_depth(user_settings);
  out.drop_directories_media_types =
      co_await usersettings::storage::usersettings_get_drop_directories_media_types(user_settings);
  co_return out;
}

}  // namespace

OutputFileNameAnalytics analytics_output_file_name_tokens(
    const common::OutputFileNameParams& params, const std::optional<std::string>& default_pattern) {
  const auto* pattern = std::get_if<common::OutputFileNameBuildFromPattern>(
      &static_cast<const common::OutputFileNameParams::variant&>(params));
  if (!pattern) return output_file_name_analytics::SpecificName{};
  const std::string_view p = pattern->pattern;
  output_file_name_analytics::BuildFromPattern out;
  // Each token is tied to the flag it sets inside `out`, so `out` must stay in place until the
  // loop is done.
  const std::array<std::pair<std::string_view, bool*>, 7> tokens = {{
      {"{input}", &out.uses_input_token},
      {"{date}", &out.uses_date_token},
      {"{time}", &out.uses_time_token},
      {"{timestamp}", &out.uses_timestamp_token},
      {"{counter}", &out.uses_counter_token},
      {"{quality}", &out.uses_quality_token},
      {"{resolution}", &out.uses_resolution_token},
  }};
  // The closing brace is part of each token, so `{timestamp}` is not counted as `{time}` as well.
  // The pattern "{date}_{date}-{counter}" sets the date and counter flags and gives a count of 3.
  for (const auto& [token, flag] : tokens) {
    const std::uint64_t n = count_occurrences(p, token);
    *flag = n > 0;
    out.pattern_tokens_count += n;
  }
  // Without a known default there is nothing to match, so the pattern counts as custom. The
  // comparison is exact: one extra space is enough to differ.
  out.uses_custom_output_pattern = !default_pattern || *default_pattern != p;
  return out;
}

// Passing null takes the source away again, and collection returns to reading the storages. A
// collection already handed to a source keeps that source.
void install_processing_settings_source(std::shared_ptr<ProcessingSettingsSource> source) {
  std::lock_guard lock(g_source_mutex);
  g_source = std::move(source);
}

boost::asio::awaitable<Result<MediaProcessingSettings>> analytics_collect_processing_settings(
    const usersettings::storage::Storage& user_settings, const mediapresets::Storage& media_presets,
    std::optional<std::string> default_pattern) {
  // The mutex is released before the source is awaited. The local pointer lives in the coroutine
  // frame and keeps the source alive until its collect has finished.
  if (auto source = installed_source())
    co_return co_await source->collect(user_settings, media_presets, std::move(default_pattern));
  co_return co_await gather(user_settings, media_presets, std::move(default_pattern));
}

boost::asio::awaitable<Result<MediaProcessingSettings>> RecordingProcessingSettings::collect(
    const usersettings::storage::Storage&, const mediapresets::Storage&,
    std::optional<std::string>) {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so failing calls are included.
  ++calls_;
  if (failing_) co_return fail("analytics-collect-processing-settings-failed");
  co_return settings_;
}

std::size_t RecordingProcessingSettings::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingProcessingSettings::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

}  // namespace tw::features::analytics
