// The files the front end hands to the media-file handler (`InputFile`, the list argument of
// `feature_mf_handle_files`) and one layer of a file's processing settings (`CurrentFileParams`:
// its own, its source's or a saved preset's). In both, an optional member that is absent or null
// is "not set"; only `absolutePath` is required.
//
//   auto f = tw::wire::read_value<InputFile>(nlohmann::json{{"absolutePath", "/in/a.mp4"}});
//   f->has_source_settings_override.value;   // false
//   f->params;                               // std::nullopt
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "features/common/preset_params.h"
#include "utils/wire/defaulted.h"
#include "utils/wire/wire.h"

namespace tw::features::mf {

// Each member left unset leaves the choice to the layer below.
struct CurrentFileParams {
  std::optional<common::OutputFileDirectoryParams> output_directory;
  std::optional<common::OutputFileNameParams> output_file_name;
  std::optional<common::InputFileBehaviourParams> input_file_behaviour;
  std::optional<bool> enable_copy_fs_metadata;
  bool operator==(const CurrentFileParams&) const = default;
};

struct InputFile {
  std::string absolute_path;
  wire::Defaulted<bool> has_source_settings_override;
  std::optional<CurrentFileParams> source_params;
  std::optional<CurrentFileParams> params;
  std::optional<nlohmann::json> presets_global;
  std::optional<nlohmann::json> presets_override;
  bool operator==(const InputFile&) const = default;
};

constexpr auto wire_description(wire::For<CurrentFileParams>) {
  using namespace wire;
  return record("CurrentFileParams", field("outputDirectory", &CurrentFileParams::output_directory),
                field("outputFileName", &CurrentFileParams::output_file_name),
                field("inputFileBehaviour", &CurrentFileParams::input_file_behaviour),
                field("enableCopyFsMetadata", &CurrentFileParams::enable_copy_fs_metadata));
}

constexpr auto wire_description(wire::For<InputFile>) {
  using namespace wire;
  return record("InputFile", field("absolutePath", &InputFile::absolute_path),
                field("hasSourceSettingsOverride", &InputFile::has_source_settings_override),
                field("sourceParams", &InputFile::source_params),
                field("params", &InputFile::params),
                field("presetsGlobal", &InputFile::presets_global),
                field("presetsOverride", &InputFile::presets_override));
}

}  // namespace tw::features::mf
