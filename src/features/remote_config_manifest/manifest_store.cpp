#include "features/remote_config_manifest/manifest_store.h"

namespace tw::features::remote_config_manifest {
namespace asio = boost::asio;

namespace {

Result<std::optional<RemoteConfigManifest>> read_stored(const std::optional<std::string>& text,
                                                        const std::optional<Error>& failure) {
  if (failure) return fail(*failure);
  if (!text) return std::optional<RemoteConfigManifest>();
  auto read = wire::read_json<RemoteConfigManifest>(*text);
  if (!read) {
    return fail(std::move(read.error())
                    .context(std::string("kv-store-get-deserialize key=") + kManifestKey));
  }
  return std::optional<RemoteConfigManifest>(std::move(*read));
}

}  // namespace

asio::awaitable<Result<std::optional<RemoteConfigManifest>>>
StoredTextManifestStore::read_manifest_row() {
  co_return read_stored(text_, failure_);
}

asio::awaitable<Result<RemoteConfigManifest>> remote_config_manifest_get(ManifestStore& store) {
  auto row = co_await store.read_manifest_row();
  if (!row) co_return std::unexpected(std::move(row).error());
  if (!*row) co_return fail(std::string("remote-config-manifest-not-found key=") + kManifestKey);
  co_return std::move(**row);
}

asio::awaitable<Result<nlohmann::json>> remote_config_manifest_get_presets_options(
    ManifestStore& store) {
  auto manifest = co_await remote_config_manifest_get(store);
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  co_return std::move(manifest->presets_options);
}

asio::awaitable<Result<std::vector<ExecutableDependency>>>
remote_config_manifest_get_dependencies_config(ManifestStore& store, std::string platform) {
  auto manifest = co_await remote_config_manifest_get(store);
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  auto it = manifest->dependencies_sideloaded.find(platform);
  if (it == manifest->dependencies_sideloaded.end())
    co_return fail("remote-config-manifest-deps-config-missing platform=" + platform);
  co_return std::move(it->second.executables);
}

asio::awaitable<Result<PresetsSnapshot>> remote_config_manifest_get_presets_snapshot(
    ManifestStore& store) {
  auto manifest = co_await remote_config_manifest_get(store);
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  auto& p = manifest->predefined_presets;
  co_return PresetsSnapshot{std::move(p.video), std::move(p.image), std::move(p.gif),
                            std::move(p.pdf), std::move(manifest->presets_options)};
}

asio::awaitable<Result<MediaTypesMapping>> remote_config_manifest_get_media_types_mapping(
    ManifestStore& store) {
  auto manifest = co_await remote_config_manifest_get(store);
  if (!manifest) co_return std::unexpected(std::move(manifest).error());
  co_return std::move(manifest->media_types_mapping);
}

}  // namespace tw::features::remote_config_manifest
