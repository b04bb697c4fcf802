// The release-notes part of an update's release document: for each locale ("en", "de", ...) where
// its notes and their detached signature are fetched. Read from the already parsed document,
// beside the members that the updater itself reads.
//
//   auto meta = tw::wire::read_value<ReleaseNotesMetadata>(release_document);
//   meta->release_notes.at("en").signature_url;
#pragma once

#include <map>
#include <string>

#include "utils/wire/wire.h"

namespace tw::features::software_update {

struct ReleaseNotesLink {
  std::string url;
  std::string signature_url;
  bool operator==(const ReleaseNotesLink&) const = default;
};

struct ReleaseNotesMetadata {
  std::map<std::string, ReleaseNotesLink> release_notes;
  bool operator==(const ReleaseNotesMetadata&) const = default;
};

constexpr auto wire_description(wire::For<ReleaseNotesLink>) {
  using namespace wire;
  return record("ReleaseNotesLink", field("url", &ReleaseNotesLink::url),
                field("signature_url", &ReleaseNotesLink::signature_url));
}

constexpr auto wire_description(wire::For<ReleaseNotesMetadata>) {
  using namespace wire;
  return record("ReleaseNotesMetadata",
                field("release_notes", &ReleaseNotesMetadata::release_notes));
}

}  // namespace tw::features::software_update
