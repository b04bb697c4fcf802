// The output and input-file choices of an automation request (the HTTP API, the MCP tool and the
// compress deep link): each a record tagged by "type" with PascalCase variant names, where
// "SavedPresets" leaves the choice to the user's saved preset; ProcessFilesRequestItem, one
// submitted file with those choices and its presets override; and the bodies of the HTTP API's
// file routes: the request `ProcessFilesRequest` and the answers `ProcessFilesResponse` (input
// path to its add status) and `GetFilesResponse` (file id to its status).
//
//   auto dir = tw::wire::read_json<ProcessFilesRequestOutputDirectory>(
//       R"({"type":"CustomDirectory","absolutePath":"/out"})");
//   auto item = tw::wire::read_json<ProcessFilesRequestItem>(R"({"inputFileAbsolutePath":"/a"})");
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/common/current_file_params.h"
#include "features/mf/media_file_records.h"
#include "utils/wire/wire.h"

namespace tw::features::mf {

struct SavedPresets {
  bool operator==(const SavedPresets&) const = default;
};

namespace output_directory {
struct InputFileDirectory {
  bool operator==(const InputFileDirectory&) const = default;
};
struct CustomDirectory {
  std::string absolute_path;
  bool operator==(const CustomDirectory&) const = default;
};
}  // namespace output_directory

namespace output_file_name {
struct BuildFromPattern {
  std::string pattern;
  bool operator==(const BuildFromPattern&) const = default;
};
struct CustomName {
  std::string name;
  bool operator==(const CustomName&) const = default;
};
}  // namespace output_file_name

namespace input_file_behaviour {
struct Keep {
  bool operator==(const Keep&) const = default;
};
struct MoveToTrash {
  bool operator==(const MoveToTrash&) const = default;
};
}  // namespace input_file_behaviour

struct ProcessFilesRequestOutputDirectory
    : std::variant<SavedPresets, output_directory::InputFileDirectory,
                   output_directory::CustomDirectory> {
  using variant::variant;
};

struct ProcessFilesRequestOutputFileName
    : std::variant<SavedPresets, output_file_name::BuildFromPattern, output_file_name::CustomName> {
  using variant::variant;
};

struct ProcessFilesRequestInputFileBehaviour
    : std::variant<SavedPresets, input_file_behaviour::Keep, input_file_behaviour::MoveToTrash> {
  using variant::variant;
};

constexpr auto wire_description(wire::For<ProcessFilesRequestOutputDirectory>) {
  using namespace wire;
  using namespace output_directory;
  return internally_tagged<ProcessFilesRequestOutputDirectory>(
      "ProcessFilesRequestOutputDirectory", "type", variant<SavedPresets>("SavedPresets"),
      variant<InputFileDirectory>("InputFileDirectory"),
      variant<CustomDirectory>("CustomDirectory",
                               field("absolutePath", &CustomDirectory::absolute_path)));
}

constexpr auto wire_description(wire::For<ProcessFilesRequestOutputFileName>) {
  using namespace wire;
  using namespace output_file_name;
  return internally_tagged<ProcessFilesRequestOutputFileName>(
      "ProcessFilesRequestOutputFileName", "type", variant<SavedPresets>("SavedPresets"),
      variant<BuildFromPattern>("BuildFromPattern", field("pattern", &BuildFromPattern::pattern)),
      variant<CustomName>("CustomName", field("name", &CustomName::name)));
}

constexpr auto wire_description(wire::For<ProcessFilesRequestInputFileBehaviour>) {
  using namespace wire;
  using namespace input_file_behaviour;
  return internally_tagged<ProcessFilesRequestInputFileBehaviour>(
      "ProcessFilesRequestInputFileBehaviour", "type", variant<SavedPresets>("SavedPresets"),
      variant<Keep>("Keep"), variant<MoveToTrash>("MoveToTrash"));
}

// The file's own settings that a request's three choices stand for: a choice that is not given or
// is SavedPresets leaves its member unset, and none at all when every choice does; a request never
// sets `enableCopyFsMetadata`. Paths are taken as they are: checking them is the caller's part.
std::optional<common::CurrentFileParams> requested_file_params(
    const std::optional<ProcessFilesRequestOutputDirectory>& output_directory,
    const std::optional<ProcessFilesRequestOutputFileName>& output_file_name,
    const std::optional<ProcessFilesRequestInputFileBehaviour>& input_file_behaviour);

// One file of an automation request. A choice left out (or null) means the same as its
// SavedPresets variant; `presets` overrides the saved presets for this file only and is any JSON
// value here (the intake decides what it does with it).
struct ProcessFilesRequestItem {
  std::string input_file_absolute_path;
  std::optional<ProcessFilesRequestOutputDirectory> output_directory;
  std::optional<ProcessFilesRequestOutputFileName> output_file_name;
  std::optional<ProcessFilesRequestInputFileBehaviour> input_file_behaviour;
  std::optional<nlohmann::json> presets;
  bool operator==(const ProcessFilesRequestItem&) const = default;
};

constexpr auto wire_description(wire::For<ProcessFilesRequestItem>) {
  using namespace wire;
  using I = ProcessFilesRequestItem;
  return record(
      "ProcessFilesRequestItem", field("inputFileAbsolutePath", &I::input_file_absolute_path),
      field("outputDirectory", &I::output_directory), field("outputFileName", &I::output_file_name),
      field("inputFileBehaviour", &I::input_file_behaviour), field("presets", &I::presets));
}

// The body of POST "/v1/files": the files in the order they are handled.
struct ProcessFilesRequest {
  std::vector<ProcessFilesRequestItem> files;
  bool operator==(const ProcessFilesRequest&) const = default;
};

constexpr auto wire_description(wire::For<ProcessFilesRequest>) {
  using namespace wire;
  return record("ProcessFilesRequest", field("files", &ProcessFilesRequest::files));
}

// Input path -> what the handler did with it.
struct ProcessFilesResponse {
  std::map<std::string, FileAddStatus> files;
  bool operator==(const ProcessFilesResponse&) const = default;
};

constexpr auto wire_description(wire::For<ProcessFilesResponse>) {
  using namespace wire;
  return record("ProcessFilesResponse", field("files", &ProcessFilesResponse::files));
}

// File id -> its status.
struct GetFilesResponse {
  std::map<std::string, FileStatus> files;
  bool operator==(const GetFilesResponse&) const = default;
};

constexpr auto wire_description(wire::For<GetFilesResponse>) {
  using namespace wire;
  return record("GetFilesResponse", field("files", &GetFilesResponse::files));
}

}  // namespace tw::features::mf
