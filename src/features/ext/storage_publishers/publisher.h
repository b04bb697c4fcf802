// Publisher: a trusted extension publisher, as the publishing registry lists it, as a registry
// entry and an import manifest name it, and as the publishers store keeps it.
//
//   auto p = tw::wire::read_json<Publisher>(
//       R"({"id":"tw","name":"Tarnwhistle","url":"https://example.org","publicKey":"RW..."})");
//   // Also read from the array form ["tw","Tarnwhistle","https://example.org","RW..."].
#pragma once

#include <string>

#include "utils/wire/wire.h"

namespace tw::features::ext::storage_publishers {

struct Publisher {
  std::string id;
  std::string name;
  std::string url;
  std::string public_key;
  bool operator==(const Publisher&) const = default;
};

constexpr auto wire_description(wire::For<Publisher>) {
  using namespace wire;
  return record("Publisher", field("id", &Publisher::id), field("name", &Publisher::name),
                field("url", &Publisher::url), field("publicKey", &Publisher::public_key));
}

}  // namespace tw::features::ext::storage_publishers
