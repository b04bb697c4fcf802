// DeeplinkFileEntry: the per-file settings of a compress deep link, decoded from the base64 text
// of their JSON. Every member is optional; an entry {} leaves every choice to the saved presets.
//
//   auto entry =
//   tw::wire::read_json<DeeplinkFileEntry>(R"({"outputFileName":{"type":"CustomName","name":"x"}})");
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "features/mf/api_records.h"
#include "utils/wire/wire.h"

namespace tw::features::deeplinks {

struct DeeplinkFileEntry {
  std::optional<mf::ProcessFilesRequestOutputDirectory> output_directory;
  std::optional<mf::ProcessFilesRequestOutputFileName> output_file_name;
  std::optional<mf::ProcessFilesRequestInputFileBehaviour> input_file_behaviour;
  std::optional<nlohmann::json> presets;
  bool operator==(const DeeplinkFileEntry&) const = default;
};

constexpr auto wire_description(wire::For<DeeplinkFileEntry>) {
  using namespace wire;
  return record("DeeplinkFileEntry", field("outputDirectory", &DeeplinkFileEntry::output_directory),
                field("outputFileName", &DeeplinkFileEntry::output_file_name),
                field("inputFileBehaviour", &DeeplinkFileEntry::input_file_behaviour),
                field("presets", &DeeplinkFileEntry::presets));
}

}  // namespace tw::features::deeplinks
