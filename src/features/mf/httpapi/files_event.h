// What the file-updates stream of the HTTP API reads: its request body (`ObserveFilesRequest`,
// the ids to follow) and the payload of the front-end event "media-handler-files", a JSON string
// holding the JSON text of an object from file id to `MediaFileDto`.
//
//   auto files = read_media_handler_files_payload(event_payload);
//   if (files) for (const auto& [id, dto] : *files) ...
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/mf/media_file_records.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::mf::httpapi {

struct ObserveFilesRequest {
  std::vector<std::string> ids;
  bool operator==(const ObserveFilesRequest&) const = default;
};

constexpr auto wire_description(wire::For<ObserveFilesRequest>) {
  using namespace wire;
  return record("ObserveFilesRequest", field("ids", &ObserveFilesRequest::ids));
}

inline constexpr char kObserveFilesEventParseError[] = "httpapi-observe-files-event-parse-error";

// File id to record (`parse_event_payload_json`). A payload that is not a string fails with
// "payload-is-not-string"; "" and "{}" give an empty map without parsing; a text that does not
// read as the map fails with "json-parse-failed" over the reader's message. The stream reports
// every failure under "httpapi-observe-files-event-parse-error".
tw::Result<std::map<std::string, MediaFileDto>> read_media_handler_files_payload(
    const nlohmann::json& payload);

}  // namespace tw::features::mf::httpapi
