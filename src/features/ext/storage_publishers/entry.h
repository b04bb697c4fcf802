// The rows of the publishers store: a publisher known to the extension catalogue, and which
// publisher an installed extension came from.
//
// Keys are "publisher:" + the publisher's id and "extension:" + the extension's name. A row is an
// `Entry` tagged by "type", written with "type" first: {"type":"publisher","publisher":{…}} (the
// publisher's members inside "publisher", camelCase there) or {"type":"extensionLink",
// "extension_name":…,"publisher_id":…,"verification_status":"verified"|"unknown"}; a link
// without "verification_status" reads as "unknown".
//
//   Entry e = ExtensionLink{"video", "tw", VerificationStatus::verified};
//   tw::wire::write_json(e);   // {"type":"extensionLink","extension_name":"video",...}
#pragma once

#include "features/ext/storage_publishers/publisher.h"
#include "utils/wire/defaulted.h"
#include "utils/wire/wire.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tw::features::ext::storage_publishers {

enum class VerificationStatus : std::uint8_t { verified, unknown };
constexpr auto wire_description(wire::For<VerificationStatus>) {
  return wire::names<VerificationStatus>("VerificationStatus", "verified", "unknown");
}

struct PublisherEntry {
  Publisher publisher;
  bool operator==(const PublisherEntry&) const = default;
};
struct ExtensionLink {
  std::string extension_name;
  std::string publisher_id;
  // A link stored without a status was never verified.
  wire::DefaultedTo<VerificationStatus::unknown> verification_status;
  bool operator==(const ExtensionLink&) const = default;
};
struct Entry : std::variant<PublisherEntry, ExtensionLink> {
  using variant::variant;
};
constexpr auto wire_description(wire::For<Entry>) {
  using namespace wire;
  return internally_tagged<Entry>(
      "Entry", "type",
      variant<PublisherEntry>("publisher", field("publisher", &PublisherEntry::publisher)),
      variant<ExtensionLink>("extensionLink",
                             field("extension_name", &ExtensionLink::extension_name),
                             field("publisher_id", &ExtensionLink::publisher_id),
                             field("verification_status", &ExtensionLink::verification_status)));
}

inline std::string publisher_entry_key(std::string_view publisher_id) {
  return "publisher:" + std::string(publisher_id);
}
inline std::string extension_link_key(std::string_view extension_name) {
  return "extension:" + std::string(extension_name);
}

}  // namespace tw::features::ext::storage_publishers
