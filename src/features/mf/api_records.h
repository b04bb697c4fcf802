// The output and input-file choices of an automation request (the HTTP API, the MCP tool and the
// compress deep link): each a record tagged by "type" with PascalCase variant names, where
// "SavedPresets" leaves the choice to the user's saved preset.
//
//   auto dir = tw::wire::read_json<ProcessFilesRequestOutputDirectory>(
//       R"({"type":"CustomDirectory","absolutePath":"/out"})");
#pragma once

#include <string>
#include <variant>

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

}  // namespace tw::features::mf
