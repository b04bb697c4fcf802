/*
 * Leaves decoding to the shared payload parser and turns its "no value" result into an empty map,
 * so callers handle only a map or an error.
 */
#include "features/mf/httpapi/files_event.h"

namespace tw::features::mf::httpapi {

tw::Result<std::map<std::string, MediaFileDto>> read_media_handler_files_payload(
    const nlohmann::json& payload) {
  auto files = parse_event_payload_json<std::map<std::string, MediaFileDto>>(payload);
  if (!files) return tw::fail(std::move(files).error());
  return files->value_or(std::map<std::string, MediaFileDto>());
}

}  // namespace tw::features::mf::httpapi
