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

#include "features/common/current_file_params.h"
#include "utils/wire/defaulted.h"
#include "utils/wire/wire.h"

namespace tw::features::mf {

// A settings layer is a record of its own below this handler and the engine, which both read it.
using common::CurrentFileParams;

struct InputFile {
  std::string absolute_path;
  wire::Defaulted<bool> has_source_settings_override;
  std::optional<CurrentFileParams> source_params;
  std::optional<CurrentFileParams> params;
  std::optional<nlohmann::json> presets_global;
  std::optional<nlohmann::json> presets_override;
  bool operator==(const InputFile&) const = default;
};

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
