// Reading the stored remote configuration manifest: `remote_config_manifest_get` and the section
// accessors every consumer goes through. Each call reads the stored row afresh; nothing is
// cached, so a refresh is seen by the next call.
//
// `ManifestStore` is the read side of the manifest store that the accessors need: the row
// "remote_config_manifest" of its key-value table read as a `RemoteConfigManifest`, exactly as
// `kv_store_get` gives it (none without a row; "kv-store-get ..." and "kv-store-get-deserialize
// key=..." failures unchanged). The store of the refresh implements it;
// `StoredTextManifestStore` holds one stored text for tests.
//
//   auto tools = co_await remote_config_manifest_get_dependencies_config(store);
//   // "remote-config-manifest-deps-config-missing platform=linux-x64" without that entry
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "features/remote_config_manifest/manifest.h"
#include "utils/error.h"

namespace tw::features::remote_config_manifest {

inline constexpr char kManifestKey[] = "remote_config_manifest";

class ManifestStore {
 public:
  virtual ~ManifestStore() = default;
  virtual boost::asio::awaitable<Result<std::optional<RemoteConfigManifest>>>
  read_manifest_row() = 0;
};

// A store over one stored JSON text (or none), read with the key-value store's rules.
class StoredTextManifestStore final : public ManifestStore {
 public:
  explicit StoredTextManifestStore(std::optional<std::string> text = std::nullopt)
      : text_(std::move(text)) {}
  void set_text(std::optional<std::string> text) { text_ = std::move(text); }
  // Makes every read fail with this error, as a database failure would.
  void set_failure(std::optional<Error> error) { failure_ = std::move(error); }

  boost::asio::awaitable<Result<std::optional<RemoteConfigManifest>>> read_manifest_row() override;

 private:
  std::optional<std::string> text_;
  std::optional<Error> failure_;
};

// The whole stored manifest; "remote-config-manifest-not-found key=remote_config_manifest"
// without a row.
boost::asio::awaitable<Result<RemoteConfigManifest>> remote_config_manifest_get(
    ManifestStore& store);

boost::asio::awaitable<Result<nlohmann::json>> remote_config_manifest_get_presets_options(
    ManifestStore& store);

// A copy of the tools listed for `platform`.
boost::asio::awaitable<Result<std::vector<ExecutableDependency>>>
remote_config_manifest_get_dependencies_config(ManifestStore& store,
                                               std::string platform = kPlatformKey);

// The predefined presets of video, image, gif and pdf, then the presets options.
using PresetsSnapshot = std::array<nlohmann::json, 5>;
boost::asio::awaitable<Result<PresetsSnapshot>> remote_config_manifest_get_presets_snapshot(
    ManifestStore& store);

boost::asio::awaitable<Result<MediaTypesMapping>> remote_config_manifest_get_media_types_mapping(
    ManifestStore& store);

}  // namespace tw::features::remote_config_manifest
