// The updater's build settings: the address of the release document and the base64 of the
// minisign public-key text that update packages must be signed with. The key is empty unless the
// build names one (a test build generates its own pair), and then no updater builds.
#pragma once

#include <string_view>

namespace tw::zodovud::config {

extern const std::string_view kUpdaterEndpoint;
extern const std::string_view kUpdaterPublicKeyBase64;

}  // namespace tw::zodovud::config
