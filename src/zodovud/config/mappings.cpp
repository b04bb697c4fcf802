#include "zodovud/config/mappings.h"

#include <utility>

#include "utils/base64.h"
#include "zodovud/config/embedded.h"

namespace tw::zodovud::config {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back()))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view remote_configs_signing_public_key_base64() {
  return internal::kEmbeddedSigningKeyBase64;
}

tw::Result<TarnwhistleConfig> map_config_raw(ConfigRaw raw) {
  return map_config_raw(std::move(raw), remote_configs_signing_public_key_base64());
}

tw::Result<TarnwhistleConfig> map_config_raw(ConfigRaw raw, std::string_view key_base64) {
  auto key = tw::strict_base64_decode(trim(key_base64));
  if (!key) return tw::fail(std::move(key.error().context(kSigningKeyNotBase64)));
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
