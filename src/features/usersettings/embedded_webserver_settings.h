// The records of the automation server's settings, as the settings table stores them and the
// front end exchanges them.
//
// `EmbeddedWebserverPortParams` is tagged by "type": {"type": "randomOnAppStart"} lets the
// operating system pick a port at every server start, {"type": "manual", "port": n} binds n (a
// 16-bit number; 0 is refused by the server when it starts, not here). `EmbeddedWebserverSettings`
// is the configuration the server runs with, members in the order httpApiEnabled, mcpEnabled,
// port. `EmbeddedWebserverApiSecretParams` carries the API secret: {"secret": text}; other members
// are ignored and the one-element array form ["text"] reads too.
//
//   tw::wire::write_json(EmbeddedWebserverSettings{});
//   // {"httpApiEnabled":false,"mcpEnabled":false,"port":{"type":"randomOnAppStart"}}
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "utils/wire/wire.h"

namespace tw::features::usersettings {

struct EmbeddedWebserverPortRandomOnAppStart {
  friend bool operator==(const EmbeddedWebserverPortRandomOnAppStart&,
                         const EmbeddedWebserverPortRandomOnAppStart&) = default;
};
struct EmbeddedWebserverPortManual {
  std::uint16_t port = 0;
  friend bool operator==(const EmbeddedWebserverPortManual&,
                         const EmbeddedWebserverPortManual&) = default;
};

struct EmbeddedWebserverPortParams
    : std::variant<EmbeddedWebserverPortRandomOnAppStart, EmbeddedWebserverPortManual> {
  using variant::variant;
};

constexpr auto wire_description(wire::For<EmbeddedWebserverPortParams>) {
  using namespace tw::wire;
  return internally_tagged<EmbeddedWebserverPortParams>(
      "EmbeddedWebserverPortParams", "type",
      variant<EmbeddedWebserverPortRandomOnAppStart>("randomOnAppStart"),
      variant<EmbeddedWebserverPortManual>("manual",
                                           field("port", &EmbeddedWebserverPortManual::port)));
}

struct EmbeddedWebserverSettings {
  bool http_api_enabled = false;
  bool mcp_enabled = false;
  EmbeddedWebserverPortParams port;
  friend bool operator==(const EmbeddedWebserverSettings&,
                         const EmbeddedWebserverSettings&) = default;
};

constexpr auto wire_description(wire::For<EmbeddedWebserverSettings>) {
  using namespace tw::wire;
  using S = EmbeddedWebserverSettings;
  return record("EmbeddedWebserverSettings", field("httpApiEnabled", &S::http_api_enabled),
                field("mcpEnabled", &S::mcp_enabled), field("port", &S::port));
}

struct EmbeddedWebserverApiSecretParams {
  std::string secret;
  friend bool operator==(const EmbeddedWebserverApiSecretParams&,
                         const EmbeddedWebserverApiSecretParams&) = default;
};

constexpr auto wire_description(wire::For<EmbeddedWebserverApiSecretParams>) {
  using namespace tw::wire;
  return record("EmbeddedWebserverApiSecretParams",
                field("secret", &EmbeddedWebserverApiSecretParams::secret));
}

}  // namespace tw::features::usersettings
