#include "features/remote_config_manifest/manifest_store.h"

namespace tw::features::remote_config_manifest {
namespace asio = boost::asio;

namespace {

// The stored record, shared with the other readers of the same stored text.
asio::awaitable<Result<std::shared_ptr<const RemoteConfigManifest>>> read_stored(
    storage::Storage store) {
  TW_CO_ASSIGN_OR_RETURN(
      auto text, co_await service::kv_store::kv_store_get_text(store.table(), kManifestKey));
  if (!text) co_return fail(std::string("remote-config-manifest-not-found key=") + kManifestKey);
  // The same failure as kv_store_get's for a text that does not read.
  TW_CO_ASSIGN_OR_RETURN(auto record, store.manifest_cache().get(*text),
                         std::string("kv-store-get-deserialize key=") + kManifestKey);
  co_return std::move(record);
}

}  // namespace

asio::awaitable<Result<RemoteConfigManifest>> remote_config_manifest_get(storage::Storage store) {
  TW_CO_ASSIGN_OR_RETURN(auto record, co_await read_stored(std::move(store)));
  co_return RemoteConfigManifest(*record);
}

asio::awaitable<Result<std::shared_ptr<const RemoteConfigManifest>>>
remote_config_manifest_get_shared(storage::Storage store) {
  co_return co_await read_stored(std::move(store));
}

asio::awaitable<Result<nlohmann::json>> remote_config_manifest_get_presets_options(
    storage::Storage store) {
  TW_CO_ASSIGN_OR_RETURN(auto record, co_await read_stored(std::move(store)));
  co_return record->presets_options;
}

asio::awaitable<Result<PlatformToolsConfig>> remote_config_manifest_get_js_platform(
    storage::Storage store) {
  TW_CO_ASSIGN_OR_RETURN(auto record, co_await read_stored(std::move(store)));
  co_return record->js_platform;
}

asio::awaitable<Result<AboutRemoteConfig>> remote_config_manifest_get_about(
    storage::Storage store) {
  TW_CO_ASSIGN_OR_RETURN(auto record, co_await read_stored(std::move(store)));
  co_return record->about;
}

asio::awaitable<Result<std::vector<ExecutableDependency>>>
remote_config_manifest_get_dependencies_config(storage::Storage store, std::string platform) {
  TW_CO_ASSIGN_OR_RETURN(auto record, co_await read_stored(std::move(store)));
  const auto& platforms = record->dependencies_sideloaded;
  auto it = platforms.find(platform);
  if (it == platforms.end())
    co_return fail("remote-config-manifest-deps-config-missing platform=" + platform);
  co_return it->second.executables;
}

asio::awaitable<Result<PresetsSnapshot>> remote_config_manifest_get_presets_snapshot(
    storage::Storage store) {
  TW_CO_ASSIGN_OR_RETURN(auto record, co_await read_stored(std::move(store)));
  const auto& p = record->predefined_presets;
  co_return PresetsSnapshot{p.video, p.image, p.gif, p.pdf, record->presets_options};
}

asio::awaitable<Result<nlohmann::json>> remote_config_manifest_get_predefined_presets(
    storage::Storage store, common::MediaType media_type) {
  TW_CO_ASSIGN_OR_RETURN(auto record, co_await read_stored(std::move(store)));
  co_return record->predefined_presets.of(media_type);
}

asio::awaitable<Result<MediaTypesMapping>> remote_config_manifest_get_media_types_mapping(
    storage::Storage store) {
  TW_CO_ASSIGN_OR_RETURN(auto record, co_await read_stored(std::move(store)));
  co_return record->media_types_mapping;
}

}  // namespace tw::features::remote_config_manifest
