#include "features/mf/httpapi/openapi_document.h"

#include <string>
#include <utility>
#include <vector>

#include "features/mf/openapi_schemas.h"

namespace tw::features::mf::httpapi {
namespace {

using J = nlohmann::ordered_json;
using namespace openapi_shapes;

J with_description(J schema, const char* description) {
  schema["description"] = description;
  return schema;
}
J file_map(const std::string& value, const char* description) {
  J m{{"type", "object"}, {"additionalProperties", ref(value)}, {"propertyNames", string_schema()}};
  if (description) m["description"] = description;
  return m;
}
J one_of(std::vector<J> variants) {
  return J{{"oneOf", J(std::move(variants))}};
}

J response(const char* description, const char* content_type, J schema) {
  return J{{"description", description},
           {"content", J{{content_type, J{{"schema", std::move(schema)}}}}}};
}
J json_body(const std::string& schema) {
  return J{{"content", J{{"application/json", J{{"schema", ref(schema)}}}}}, {"required", true}};
}
void add_operation(J& document, const std::string& path, const std::string& method, J operation) {
  document["paths"][path][method] = std::move(operation);
}

// The answers every route of the API can give besides its own: the bearer check's refusal and
// the method dispatch's, which has no body, only the `allow` header.
void add_guard_responses(J& responses) {
  responses["401"] =
      response("Missing or wrong bearer token", "application/json", ref("ErrorResponse"));
  responses["405"] =
      J{{"description", "Method not allowed: the `allow` header lists the methods of the path"},
        {"headers", J{{"allow", J{{"schema", string_schema()}}}}}};
}
// The JSON body reading's refusals besides the syntax one (400).
void add_body_responses(J& responses) {
  responses["413"] =
      response("The request body is larger than 2 MiB", "application/json", ref("ErrorResponse"));
  responses["415"] = response("The request body is not sent as `Content-Type: application/json`",
                              "application/json", ref("ErrorResponse"));
  responses["422"] = response("The request body is JSON that does not fit the request schema",
                              "application/json", ref("ErrorResponse"));
}

}  // namespace

J httpapi_base_document() {
  J schemas = J::object();
  schemas["ErrorResponse"] = object({{"error", string_schema()}}, {"error"});
  schemas["RequestValidationError"] = object({{"error", string_schema()}}, {"error"});
  schemas["GetFilesResponse"] = object(
      {{"files",
        file_map("FileStatus", "A dictionary where keys are file IDs and values are file info")}},
      {"files"});
  schemas["ProcessFilesResponse"] =
      object({{"files", file_map("FileAddStatus",
                                 "A dictionary where keys are file paths and values tell if the "
                                 "file was added for processing")}},
             {"files"});
  schemas["ProcessFilesRequest"] = object(
      {{"files",
        with_description(J{{"type", "array"}, {"items", ref("ProcessFilesRequestItem")}},
                         "Provide the files to be instantly processed OR added to the queue if "
                         "processing is already running.\nOnly `inputFileAbsolutePath` is "
                         "required for each item, and by default other settings are used from "
                         "the saved presets.")}},
      {"files"});
  schemas["ObserveFilesRequest"] = object(
      {{"ids", with_description(J{{"type", "array"}, {"items", string_schema()}},
                                "Specify what file IDs to observe. If empty, will observe all "
                                "files.")}},
      {"ids"});
  const J nullable_strings{{"type", J::array({"array", "null"})}, {"items", string_schema()}};
  schemas["ListFilesRequest"] =
      object({{"ids", nullable_strings}, {"inputPaths", nullable_strings}}, {});
  schemas["ProcessFilesRequestOutputDirectory"] =
      one_of({variant("SavedPresets", {}, {}), variant("InputFileDirectory", {}, {}),
              variant("CustomDirectory", {{"absolutePath", string_schema()}}, {"absolutePath"})});
  schemas["ProcessFilesRequestOutputFileName"] =
      one_of({variant("SavedPresets", {}, {}),
              variant("BuildFromPattern", {{"pattern", string_schema()}}, {"pattern"},
                      "Use patterns like in the UI, e.g. \"{input} {quality}\""),
              variant("CustomName", {{"name", string_schema()}}, {"name"})});
  schemas["ProcessFilesRequestInputFileBehaviour"] = one_of(
      {variant("SavedPresets", {}, {}), variant("Keep", {}, {}), variant("MoveToTrash", {}, {})});
  J item = object(
      {{"inputFileAbsolutePath",
        with_description(string_schema(),
                         "Absolute input file path, for example `/Users/me/Desktop/file.pdf`.")},
       {"outputDirectory", ref("ProcessFilesRequestOutputDirectory")},
       {"outputFileName", ref("ProcessFilesRequestOutputFileName")},
       {"inputFileBehaviour", ref("ProcessFilesRequestInputFileBehaviour")},
       {"presets", with_description(J{{"type", "object"}},
                                    "Provide these presets to override the saved presets just "
                                    "for this file.")}},
      {"inputFileAbsolutePath"});
  item["examples"] = J::array({J{
      {"inputFileAbsolutePath", "/Users/tarnwhistle/Downloads/video.mp4"},
      {"outputDirectory", J{{"type", "InputFileDirectory"}}},
      {"outputFileName", J{{"type", "BuildFromPattern"}, {"pattern", "{input} {quality} - AUTO"}}},
      {"inputFileBehaviour", J{{"type", "Keep"}}},
      {"presets", J{{"quality", J{{"type", "low"}}}}}}});
  schemas["ProcessFilesRequestItem"] = std::move(item);
  add_file_status_schemas(schemas);
  schemas["FileAddStatus"] = openapi_schema_file_add_status();

  J document;
  document["openapi"] = "3.1.0";
  document["paths"] = J::object();
  document["components"] = J{{"schemas", std::move(schemas)}};
  document["tags"] = J::array({J{
      {"name", "media-files"}, {"description", "Media files: compress, get or observe progress"}}});
  return document;
}

void document_get_media_files(J& document) {
  J responses{{"200", response("Successful result with the current statuses, might be empty",
                               "application/json", ref("GetFilesResponse"))},
              {"500", response("Not expected but everything happens. Errors are NOT returned if "
                               "an individual file processing fails",
                               "application/json", ref("ErrorResponse"))}};
  add_guard_responses(responses);
  add_operation(document, "/v1/files", "get",
                J{{"tags", J::array({"media-files"})},
                  {"description", "Get the current files processing statuses"},
                  {"operationId", "getMediaFiles"},
                  {"responses", std::move(responses)}});
}

void document_handle_media_files(J& document) {
  J responses{
      {"200", response("Success, but check individual add statuses in the responses",
                       "application/json", ref("ProcessFilesResponse"))},
      {"400", response("Bad request params (file doesn't exist, etc.)", "application/json",
                       ref("ErrorResponse"))},
      {"500", response("Something went really wrong", "application/json", ref("ErrorResponse"))}};
  add_guard_responses(responses);
  add_body_responses(responses);
  add_operation(
      document, "/v1/files", "post",
      J{{"tags", J::array({"media-files"})},
        {"description",
         "Enqueue files for processing, starting it immediately or adding items to the queue. "
         "Does NOT return an error if an individual file processing fails."},
        {"operationId", "handleMediaFiles"},
        {"requestBody", json_body("ProcessFilesRequest")},
        {"responses", std::move(responses)}});
}

void document_observe_media_files(J& document) {
  J stream{{"content", J{{"text/event-stream", J{{"schema", file_map("FileStatus", nullptr)}}}}}};
  stream = J{{"description", "HTTP Server-Sent Events"}, {"content", stream["content"]}};
  J responses{{"200", std::move(stream)},
              {"400", response("Invalid observe request payload.", "application/json",
                               ref("ErrorResponse"))}};
  add_guard_responses(responses);
  add_body_responses(responses);
  add_operation(document, "/v1/files-updates", "get",
                J{{"tags", J::array({"media-files"})},
                  {"operationId", "observeMediaFiles"},
                  {"requestBody", json_body("ObserveFilesRequest")},
                  {"responses", std::move(responses)}});
}

}  // namespace tw::features::mf::httpapi
