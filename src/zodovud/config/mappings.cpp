/*
 * Builds the program's final configuration from the parsed record: the one-argument mapping passes
 * the compiled-in key to the two-argument one, which decodes the key before it moves any section,
 * so a bad key gives an error and no partial configuration.
 */
#include "zodovud/config/mappings.h"

#include <utility>

#include "utils/base64.h"
#include "utils/utf8.h"
#include "zodovud/config/embedded.h"

namespace tw::zodovud::config {

std::string_view remote_configs_signing_public_key_base64() {
  return internal::kEmbeddedSigningKeyBase64;
}

tw::Result<TarnwhistleConfig> map_config_raw(ConfigRaw raw) {
  return map_config_raw(std::move(raw), remote_configs_signing_public_key_base64());
}

tw::Result<TarnwhistleConfig> map_config_raw(ConfigRaw raw, std::string_view key_base64) {
  auto key = tw::strict_base64_decode(trim_ascii_white_space(key_base64));
  if (!key) return tw::fail(std::move(key.error().context(kSigningKeyNotBase64)));
  // Designated initialisers must follow the declaration order in TarnwhistleConfig. A section
  // added there but left out here still compiles and stays at its default value, so extend both
  // together.
  return TarnwhistleConfig{
      .deeplinks = std::move(raw.deeplinks),
      .l10n = std::move(raw.l10n),
      .analytics = std::move(raw.analytics),
      .about = std::move(raw.about),
      .remote_config_manifest = std::move(raw.remote_config_manifest),
      .logging = std::move(raw.logging),
      .app_windows = std::move(raw.app_windows),
      .menu = std::move(raw.menu),
      .database = std::move(raw.database),
      .store = std::move(raw.store),
      .dependencies = std::move(raw.dependencies),
      .cli_extensions = std::move(raw.cli_extensions),
      .media_presets = std::move(raw.media_presets),
      .js = std::move(raw.js),
      .remote_configs_signing_public_key = std::move(*key),
  };
}

}  // namespace tw::zodovud::config
