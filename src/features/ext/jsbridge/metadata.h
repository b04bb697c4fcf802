// Metadata: what an extension's `extensionMetadata` hook says the extension is. `version` is a
// whole number (a JSON integer from 0 to 2^64-1; a string, a fraction or a negative number is
// refused); `url` may be absent or null.
//
//   auto m = tw::wire::read_json<Metadata>(
//       R"({"name":"video","version":3,"description":"Videos","supportedMediaType":"video"})");
//   m->url;   // std::nullopt
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "features/common/media_type.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::jsbridge {

struct Metadata {
  std::string name;
  std::uint64_t version = 0;
  std::string description;
  std::optional<std::string> url;
  common::MediaType supported_media_type = common::MediaType::video;
  bool operator==(const Metadata&) const = default;
};

constexpr auto wire_description(wire::For<Metadata>) {
  using namespace wire;
  return record("Metadata", field("name", &Metadata::name), field("version", &Metadata::version),
                field("description", &Metadata::description), field("url", &Metadata::url),
                field("supportedMediaType", &Metadata::supported_media_type));
}

}  // namespace tw::features::ext::jsbridge
