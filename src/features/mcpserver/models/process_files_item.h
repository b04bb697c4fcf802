// ProcessFilesToolRequestItem: one file item of the MCP processing tool's `files` list, and
// ProcessFilesToolRequest, the tool's arguments as read. Only the input path is required; the
// words of the text members are judged by the tool's validation after reading, not here. An
// optional text given as null reads as absent, while "" is a value.
//
//   auto item = tw::wire::read_value<ProcessFilesToolRequestItem>(args["files"][0]);
//   item->quality;   // std::optional<std::string>
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/wire/wire.h"

namespace tw::features::mcpserver::models {

struct ProcessFilesToolRequestItem {
  std::string input_file_absolute_path;
  std::optional<std::string> quality;
  std::optional<std::string> output_directory_mode;
  std::optional<std::string> output_directory_absolute_path;
  std::optional<std::string> output_file_name_mode;
  std::optional<std::string> output_file_name_pattern;
  std::optional<std::string> output_file_name_custom;
  std::optional<std::string> input_file_behaviour;
  // A JSON object: any other JSON type is refused.
  std::optional<std::map<std::string, nlohmann::json>> presets;
  bool operator==(const ProcessFilesToolRequestItem&) const = default;
};

constexpr auto wire_description(wire::For<ProcessFilesToolRequestItem>) {
  using namespace wire;
  using I = ProcessFilesToolRequestItem;
  return record(
      "ProcessFilesToolRequestItem", field("inputFileAbsolutePath", &I::input_file_absolute_path),
      field("quality", &I::quality), field("outputDirectoryMode", &I::output_directory_mode),
      field("outputDirectoryAbsolutePath", &I::output_directory_absolute_path),
      field("outputFileNameMode", &I::output_file_name_mode),
      field("outputFileNamePattern", &I::output_file_name_pattern),
      field("outputFileNameCustom", &I::output_file_name_custom),
      field("inputFileBehaviour", &I::input_file_behaviour), field("presets", &I::presets));
}

// Other members of the arguments are ignored.
struct ProcessFilesToolRequest {
  std::vector<ProcessFilesToolRequestItem> files;
  bool operator==(const ProcessFilesToolRequest&) const = default;
};

constexpr auto wire_description(wire::For<ProcessFilesToolRequest>) {
  using namespace wire;
  return record("ProcessFilesToolRequest", field("files", &ProcessFilesToolRequest::files));
}

}  // namespace tw::features::mcpserver::models
