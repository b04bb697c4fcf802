// The three preset parameters that decide what happens to a processed file: what becomes of the
// input (InputFileBehaviourParams), how the output is named (OutputFileNameParams) and where it
// goes (OutputFileDirectoryParams). Each is a variant record tagged by "type" with camelCase
// variant names; the user's saved presets store them in this form, and the per-file parameters
// and debug traces embed it.
//
//   OutputFileDirectoryParams dir = OutputFileDirectoryCustom{"/tmp/out"};
//   tw::wire::write_json(dir);  // {"type":"custom","directory":"/tmp/out"}
//   tw::wire::read_json<InputFileBehaviourParams>(R"({"type":"keep"})");
#pragma once

#include <string>
#include <variant>

#include "utils/wire/wire.h"

namespace tw::features::common {

struct InputFileBehaviourKeep {
  bool operator==(const InputFileBehaviourKeep&) const = default;
};
struct InputFileBehaviourMoveToTrash {
  bool operator==(const InputFileBehaviourMoveToTrash&) const = default;
};
struct InputFileBehaviourParams
    : std::variant<InputFileBehaviourKeep, InputFileBehaviourMoveToTrash> {
  using variant::variant;
  using Keep = InputFileBehaviourKeep;
  using MoveToTrash = InputFileBehaviourMoveToTrash;
};

struct OutputFileNameBuildFromPattern {
  std::string pattern;
  bool operator==(const OutputFileNameBuildFromPattern&) const = default;
};
struct OutputFileNameSpecificName {
  std::string name;
  bool operator==(const OutputFileNameSpecificName&) const = default;
};
struct OutputFileNameParams
    : std::variant<OutputFileNameBuildFromPattern, OutputFileNameSpecificName> {
  using variant::variant;
  using BuildFromPattern = OutputFileNameBuildFromPattern;
  using SpecificName = OutputFileNameSpecificName;
};

struct OutputFileDirectorySameAsInput {
  bool operator==(const OutputFileDirectorySameAsInput&) const = default;
};
struct OutputFileDirectoryCustom {
  std::string directory;
  bool operator==(const OutputFileDirectoryCustom&) const = default;
};
struct OutputFileDirectoryParams
    : std::variant<OutputFileDirectorySameAsInput, OutputFileDirectoryCustom> {
  using variant::variant;
  using SameAsInput = OutputFileDirectorySameAsInput;
  using Custom = OutputFileDirectoryCustom;
};

constexpr auto wire_description(wire::For<InputFileBehaviourParams>) {
  using namespace wire;
  return internally_tagged<InputFileBehaviourParams>(
      "InputFileBehaviourParams", "type", variant<InputFileBehaviourKeep>("keep"),
      variant<InputFileBehaviourMoveToTrash>("moveToTrash"));
}

constexpr auto wire_description(wire::For<OutputFileNameParams>) {
  using namespace wire;
  return internally_tagged<OutputFileNameParams>(
      "OutputFileNameParams", "type",
      variant<OutputFileNameBuildFromPattern>(
          "buildFromPattern", field("pattern", &OutputFileNameBuildFromPattern::pattern)),
      variant<OutputFileNameSpecificName>("specificName",
                                          field("name", &OutputFileNameSpecificName::name)));
}

constexpr auto wire_description(wire::For<OutputFileDirectoryParams>) {
  using namespace wire;
  return internally_tagged<OutputFileDirectoryParams>(
      "OutputFileDirectoryParams", "type", variant<OutputFileDirectorySameAsInput>("sameAsInput"),
      variant<OutputFileDirectoryCustom>(
          "custom", field("directory", &OutputFileDirectoryCustom::directory)));
}

}  // namespace tw::features::common
