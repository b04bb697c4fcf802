// Reading the stored remote configuration manifest: `remote_config_manifest_get` and the section
// accessors every consumer goes through, all on the manifest store (storage.h). Each call reads
// the row "remote_config_manifest" afresh, so a refresh is seen by the next call of any reader;
// the text is parsed again only when it differs from the one last parsed (parsed_manifest_cache.h).
// The row's failures come back as `kv_store_get` gives them ("kv-store-get ..." and
// "kv-store-get-deserialize key=remote_config_manifest"); no row is
// "remote-config-manifest-not-found key=remote_config_manifest".
//
//   auto tools = co_await remote_config_manifest_get_dependencies_config(store);
//   // "remote-config-manifest-deps-config-missing platform=linux-x64" without that entry
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "utils/error.h"

namespace tw::features::remote_config_manifest {

// The name under which the first readers (the extension script storage) take the store.
using ManifestStore = storage::Storage;

// The whole stored manifest; "remote-config-manifest-not-found key=remote_config_manifest"
// without a row.
boost::asio::awaitable<Result<RemoteConfigManifest>> remote_config_manifest_get(
    storage::Storage store);

// The same record shared with the other readers of the same stored text, for a reader of a few
// of its sections: a copy of the whole of it is most of a read's cost.
boost::asio::awaitable<Result<std::shared_ptr<const RemoteConfigManifest>>>
remote_config_manifest_get_shared(storage::Storage store);

boost::asio::awaitable<Result<nlohmann::json>> remote_config_manifest_get_presets_options(
    storage::Storage store);

// A copy of the platform tools section alone: every script instance reads it.
boost::asio::awaitable<Result<PlatformToolsConfig>> remote_config_manifest_get_js_platform(
    storage::Storage store);

// The about page's section, as stored.
boost::asio::awaitable<Result<AboutRemoteConfig>> remote_config_manifest_get_about(
    storage::Storage store);

// A copy of the tools listed for `platform`.
boost::asio::awaitable<Result<std::vector<ExecutableDependency>>>
remote_config_manifest_get_dependencies_config(storage::Storage store,
                                               std::string platform = kPlatformKey);

// The predefined presets of video, image, gif and pdf, then the presets options.
using PresetsSnapshot = std::array<nlohmann::json, 5>;
boost::asio::awaitable<Result<PresetsSnapshot>> remote_config_manifest_get_presets_snapshot(
    storage::Storage store);

// A copy of the predefined presets of one media type, any JSON value as stored.
boost::asio::awaitable<Result<nlohmann::json>> remote_config_manifest_get_predefined_presets(
    storage::Storage store, common::MediaType media_type);

boost::asio::awaitable<Result<MediaTypesMapping>> remote_config_manifest_get_media_types_mapping(
    storage::Storage store);

}  // namespace tw::features::remote_config_manifest
