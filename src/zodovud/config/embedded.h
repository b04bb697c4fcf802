// The data compiled into the program beside the configuration code, generated at build time from
// the selected TOML document and the signing-key build setting (see this folder's CMakeLists).
// Internal to zodovud/config; everyone else goes through config.h and mappings.h.
#pragma once

#include <string_view>

namespace tw::zodovud::config::internal {

extern const std::string_view kEmbeddedConfigDocument;
extern const std::string_view kEmbeddedSigningKeyBase64;

}  // namespace tw::zodovud::config::internal
