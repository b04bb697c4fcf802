// The records in which the media-file handler reports its files outward: `FileStatus` (the
// automation API and MCP view of one file), `MediaFileDto` (the front end's view, carried in the
// "media-handler-files" event), the file's status `MediaFileStatusDto` with the running stage's
// progress `MediaFileStatusProgressDto`, the outcome of submitting one path `FileAddStatus`; the
// combined progress of a set of files `MediaFilesProcessingStatus` comes from features/common.
// Every optional member is written, as null when empty; variants are tagged by "type".
//
//   MediaFileStatusDto s = status::Processing{progress::Determinate{50.0f}, stage};
//   tw::wire::write_json(s);
//   // {"type":"processing","progress":{"type":"determinate","percentage":50.0},"stage":{...}}
//   FileStatus f = file_status_of(dto);   // the members the automation API reports
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/common/media_file_source.h"
#include "features/common/media_files_processing_status.h"
#include "features/common/media_type.h"
#include "features/ext/engine/job_records.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::mf {

using common::MediaFileSource;
using common::MediaFilesProcessingStatus;
using common::MediaType;
namespace processing_status = common::processing_status;
using common::kCombinedAllEvent;
using common::kCombinedPopoverEvent;
using common::kJsonParseFailed;
using common::kPayloadIsNotString;
using common::parse_event_payload_json;
namespace source = common::source;
using ext::engine::JobErrorKind;
using ext::engine::JobStage;
using ext::engine::OutputFileInfo;

namespace progress {
struct Indeterminate {
  bool operator==(const Indeterminate&) const = default;
};
struct Determinate {
  float percentage = 0;  // 0 to 100, within the current stage
  bool operator==(const Determinate&) const = default;
};
}  // namespace progress

struct MediaFileStatusProgressDto : std::variant<progress::Indeterminate, progress::Determinate> {
  using variant::variant;
};

namespace status {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Pending {
  bool operator==(const Pending&) const = default;
};
struct Processing {
  MediaFileStatusProgressDto progress;
  JobStage stage;
  bool operator==(const Processing&) const = default;
};
struct Completed {
  JobStage stage;  // the stage the job ended in
  std::optional<std::uint64_t> duration_millis;
  bool operator==(const Completed&) const = default;
};
struct Error {
  std::string error;
  std::optional<JobErrorKind> error_kind;  // null when the cause was not classified
  JobStage stage;
  std::optional<std::uint64_t> duration_millis;
  std::vector<std::string> relevant_stdout;
  std::vector<std::string> relevant_stderr;
  bool operator==(const Error&) const = default;
};
}  // namespace status

struct MediaFileStatusDto : std::variant<status::Idle, status::Pending, status::Processing,
                                         status::Completed, status::Error> {
  using variant::variant;
};

struct MediaFileDto {
  std::string id;
  MediaType media_type = MediaType::video;
  bool is_audio_only = false;
  std::string input_path;
  std::uint64_t input_file_size = 0;
  // Required, but may hold null.
  nlohmann::json presets_override;
  bool has_settings_override = false;
  std::optional<std::vector<OutputFileInfo>> output_files;
  std::optional<std::string> thumbnail_path;
  MediaFileStatusDto status;
  MediaFileSource file_source;
  bool operator==(const MediaFileDto&) const = default;
};

struct FileStatus {
  std::string id;
  MediaType media_type = MediaType::video;
  std::string input_path;
  std::uint64_t input_file_size = 0;
  std::optional<std::vector<OutputFileInfo>> output_files;
  MediaFileStatusDto status;
  MediaFileSource file_source;
  bool operator==(const FileStatus&) const = default;
};

// The automation API's report of a file the front end sees as `dto`.
FileStatus file_status_of(const MediaFileDto& dto);

namespace add_status {
struct Added {
  std::string id;
  bool operator==(const Added&) const = default;
};
struct AlreadyExists {
  std::string id;  // the tracked file's
  bool operator==(const AlreadyExists&) const = default;
};
struct Skipped {
  std::string reason;
  bool operator==(const Skipped&) const = default;
};
}  // namespace add_status

struct FileAddStatus
    : std::variant<add_status::Added, add_status::AlreadyExists, add_status::Skipped> {
  using variant::variant;
};

// A record as a generic JSON value: the same members and values as its direct text, with every
// object's members in ascending byte order of their names (the events and MCP results use it).
template <class T>
nlohmann::json to_json_value(const T& record) {
  return nlohmann::json::parse(wire::write_json(record));
}

// The media-file handler's front-end event of its files; the two combined-state events and the
// payload reader are in features/common/media_files_processing_status.h.
inline constexpr char kFilesEvent[] = "media-handler-files";

// --- wire forms ------------------------------------------------------------------------------

constexpr auto wire_description(wire::For<MediaFileStatusProgressDto>) {
  using namespace wire;
  return internally_tagged<MediaFileStatusProgressDto>(
      "MediaFileStatusProgressDto", "type", variant<progress::Indeterminate>("indeterminate"),
      variant<progress::Determinate>("determinate",
                                     field("percentage", &progress::Determinate::percentage)));
}

constexpr auto wire_description(wire::For<MediaFileStatusDto>) {
  using namespace wire;
  using namespace status;
  return internally_tagged<MediaFileStatusDto>(
      "MediaFileStatusDto", "type", variant<Idle>("idle"), variant<Pending>("pending"),
      variant<Processing>("processing", field("progress", &Processing::progress),
                          field("stage", &Processing::stage)),
      variant<Completed>("completed", field("stage", &Completed::stage),
                         field("durationMillis", &Completed::duration_millis)),
      variant<Error>("error", field("error", &Error::error), field("errorKind", &Error::error_kind),
                     field("stage", &Error::stage),
                     field("durationMillis", &Error::duration_millis),
                     field("relevantStdout", &Error::relevant_stdout),
                     field("relevantStderr", &Error::relevant_stderr)));
}

constexpr auto wire_description(wire::For<MediaFileDto>) {
  using namespace wire;
  return record(
      "MediaFileDto", field("id", &MediaFileDto::id), field("mediaType", &MediaFileDto::media_type),
      field("isAudioOnly", &MediaFileDto::is_audio_only),
      field("inputPath", &MediaFileDto::input_path),
      field("inputFileSize", &MediaFileDto::input_file_size),
      field("presetsOverride", &MediaFileDto::presets_override),
      field("hasSettingsOverride", &MediaFileDto::has_settings_override),
      field("outputFiles", &MediaFileDto::output_files),
      field("thumbnailPath", &MediaFileDto::thumbnail_path), field("status", &MediaFileDto::status),
      field("fileSource", &MediaFileDto::file_source));
}

constexpr auto wire_description(wire::For<FileStatus>) {
  using namespace wire;
  return record(
      "FileStatus", field("id", &FileStatus::id), field("mediaType", &FileStatus::media_type),
      field("inputPath", &FileStatus::input_path),
      field("inputFileSize", &FileStatus::input_file_size),
      field("outputFiles", &FileStatus::output_files), field("status", &FileStatus::status),
      field("fileSource", &FileStatus::file_source));
}

constexpr auto wire_description(wire::For<FileAddStatus>) {
  using namespace wire;
  using namespace add_status;
  return internally_tagged<FileAddStatus>(
      "FileAddStatus", "type", variant<Added>("Added", field("id", &Added::id)),
      variant<AlreadyExists>("AlreadyExists", field("id", &AlreadyExists::id)),
      variant<Skipped>("Skipped", field("reason", &Skipped::reason)));
}

}  // namespace tw::features::mf
