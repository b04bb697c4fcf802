// The mapping from the document's raw record to the final `TarnwhistleConfig`: every section
// moves over unchanged and the build's signing-key constant is decoded into the PEM text that
// signature checks take.
//
//   tw::Result<TarnwhistleConfig> cfg = map_config_raw(std::move(raw));
//   // with a key given as text (tests, tools):
//   auto cfg2 = map_config_raw(std::move(raw2), "  LS0tLS1CRUdJTi...  ");
#pragma once

#include <string_view>

#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::zodovud::config {

inline constexpr char kSigningKeyNotBase64[] =
    "REMOTE_CONFIGS_SIGNING_PUBLIC_KEY_BASE64 is not valid base64";

// The build setting REMOTE_CONFIGS_SIGNING_PUBLIC_KEY_BASE64 as compiled in (empty by default,
// which decodes to an empty key that no signature check accepts).
std::string_view remote_configs_signing_public_key_base64();

tw::Result<TarnwhistleConfig> map_config_raw(ConfigRaw raw);

// The same with the key constant given: blanks around it are trimmed, the rest must be standard
// base64 with padding.
tw::Result<TarnwhistleConfig> map_config_raw(ConfigRaw raw, std::string_view key_base64);

}  // namespace tw::zodovud::config
