// PredefinedExtensionRemoteState: what the extension catalogue keeps per predefined extension
// about its signed script: the signature text of the installed version, the name of the
// extension installed from it, and the ETag of the signature file when it was last fetched.
//
//   PredefinedExtensionRemoteState s{"c2ln...", "webp-tools", std::nullopt};
//   tw::wire::write_json(s);  // {"signature":"c2ln...","extension_name":"webp-tools","etag":null}
#pragma once

#include <optional>
#include <string>

#include "utils/wire/describe.h"

namespace tw::service::remote_config {

struct PredefinedExtensionRemoteState {
  std::string signature;
  std::string extension_name;
  std::optional<std::string> etag;
  friend bool operator==(const PredefinedExtensionRemoteState&,
                         const PredefinedExtensionRemoteState&) = default;
};

constexpr auto wire_description(wire::For<PredefinedExtensionRemoteState>) {
  using namespace tw::wire;
  return record("PredefinedExtensionRemoteState",
                field("signature", &PredefinedExtensionRemoteState::signature),
                field("extension_name", &PredefinedExtensionRemoteState::extension_name),
                field("etag", &PredefinedExtensionRemoteState::etag));
}

}  // namespace tw::service::remote_config
