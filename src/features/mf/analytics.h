// The values of the three media-file analytics events and the sending of each: `MediaFilesAdd`
// when a batch is handed in, `MediaFilesExecutionTrigger` when processing is started and
// `MediaFilesExecutionFinish` when a run has finished. Analytics never fails a media-file
// operation: a failure while gathering an event's values is reported once as a non-fatal error,
// no event is sent, and the operation goes on.
//
//   co_await media_files_track_files_added(handler, request.size(), supported, metadata, source);
//   format_byte_size_text(1'500'000);                  // "1.50 MB"
//   output_size_difference_percentage(1000, 600);      // -40
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/analytics/media_events.h"
#include "features/ext/engine/job_table.h"
#include "features/mf/handler.h"
#include "features/mf/input_file.h"
#include "features/remote_config_manifest/storage.h"
#include "utils/error.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf {

inline constexpr char kTrackFilesAddedKey[] = "media-files-handler-track-files-added";
inline constexpr char kTrackExecutionKey[] =
    "media-files-handler-track-execution-finished-if-completed";
inline constexpr char kExecutionSourcesPoisoned[] =
    "media-files-handler-execution-sources-poisoned";

// The count divided by 1000 while it is at least 1000, at most three times, with two decimals
// and the unit: "999.00 B", "1.00 KB", "1000.00 GB".
std::string format_byte_size_text(std::uint64_t bytes);
std::optional<std::string> format_optional_byte_size_text(std::optional<std::uint64_t> bytes);

// How much smaller (negative) or larger the output is, in whole percent of the input, computed in
// 32-bit floats and rounded half away from zero, saturating; none for an empty input.
std::optional<std::int32_t> output_size_difference_percentage(std::uint64_t input_size,
                                                              std::uint64_t output_size);

// The lower-cased extension of the path's file name; "_empty" when the path has none.
std::string analytics_file_extension(std::string_view path);

// One entry per supported item, in order, over the items' metadata read by the caller (one per
// item of `supported`). Fails only when the media-type mapping cannot be read; an unreadable file
// leaves its sizes out.
boost::asio::awaitable<Result<std::vector<analytics::MediaFilesAddInputFileInfo>>>
media_files_add_analytics_input_files(
    const std::vector<InputFile>& supported,
    const std::vector<Result<zodovud::path::FileMetadata>>& metadata,
    remote_config_manifest::storage::Storage manifest, std::optional<std::string> default_pattern);

// One entry per tracked file, in the order of their ids, from the file, its job and its times.
Result<std::vector<analytics::MediaFileInfo>> media_files_handler_calculate_file_info(
    ext::engine::Locked<MediaFilesState>& state, const ext::engine::Engine& engine,
    ext::engine::Locked<std::map<std::string, MediaFileExecutionSource>>& execution_sources);

// The presets each tracked file's job ran with, in ascending order of the ids; files without
// recorded presets are left out.
std::vector<analytics::ActualMediaPresetsAnalytics> media_files_handler_actual_presets(
    const std::map<std::string, MediaFile>& files, const ext::engine::Engine& engine);

// Right after the supported-files filter of a batch that held `request_count` items (none: no
// event), over the metadata of `supported` that the caller read for its own use, so that a large
// batch is not looked at twice.
boost::asio::awaitable<void> media_files_track_files_added(
    const Handler& handler, std::size_t request_count, const std::vector<InputFile>& supported,
    const std::vector<Result<zodovud::path::FileMetadata>>& metadata,
    common::MediaFileSource source);

// After a start set every file's execution source; `trigger_time_marked` is how setting the
// trigger time went (a failure is reported instead of the event).
boost::asio::awaitable<void> media_files_track_execution_trigger(
    const Handler& handler, common::MediaFilesTriggerSource source,
    Result<void> trigger_time_marked);

// Whether a tracked file's job is Queued, Pending or Running, found without copying the list or
// the job table.
bool has_unfinished_tracked_job(const Handler& handler);

// After a job code: the event only when every tracked file is done and every job kept its shared
// values.
boost::asio::awaitable<void> track_execution_finished_if_completed(const Handler& handler);

}  // namespace tw::features::mf
