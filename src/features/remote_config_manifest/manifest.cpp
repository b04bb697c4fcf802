/*
 * Reads the manifest from JSON5 text or from a wire node, writes it back, and answers one query on
 * the presets catalogue. Both read paths end in the same member table; the JSON5 path adds a scope
 * that changes how integers are read, and afterwards cleans the free JSON values.
 */
#include "features/remote_config_manifest/manifest.h"

#include <cmath>

namespace tw::features::remote_config_manifest {
namespace {

// Reading and writing share this table, so a struct member without a field here would be neither
// read nor written. The order matters too: it is the written order and decides which missing
// member an error names.
constexpr auto kDescription = [] {
  using namespace tw::wire;
  using M = RemoteConfigManifest;
  return record("RemoteConfigManifest",
                field("analytics_client_filters", &M::analytics_client_filters),
                field("about", &M::about), field("js_platform", &M::js_platform),
                field("dependencies_sideloaded", &M::dependencies_sideloaded),
                field("media_types_mapping", &M::media_types_mapping),
                field("media_type_default_concurrent_jobs", &M::media_type_default_concurrent_jobs),
                field("quality_size_retry_order", &M::quality_size_retry_order),
                field("quality_size_retry_skip_scenarios", &M::quality_size_retry_skip_scenarios),
                field("result_size_explanation_banner_threshold_percent",
                      &M::result_size_explanation_banner_threshold_percent),
                field("presets_options", &M::presets_options),
                field("predefined_presets", &M::predefined_presets));
}();

// JSON has no non-finite numbers: what JSON5 wrote as Infinity or NaN inside a free value is
// held as null, so that the stored copy reads back equal.
void null_non_finite(nlohmann::json& v) {
  // Only floating-point values can be non-finite; integers, strings and booleans pass untouched.
  if (v.is_number_float()) {
    if (!std::isfinite(v.get<double>())) v = nullptr;
  } else if (v.is_structured()) {
    for (auto& e : v)
      null_non_finite(e);
  }
}

// Gives nullptr both for a value that is not an object and for an absent name, so lookups can be
// chained without exceptions. The pointer leads into `v` and lasts only as long as that element
// does.
const nlohmann::json* member(const nlohmann::json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace

Result<RemoteConfigManifest> remote_config_manifest_from_json5(std::string_view text) {
  auto doc = wire::parse_json5(text);
  if (!doc) return std::unexpected(std::move(doc).error());
  RemoteConfigManifest manifest;
  {
    // Integer members follow the JSON5 rules only while this object lives. The block ends it
    // before the clean-up below, and an early error return ends it as well.
    Json5ManifestScope scope(*doc);
    auto read = wire::read_node<RemoteConfigManifest>(wire::Node::of(doc->doc));
    if (!read) return read;
    manifest = std::move(*read);
  }
  // Just the members held as raw JSON need this pass; the threshold is a typed double and is not
  // touched here.
  null_non_finite(manifest.quality_size_retry_skip_scenarios);
  null_non_finite(manifest.presets_options);
  for (auto* v : {&manifest.predefined_presets.video, &manifest.predefined_presets.image,
                  &manifest.predefined_presets.gif, &manifest.predefined_presets.pdf})
    null_non_finite(*v);
  return manifest;
}

bool presets_options_quality_has_option(const nlohmann::json& presets_options,
                                        common::MediaType media_type, std::string_view option_id) {
  const nlohmann::json* media = member(presets_options, common::media_type_name(media_type));
  const nlohmann::json* sections = media ? member(*media, "sections") : nullptr;
  if (!sections || !sections->is_array()) return false;
  for (const auto& section : *sections) {
    const nlohmann::json* id = member(section, "id");
    // The string test must come before get_ref, which throws on another type. Sections without a
    // string `id` are skipped.
    if (!id || !id->is_string() || id->get_ref<const std::string&>() != "quality") continue;
    const nlohmann::json* options = member(section, "options");
    // A first "quality" section without an options array settles the answer; later sections are
    // not tried.
    if (!options || !options->is_array()) return false;
    for (const auto& option : *options) {
      const nlohmann::json* oid = member(option, "id");
      if (oid && oid->is_string() && oid->get_ref<const std::string&>() == option_id) return true;
    }
    return false;  // only the first "quality" section counts
  }
  return false;
}

}  // namespace tw::features::remote_config_manifest

namespace tw::wire {

using tw::features::remote_config_manifest::kDescription;
using tw::features::remote_config_manifest::RemoteConfigManifest;

bool Codec<RemoteConfigManifest>::read(Node n, Context& c, RemoteConfigManifest& out) {
  // Tested first, so the table's reader only ever sees an object.
  if (n.kind() != Kind::object) return fail_invalid_type(c, n, kDescription.expectation());
  return kDescription.read(n, c, out);
}

void Codec<RemoteConfigManifest>::write(Writer& w, const RemoteConfigManifest& v) {
  kDescription.write(w, v);
}

}  // namespace tw::wire
