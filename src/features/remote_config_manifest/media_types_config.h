// The media-type sections of the remote configuration manifest: which media type each file
// extension belongs to (`media_types_mapping`), the default number of concurrent jobs per media
// type, and the predefined presets object of each media type.
//
//   MediaTypesMapping mapping = manifest.media_types_mapping;
//   if (auto it = mapping.find("png"); it != mapping.end()) use(it->second);   // MediaType::image
//   std::uint64_t jobs = manifest.media_type_default_concurrent_jobs.of(MediaType::video);
//   const nlohmann::json& presets = manifest.predefined_presets.of(MediaType::gif);
//
// A mapping value must be one of the four media-type names exactly ("Video" fails the document);
// a key given twice keeps the later value. Counts follow the manifest's integer rules
// (manifest_integer.h); a predefined presets value is any JSON value, objects with their members
// in ascending byte order.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "features/common/media_type.h"
#include "features/remote_config_manifest/manifest_integer.h"
#include "utils/wire/describe.h"

namespace tw::features::remote_config_manifest {

using common::MediaType;

// File extension to media type; equal when both hold the same entries, in any order.
using MediaTypesMapping = std::map<std::string, MediaType>;

struct MediaTypeDefaultConcurrentJobsConfig {
  ManifestInteger<std::uint64_t> video;
  ManifestInteger<std::uint64_t> image;
  ManifestInteger<std::uint64_t> gif;
  ManifestInteger<std::uint64_t> pdf;

  std::uint64_t of(MediaType t) const {
    switch (t) {
      case MediaType::video:
        return video;
      case MediaType::image:
        return image;
      case MediaType::gif:
        return gif;
      case MediaType::pdf:
        return pdf;
    }
    return 0;
  }
  friend bool operator==(const MediaTypeDefaultConcurrentJobsConfig&,
                         const MediaTypeDefaultConcurrentJobsConfig&) = default;
};

struct PredefinedPresetsConfig {
  nlohmann::json video;
  nlohmann::json image;
  nlohmann::json gif;
  nlohmann::json pdf;

  const nlohmann::json& of(MediaType t) const {
    switch (t) {
      case MediaType::video:
        return video;
      case MediaType::image:
        return image;
      case MediaType::gif:
        return gif;
      case MediaType::pdf:
        return pdf;
    }
    return video;
  }
  // No operator==: nlohmann's equality takes 1 and 1.0 as equal, which comparisons of presets
  // must not.
};

constexpr auto wire_description(wire::For<MediaTypeDefaultConcurrentJobsConfig>) {
  using namespace tw::wire;
  using J = MediaTypeDefaultConcurrentJobsConfig;
  return record("MediaTypeDefaultConcurrentJobsConfig", field("video", &J::video),
                field("image", &J::image), field("gif", &J::gif), field("pdf", &J::pdf));
}

constexpr auto wire_description(wire::For<PredefinedPresetsConfig>) {
  using namespace tw::wire;
  using P = PredefinedPresetsConfig;
  return record("PredefinedPresetsConfig", field("video", &P::video), field("image", &P::image),
                field("gif", &P::gif), field("pdf", &P::pdf));
}

}  // namespace tw::features::remote_config_manifest
