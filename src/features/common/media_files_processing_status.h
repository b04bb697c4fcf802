// The combined progress of a set of media files, `MediaFilesProcessingStatus`, as the media-file
// handler reports it in its two combined-state events, and the reader of those events' payloads.
// Features below the handler (keep-awake among the user settings) follow the combined state, so
// the record lives here rather than with the handler's other records. Every optional member is
// written, as null when empty; the variant is tagged by "type".
//
//   auto state = parse_event_payload_json<MediaFilesProcessingStatus>(payload);
//   // payload "{\"type\":\"idle\",\"filesCountTotal\":0,\"filesSizeTotal\":null}"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::common {

namespace processing_status {
struct Idle {
  std::uint64_t files_count_total = 0;
  std::optional<std::uint64_t> files_size_total;  // null when the set is empty
  bool operator==(const Idle&) const = default;
};
struct Processing {
  float percentage = 0;
  std::uint64_t files_count_completed = 0;
  std::uint64_t files_count_total = 0;
  std::uint64_t timestamp_start = 0;
  bool operator==(const Processing&) const = default;
};
struct Completed {
  bool all_shared_values = false;
  std::uint64_t files_count_completed = 0;
  std::uint64_t files_count_failed = 0;
  std::uint64_t files_count_total = 0;
  std::uint64_t files_size_total = 0;
  std::uint64_t files_size_processed = 0;
  std::uint64_t files_size_completed = 0;
  std::uint64_t timestamp_start = 0;
  std::optional<std::uint64_t> timestamp_finish;
  bool operator==(const Completed&) const = default;
};
}  // namespace processing_status

struct MediaFilesProcessingStatus
    : std::variant<processing_status::Idle, processing_status::Processing,
                   processing_status::Completed> {
  using variant::variant;
};

// The media-file handler's two combined-state events; the program's own listeners read their
// payloads with `parse_event_payload_json`.
inline constexpr char kCombinedAllEvent[] = "media-handler-combined-state-all";
inline constexpr char kCombinedPopoverEvent[] = "media-handler-combined-state-popover";

inline constexpr char kPayloadIsNotString[] = "payload-is-not-string";
inline constexpr char kJsonParseFailed[] = "json-parse-failed";

// Reads a record from a front-end event payload, which carries the record's JSON text as a JSON
// string: a payload that is not a string fails with "payload-is-not-string"; "" and "{}" give no
// record; a text that does not read fails under "json-parse-failed".
template <class T>
tw::Result<std::optional<T>> parse_event_payload_json(const nlohmann::json& payload) {
  if (!payload.is_string()) return tw::fail(kPayloadIsNotString);
  const auto& text = payload.get_ref<const std::string&>();
  if (text.empty() || text == "{}") return std::optional<T>();
  auto record = wire::read_json<T>(text);
  if (!record) {
    tw::Error e = std::move(record).error();
    e.context(kJsonParseFailed);
    return tw::fail(std::move(e));
  }
  return std::optional<T>(std::move(*record));
}

// --- wire form -------------------------------------------------------------------------------

constexpr auto wire_description(wire::For<MediaFilesProcessingStatus>) {
  using namespace wire;
  using namespace processing_status;
  return internally_tagged<MediaFilesProcessingStatus>(
      "MediaFilesProcessingStatus", "type",
      variant<Idle>("idle", field("filesCountTotal", &Idle::files_count_total),
                    field("filesSizeTotal", &Idle::files_size_total)),
      variant<Processing>("processing", field("percentage", &Processing::percentage),
                          field("filesCountCompleted", &Processing::files_count_completed),
                          field("filesCountTotal", &Processing::files_count_total),
                          field("timestampStart", &Processing::timestamp_start)),
      variant<Completed>("completed", field("allSharedValues", &Completed::all_shared_values),
                         field("filesCountCompleted", &Completed::files_count_completed),
                         field("filesCountFailed", &Completed::files_count_failed),
                         field("filesCountTotal", &Completed::files_count_total),
                         field("filesSizeTotal", &Completed::files_size_total),
                         field("filesSizeProcessed", &Completed::files_size_processed),
                         field("filesSizeCompleted", &Completed::files_size_completed),
                         field("timestampStart", &Completed::timestamp_start),
                         field("timestampFinish", &Completed::timestamp_finish)));
}

}  // namespace tw::features::common
