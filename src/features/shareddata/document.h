// The shared-data document: what "tarnwhistle.json" holds for the programs outside this one, and
// how the quality choices of the manifest's presets options become its `presets_options`.
//
// The manifest's `presets_options` value is read strictly (every named member required, a
// repeated or mistyped one refused, other members ignored) and only the section "quality" is
// taken, with the ids of its "singleSelect" options in the manifest's order. The text is the
// compact form laid out with two blanks per level and no final line break, members in the order
// declared here; the mapping's keys come in ascending byte order, so equal inputs give equal bytes.
//
//   auto options = TW_TRY(shared_presets_options_from(manifest_presets_options));
//   SharedDataDocument doc{.reusable_presets = {std::move(items)},
//                          .presets_options = std::move(options),
//                          .media_types_mapping = mapping};
//   std::string bytes = shared_data_document_text(doc);
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/common/media_type.h"
#include "features/remote_config_manifest/media_types_config.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::shareddata {

inline constexpr char kPresetsOptionsParseKey[] = "shared-data-presets-options-parse";

struct ManifestPresetOption {
  std::string id;
  std::string type;
};
constexpr auto wire_description(wire::For<ManifestPresetOption>) {
  using namespace wire;
  using O = ManifestPresetOption;
  return record("ManifestPresetOption", field("id", &O::id), field("type", &O::type));
}

struct ManifestPresetSection {
  std::string id;
  std::vector<ManifestPresetOption> options;
};
constexpr auto wire_description(wire::For<ManifestPresetSection>) {
  using namespace wire;
  using S = ManifestPresetSection;
  return record("ManifestPresetSection", field("id", &S::id), field("options", &S::options));
}

struct ManifestMediaPresetsOptions {
  std::vector<ManifestPresetSection> sections;
};
constexpr auto wire_description(wire::For<ManifestMediaPresetsOptions>) {
  using namespace wire;
  return record("ManifestMediaPresetsOptions",
                field("sections", &ManifestMediaPresetsOptions::sections));
}

struct ManifestPresetsOptions {
  ManifestMediaPresetsOptions video;
  ManifestMediaPresetsOptions image;
  ManifestMediaPresetsOptions gif;
  ManifestMediaPresetsOptions pdf;
};
constexpr auto wire_description(wire::For<ManifestPresetsOptions>) {
  using namespace wire;
  using P = ManifestPresetsOptions;
  return record("ManifestPresetsOptions", field("video", &P::video), field("image", &P::image),
                field("gif", &P::gif), field("pdf", &P::pdf));
}

struct ReusablePresetOption {
  std::string id;
  std::string title;
  bool operator==(const ReusablePresetOption&) const = default;
};
constexpr auto wire_description(wire::For<ReusablePresetOption>) {
  using namespace wire;
  using O = ReusablePresetOption;
  return record("ReusablePresetOption", field("id", &O::id), field("title", &O::title));
}

// One choice of a section, in the form a saved preset holds its quality.
struct SharedPresetValue {
  std::string type;
  bool operator==(const SharedPresetValue&) const = default;
};
constexpr auto wire_description(wire::For<SharedPresetValue>) {
  using namespace wire;
  return record("SharedPresetValue", field("type", &SharedPresetValue::type));
}

// Section id to its choices, in ascending byte order of the ids.
using SharedPresetSections = std::map<std::string, std::vector<SharedPresetValue>>;

struct SharedPresetsOptions {
  SharedPresetSections video;
  SharedPresetSections image;
  SharedPresetSections gif;
  SharedPresetSections pdf;
};
constexpr auto wire_description(wire::For<SharedPresetsOptions>) {
  using namespace wire;
  using P = SharedPresetsOptions;
  return record("SharedPresetsOptions", field("video", &P::video), field("image", &P::image),
                field("gif", &P::gif), field("pdf", &P::pdf));
}

struct SharedDataReusablePresets {
  std::vector<ReusablePresetOption> options;
};
constexpr auto wire_description(wire::For<SharedDataReusablePresets>) {
  using namespace wire;
  return record("SharedDataReusablePresets", field("options", &SharedDataReusablePresets::options));
}

struct SharedDataDocument {
  std::string version = "1";
  SharedDataReusablePresets reusable_presets;
  SharedPresetsOptions presets_options;
  remote_config_manifest::MediaTypesMapping media_types_mapping;
};
constexpr auto wire_description(wire::For<SharedDataDocument>) {
  using namespace wire;
  using D = SharedDataDocument;
  return record("SharedDataDocument", field("version", &D::version),
                field("reusable_presets", &D::reusable_presets),
                field("presets_options", &D::presets_options),
                field("media_types_mapping", &D::media_types_mapping));
}

// The quality choices of one media type: nothing for a type without a quality section that
// offers a single-select option; a second such section fails with
// "shared-data-presets-options-section-id-duplicate media_type={} section_id={}".
Result<SharedPresetSections> build_presets_options(
    std::string_view media_type, const std::vector<ManifestPresetSection>& sections);

// The manifest's value read and built for video, image, gif and pdf in that order; a value of
// the wrong shape is "shared-data-presets-options-parse" over the reader's text.
Result<SharedPresetsOptions> shared_presets_options_from(const nlohmann::json& presets_options);

std::string shared_data_document_text(const SharedDataDocument& document);

}  // namespace tw::features::shareddata
