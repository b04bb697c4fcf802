// CliExtensionsPredefinedExtensionConfig: one entry of `predefined_extensions` in the
// [cli_extensions] section of the built-in configuration: where a predefined extension's module
// text and its detached signature are fetched. Read from TOML with the configuration's rules.
//
//   predefined_extensions = [ { url = "https://.../video.js", signature_url =
//   "https://.../video.js.minisig" } ] auto entry =
//   tw::wire::read_toml<CliExtensionsPredefinedExtensionConfig>(*table);
#pragma once

#include <string>

#include "utils/wire/wire.h"

namespace tw::zodovud::config {

struct CliExtensionsPredefinedExtensionConfig {
  std::string url;
  std::string signature_url;
  bool operator==(const CliExtensionsPredefinedExtensionConfig&) const = default;
};

constexpr auto wire_description(wire::For<CliExtensionsPredefinedExtensionConfig>) {
  using namespace wire;
  return record("CliExtensionsPredefinedExtensionConfig",
                field("url", &CliExtensionsPredefinedExtensionConfig::url),
                field("signature_url", &CliExtensionsPredefinedExtensionConfig::signature_url));
}

}  // namespace tw::zodovud::config
