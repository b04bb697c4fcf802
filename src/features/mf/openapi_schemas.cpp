/*
 * Builds JSON schema objects from a few small shape builders and hands them over as ordered JSON,
 * whose members keep the order in which they are inserted. The builders nest: a tagged variant is
 * an object schema with a "type" member added, and the larger schemas are "oneOf" lists of such
 * variants. One function writes its schemas into the caller's object by name, while the other two
 * public ones return a single schema and store nothing. Schemas point to one another by name only,
 * and no name is looked up here, so a renamed entry needs its references changed with it.
 */
#include "features/mf/openapi_schemas.h"

#include <string>
#include <utility>
#include <vector>

namespace tw::features::mf {
namespace openapi_shapes {

using J = nlohmann::ordered_json;

// The doubled braces matter: a list holding one pair with a string first becomes an object,
// whereas a single pair of braces would give a two-element array.
J ref(const std::string& name) {
  return J{{"$ref", "#/components/schemas/" + name}};
}
J string_schema() {
  return J{{"type", "string"}};
}
// Properties come out in the order of the vector. A name given twice keeps its first position but
// takes the later schema, since the second assignment finds the existing member.
J object(std::vector<std::pair<std::string, J>> properties, std::vector<std::string> required) {
  // Starts as null and turns into an object at the first assignment by key.
  J o;
  o["type"] = "object";
  if (!required.empty()) o["required"] = required;
  // Made an object explicitly, so that an empty property list is written as {} and not as null.
  J props = J::object();
  for (auto& [name, schema] : properties)
    props[name] = std::move(schema);
  o["properties"] = std::move(props);
  return o;
}
// Appends the tag to both lists before handing them to object(), so "required" is never empty
// here. For example, variant("Added", {{"id", ...}}, {"id"}) has the properties id and type and
// requires ["id", "type"].
J variant(const std::string& name, std::vector<std::pair<std::string, J>> members,
          std::vector<std::string> required, const char* description) {
  // The tag is a string limited to one value, which is what tells the variants of a "oneOf" apart.
  // J::array keeps that single value in an array; plain braces around one element can be taken as
  // a copy of it.
  members.emplace_back("type", J{{"type", "string"}, {"enum", J::array({name})}});
  required.push_back("type");
  J v = object(std::move(members), std::move(required));
  // Null leaves the member out; an empty text would still be written.
  if (description) v["description"] = description;
  return v;
}

}  // namespace openapi_shapes

namespace {

using J = nlohmann::ordered_json;
using namespace openapi_shapes;

// Nullable turns "type" into the pair ["integer", "null"]; format and minimum stay the same, as
// they bear on numbers only.
J unsigned_schema(bool nullable = false) {
  J s;
  // Both arms have to be J for the conditional to have one type.
  s["type"] = nullable ? J::array({"integer", "null"}) : J("integer");
  s["format"] = "int64";
  // A floating-point zero, so it is written as 0.0; an integer literal would be written as 0.
  s["minimum"] = 0.0;
  return s;
}

}  // namespace

// Entries are assigned by key, so one that is already present under the same name is replaced and
// keeps its position, while new ones are appended in the order below. The argument must be an
// object, or null, which becomes one; any other JSON type makes the first assignment throw.
void add_file_status_schemas(J& schemas) {
  schemas["MediaType"] = J{{"type", "string"}, {"enum", {"video", "image", "gif", "pdf"}}};
  schemas["OutputFileInfo"] =
      object({{"path", string_schema()}, {"size", unsigned_schema()}}, {"path", "size"});
  // extensionName is missing from the required list and also admits null, so a reader has to
  // accept both an absent member and an explicit null.
  J stage = object({{"id", string_schema()},
                    {"stageIndex", unsigned_schema()},
                    {"totalStages", unsigned_schema()},
                    {"extensionName", J{{"type", J::array({"string", "null"})}}}},
                   {"id", "stageIndex", "totalStages"});
  stage["description"] = "Wrapper for a media job stage info";
  schemas["JobStage"] = std::move(stage);
  J number = J{{"type", "number"}, {"format", "float"}};
  schemas["MediaFileStatusProgressDto"] =
      J{{"oneOf", J::array({variant("indeterminate", {}, {}),
                            variant("determinate", {{"percentage", number}}, {"percentage"})})},
        {"description", "Wrapper for the progress"}};
  // These variants carry nothing but their tag: "invalidFrameRate" becomes an object whose only
  // property is a "type" limited to that word.
  J kinds = J::array();
  for (const char* k : {"inputFileUnavailable", "inputFileUnreadable", "outputDirectoryUnavailable",
                        "outputWouldReplaceInput", "invalidOutputFormat", "invalidFrameRate",
                        "invalidToolArguments"})
    kinds.push_back(variant(k, {}, {}));
  schemas["JobErrorKind"] = J{{"oneOf", std::move(kinds)}};
  // One array-of-strings schema, copied into both the stdout and the stderr member of the error
  // status.
  const J strings = J{{"type", "array"}, {"items", string_schema()}};
  // The tag decides which members go with a status. "idle" and "pending" have none, and the other
  // three require a stage. durationMillis may be absent or null in both finished states. An error
  // must bring its text and both output lists, while errorKind is optional.
  schemas["MediaFileStatusDto"] = J{
      {"oneOf",
       J::array(
           {variant("idle", {}, {}), variant("pending", {}, {}),
            variant("processing",
                    {{"progress", ref("MediaFileStatusProgressDto")}, {"stage", ref("JobStage")}},
                    {"progress", "stage"}),
            variant("completed",
                    {{"stage", ref("JobStage")}, {"durationMillis", unsigned_schema(true)}},
                    {"stage"}),
            variant(
                "error",
                {{"error", string_schema()},
                 {"errorKind", J{{"oneOf", J::array({J{{"type", "null"}}, ref("JobErrorKind")})}}},
                 {"stage", ref("JobStage")},
                 {"durationMillis", unsigned_schema(true)},
                 {"relevantStdout", strings},
                 {"relevantStderr", strings}},
                {"error", "stage", "relevantStdout", "relevantStderr"})})}};
  schemas["MediaFileSource"] = openapi_schema_media_file_source();
  // outputFiles is the one property left out of the required list, and its type admits null as
  // well.
  J file = object(
      {{"id", string_schema()},
       {"mediaType", ref("MediaType")},
       {"inputPath", string_schema()},
       {"inputFileSize", unsigned_schema()},
       {"outputFiles", J{{"type", J::array({"array", "null"})}, {"items", ref("OutputFileInfo")}}},
       {"status", ref("MediaFileStatusDto")},
       {"fileSource", ref("MediaFileSource")}},
      {"id", "mediaType", "inputPath", "inputFileSize", "status", "fileSource"});
  // The completed status names its stage, so that the example fits its own schema.
  file["examples"] = J::array(
      {J{{"id", "file_XXXXXXXX"},
         {"mediaType", "video"},
         {"inputPath", "/Users/tarnwhistle/Downloads/video.mp4"},
         {"inputFileSize", 1337322},
         {"outputFiles", J::array({J{{"path", "/Users/tarnwhistle/Downloads/video low - AUTO.mp4"},
                                     {"size", 1337}}})},
         {"status", J{{"type", "completed"},
                      {"stage", J{{"id", "stage_XXXXXXXX"},
                                  {"stageIndex", 0},
                                  {"totalStages", 1},
                                  {"extensionName", nullptr}}},
                      {"durationMillis", 322}}},
         {"fileSource", J{{"type", "MCP_SERVER"}}}}});
  schemas["FileStatus"] = std::move(file);
}

// The table fixes both the set of tags and their order in the "oneOf".
J openapi_schema_media_file_source() {
  const std::pair<const char*, const char*> sources[] = {
      {"MAIN_WINDOW", "Default files behaviour\nDrag and drop files to the window"},
      {"APP_MENU", "CtrlOrCmd + V"},
      {"APP_OPEN",
       "Default files behaviour\n\"Open with...\":\n- macOS drag and drop file to the app icon in "
       "Finder or in Dock"},
      {"POPOVER_WINDOW",
       "Custom files behaviour:\n- if idle, clear jobs, add files to the queue and start\n- if "
       "running, add files to the queue"},
      {"FS_CONTEXT_MENU_ADD_FILES",
       "Filesystem context menu \"Open file(s)\" action.\n- add-only source\n- does not replace "
       "existing idle files\n- does not start processing"},
      {"FS_CONTEXT_MENU_COMPRESS",
       "Filesystem \"Compress\" context menu action.\n- macOS Finder Services\n- Windows Explorer "
       "legacy context menu\n- if idle, clear jobs, add files to the queue and start\n- if "
       "running, "
       "add files to the queue"},
      {"FS_CONTEXT_MENU_COMPRESS_HERE",
       "Filesystem \"Compress here\" context menu action.\n- macOS Finder Services\n- Windows "
       "Explorer legacy context menu\n- if idle, clear jobs, add files to the queue and start\n- "
       "if "
       "running, add files to the queue"},
      {"EMBEDDED_WEB_SERVER", "Custom files behaviour, same as [MediaFileSource::PopoverWindow]"},
      {"MCP_SERVER", "Files added through the local MCP Streamable HTTP endpoint"},
      {"WATCH_DIRECTORIES",
       "Files discovered automatically in user-configured watched directories"},
      {"CLIPBOARD_MONITOR", "Files discovered automatically from supported clipboard contents"},
      {"DEEPLINK_ADD_FILES",
       "Files added via the custom URL scheme deeplink (add-only, no auto-trigger)"},
      {"DEEPLINK_COMPRESS_FILES",
       "Files added via the custom URL scheme deeplink (replace when idle + auto-trigger)"},
  };
  J items = J::array();
  bool first = true;
  for (const auto& [name, description] : sources) {
    // The extra alt_pressed member goes to the first row by position, not by tag. MAIN_WINDOW has
    // it because it stands first; a row inserted above it would take the member over.
    if (first) {
      items.push_back(
          variant(name, {{"alt_pressed", J{{"type", "boolean"}}}}, {"alt_pressed"}, description));
      first = false;
    } else {
      items.push_back(variant(name, {}, {}, description));
    }
  }
  return J{
      {"oneOf", std::move(items)},
      {"description",
       "Where did the file come from?\n\nDefault files behaviour:\n- if idle, add files to the "
       "list\n- if running, add files to the queue"}};
}

// Two outcomes carry the file's id and the third a reason instead, so a client has to look at the
// tag before it reads either. The schema is returned without a name; the caller chooses where it
// goes.
J openapi_schema_file_add_status() {
  return J{{"oneOf", J::array({variant("Added", {{"id", string_schema()}}, {"id"}),
                               variant("AlreadyExists", {{"id", string_schema()}}, {"id"},
                                       "The input file with that path already exists.\nIt will be "
                                       "restarted if it wasn't running"),
                               variant("Skipped", {{"reason", string_schema()}}, {"reason"})})}};
}

}  // namespace tw::features::mf
