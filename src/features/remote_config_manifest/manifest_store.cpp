#include "features/remote_config_manifest/manifest_store.h"

namespace tw::features::remote_config_manifest {
namespace asio = boost::asio;

asio::awaitable<Result<RemoteConfigManifest>> remote_config_manifest_get(storage::Storage store) {
  auto row =
      co_await service::kv_store::kv_store_get<RemoteConfigManifest>(store.table(), kManifestKey);
  if (!row) co_return std::unexpected(std::move(row).error());
  if (!*row) co_return fail(std::string("remote-config-manifest-not-found key=") + kManifestKey);
  co_return std::move(**row);
}

asio::awaitable<Result<nlohmann::json>> remote_config_manifest_get_presets_options(
    storage::Storage store) {
  auto manifest = co_await remote_config_manifest_get(store);
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  co_return std::move(manifest->presets_options);
}

asio::awaitable<Result<std::vector<ExecutableDependency>>>
remote_config_manifest_get_dependencies_config(storage::Storage store, std::string platform) {
  auto manifest = co_await remote_config_manifest_get(store);
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  auto it = manifest->dependencies_sideloaded.find(platform);
  if (it == manifest->dependencies_sideloaded.end())
    co_return fail("remote-config-manifest-deps-config-missing platform=" + platform);
  co_return std::move(it->second.executables);
}

asio::awaitable<Result<PresetsSnapshot>> remote_config_manifest_get_presets_snapshot(
    storage::Storage store) {
  auto manifest = co_await remote_config_manifest_get(store);
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  auto& p = manifest->predefined_presets;
  co_return PresetsSnapshot{std::move(p.video), std::move(p.image), std::move(p.gif),
                            std::move(p.pdf), std::move(manifest->presets_options)};
}

asio::awaitable<Result<MediaTypesMapping>> remote_config_manifest_get_media_types_mapping(
    storage::Storage store) {
  auto manifest = co_await remote_config_manifest_get(store);
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  co_return std::move(manifest->media_types_mapping);
}

}  // namespace tw::features::remote_config_manifest
