// The preset options of the remote configuration manifest (its member `presets_options`): for
// each media type the sections of the preset editor and the options each section offers. All
// four media types are required. Read from the already parsed manifest.
//
//   auto options = tw::wire::read_value<ManifestPresetsOptions>(manifest["presets_options"]);
//   options->gif.sections[0].options[0].type;   // an ordinary text, not a variant tag
#pragma once

#include <string>
#include <vector>

#include "utils/wire/wire.h"

namespace tw::features::remote_config_manifest {

struct ManifestPresetOption {
  std::string id;
  std::string type;
  bool operator==(const ManifestPresetOption&) const = default;
};

struct ManifestPresetSection {
  std::string id;
  std::vector<ManifestPresetOption> options;
  bool operator==(const ManifestPresetSection&) const = default;
};

struct ManifestMediaPresetsOptions {
  std::vector<ManifestPresetSection> sections;
  bool operator==(const ManifestMediaPresetsOptions&) const = default;
};

struct ManifestPresetsOptions {
  ManifestMediaPresetsOptions video;
  ManifestMediaPresetsOptions image;
  ManifestMediaPresetsOptions gif;
  ManifestMediaPresetsOptions pdf;
  bool operator==(const ManifestPresetsOptions&) const = default;
};

constexpr auto wire_description(wire::For<ManifestPresetOption>) {
  using namespace wire;
  return record("ManifestPresetOption", field("id", &ManifestPresetOption::id),
                field("type", &ManifestPresetOption::type));
}

constexpr auto wire_description(wire::For<ManifestPresetSection>) {
  using namespace wire;
  return record("ManifestPresetSection", field("id", &ManifestPresetSection::id),
                field("options", &ManifestPresetSection::options));
}

constexpr auto wire_description(wire::For<ManifestMediaPresetsOptions>) {
  using namespace wire;
  return record("ManifestMediaPresetsOptions",
                field("sections", &ManifestMediaPresetsOptions::sections));
}

constexpr auto wire_description(wire::For<ManifestPresetsOptions>) {
  using namespace wire;
  return record("ManifestPresetsOptions", field("video", &ManifestPresetsOptions::video),
                field("image", &ManifestPresetsOptions::image),
                field("gif", &ManifestPresetsOptions::gif),
                field("pdf", &ManifestPresetsOptions::pdf));
}

}  // namespace tw::features::remote_config_manifest
