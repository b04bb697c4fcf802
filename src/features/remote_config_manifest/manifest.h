// RemoteConfigManifest: the signed document through which the maker tunes a running
// installation: analytics filters, about texts, the script platform tools, the external tools
// per platform, the media-type mapping and job counts, the output-size retry rules, the
// result-size banner threshold, the presets catalogue and the predefined presets.
//
// It is read from the fetched JSON5 text (`remote_config_manifest_from_json5`) and from the
// stored JSON copy (the record's wire codec, as the key-value store reads it) by one rule set:
// exact member names, unknown members skipped, a member given twice or a required member missing
// fails the whole document (the first missing one in member order is named). Integer members are
// strict in JSON and truncated and clamped in JSON5 (manifest_integer.h); non-finite numbers
// inside the free values of a JSON5 text become null.
//
//   auto manifest = remote_config_manifest_from_json5(text);   // after the signature check
//   std::string stored = tw::wire::write_json(*manifest);
//   auto back = tw::wire::read_json<RemoteConfigManifest>(stored);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/remote_config_manifest/about_config.h"
#include "features/remote_config_manifest/dependencies_config.h"
#include "features/remote_config_manifest/media_types_config.h"
#include "features/remote_config_manifest/platform_tools_config.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::remote_config_manifest {

struct RemoteConfigManifest {
  ClientFiltersConfig analytics_client_filters;
  AboutRemoteConfig about;
  PlatformToolsConfig js_platform;
  DependenciesSideloaded dependencies_sideloaded;
  MediaTypesMapping media_types_mapping;
  MediaTypeDefaultConcurrentJobsConfig media_type_default_concurrent_jobs;
  std::vector<std::string> quality_size_retry_order;
  nlohmann::json quality_size_retry_skip_scenarios;
  // Written always: null when absent or not finite.
  std::optional<double> result_size_explanation_banner_threshold_percent;
  nlohmann::json presets_options;
  PredefinedPresetsConfig predefined_presets;
};

// Reads the whole fetched text, which must be one JSON5 object.
Result<RemoteConfigManifest> remote_config_manifest_from_json5(std::string_view text);

// True when the media type's first "quality" section of `presets_options` offers an option whose
// `id` is exactly `option_id`; anything missing or of the wrong kind answers false.
bool presets_options_quality_has_option(const nlohmann::json& presets_options,
                                        common::MediaType media_type, std::string_view option_id);

}  // namespace tw::features::remote_config_manifest

// The record refuses every top-level form but an object (no positional array form).
template <>
struct tw::wire::Codec<tw::features::remote_config_manifest::RemoteConfigManifest> {
  using Value = tw::features::remote_config_manifest::RemoteConfigManifest;
  static bool read(Node n, Context& c, Value& out);
  static void write(Writer& w, const Value& v);
};
