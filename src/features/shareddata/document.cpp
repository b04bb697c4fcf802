#include "features/shareddata/document.h"

#include <fmt/format.h>

#include "utils/wire/indent.h"

namespace tw::features::shareddata {

namespace {

constexpr std::string_view kQualitySectionId = "quality";
constexpr std::string_view kSingleSelectType = "singleSelect";

}  // namespace

Result<SharedPresetSections> build_presets_options(
    std::string_view media_type, const std::vector<ManifestPresetSection>& sections) {
  SharedPresetSections out;
  for (const ManifestPresetSection& section : sections) {
    if (section.id != kQualitySectionId) continue;
    std::vector<SharedPresetValue> values;
    for (const ManifestPresetOption& option : section.options) {
      if (option.type == kSingleSelectType) values.push_back({option.id});
    }
    if (values.empty()) continue;
    if (!out.emplace(section.id, std::move(values)).second) {
      return fail(fmt::format(
          "shared-data-presets-options-section-id-duplicate media_type={} section_id={}",
          media_type, section.id));
    }
  }
  return out;
}

Result<SharedPresetsOptions> shared_presets_options_from(const nlohmann::json& presets_options) {
  auto parsed = wire::read_value<ManifestPresetsOptions>(presets_options);
  if (!parsed) return fail(std::move(parsed).error().context(kPresetsOptionsParseKey));
  SharedPresetsOptions out;
  const std::pair<SharedPresetSections*, const ManifestMediaPresetsOptions*> members[] = {
      {&out.video, &parsed->video},
      {&out.image, &parsed->image},
      {&out.gif, &parsed->gif},
      {&out.pdf, &parsed->pdf}};
  for (std::size_t i = 0; i < std::size(members); ++i) {
    *members[i].first = TW_TRY(build_presets_options(
        common::media_type_name(common::kAllMediaTypes[i]), members[i].second->sections));
  }
  return out;
}

std::string shared_data_document_text(const SharedDataDocument& document) {
  return wire::indent_json(wire::write_json(document));
}

}  // namespace tw::features::shareddata
