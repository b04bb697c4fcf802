#include "zodovud/config/mappings.h"

#include <utility>

#include "zodovud/config/base64.h"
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

StoreConfig map_store(StoreConfigRaw raw) {
  StoreConfig s;
  s.remote_config_manifest_table_name = std::move(raw.remote_config_manifest_table_name);
  s.bootstrapper_table_name = std::move(raw.bootstrapper_table_name);
  s.dependencies_metadata_table_name = std::move(raw.dependencies_metadata_table_name);
  s.about_table_name = std::move(raw.about_table_name);
  s.analytics_table_name = std::move(raw.analytics_table_name);
  s.l10n_table_name = std::move(raw.l10n_table_name);
  s.extensions_table_name = std::move(raw.extensions_table_name);
  s.extensions_remote_state_table_name = std::move(raw.extensions_remote_state_table_name);
  s.extensions_publishers_table_name = std::move(raw.extensions_publishers_table_name);
  s.extensions_variables_table_name = std::move(raw.extensions_variables_table_name);
  s.media_presets_table_name = std::move(raw.media_presets_table_name);
  s.watch_directories_settings_table_name = std::move(raw.watch_directories_settings_table_name);
  s.user_settings_table_name = std::move(raw.user_settings_table_name);
  s.software_update_table_name = std::move(raw.software_update_table_name);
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
  auto key = decode_base64(trim(key_base64));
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
      .store = map_store(std::move(raw.store)),
      .dependencies = std::move(raw.dependencies),
      .cli_extensions = std::move(raw.cli_extensions),
      .media_presets = std::move(raw.media_presets),
      .js = std::move(raw.js),
      .remote_configs_signing_public_key = std::move(*key),
  };
}

}  // namespace tw::zodovud::config
