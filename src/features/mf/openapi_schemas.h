// The OpenAPI component schemas of the media-file records, as the automation document carries
// them: `FileStatus` with what it refers to (`MediaType`, `OutputFileInfo`, `MediaFileStatusDto`,
// `MediaFileStatusProgressDto`, `JobStage`, `JobErrorKind`, `MediaFileSource`) and
// `FileAddStatus`. Unsigned integers are "integer" with "format": "int64" and "minimum": 0.0; an
// optional reference admits null through a "oneOf" with {"type": "null"}.
//
//   nlohmann::ordered_json schemas = nlohmann::ordered_json::object();
//   add_file_status_schemas(schemas);   // FileStatus and the seven it refers to
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::features::mf {

// The schema shapes the automation document is written with.
namespace openapi_shapes {
// {"$ref": "#/components/schemas/" + name}
nlohmann::ordered_json ref(const std::string& name);
nlohmann::ordered_json string_schema();
// {"type": "object", "required": [...] (left out when empty), "properties": {...}}
nlohmann::ordered_json object(
    std::vector<std::pair<std::string, nlohmann::ordered_json>> properties,
    std::vector<std::string> required);
// One variant of a set tagged by "type": its own members, then the tag; `required` likewise.
nlohmann::ordered_json variant(const std::string& name,
                               std::vector<std::pair<std::string, nlohmann::ordered_json>> members,
                               std::vector<std::string> required,
                               const char* description = nullptr);
}  // namespace openapi_shapes

// Adds `FileStatus` and the schemas it refers to under their names.
void add_file_status_schemas(nlohmann::ordered_json& schemas);
nlohmann::ordered_json openapi_schema_media_file_source();
nlohmann::ordered_json openapi_schema_file_add_status();

}  // namespace tw::features::mf
