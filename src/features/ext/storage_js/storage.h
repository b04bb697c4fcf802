// The extension script storage: where the script side of every extension runtime comes from, the
// platform-tools section (`js_platform`) of the stored remote configuration manifest. A view: it
// holds a copy of the manifest store and reads the manifest afresh at every call, so a runtime
// made after a refresh gets the new tools while one made before keeps what it was given.
//
//   storage_js::Storage scripts(manifest_store);
//   auto tools = co_await js_storage_get_platform_tools_config(scripts);
//   // failure: "js-storage-get-platform-tools-config" over the manifest store's error
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "features/remote_config_manifest/manifest_store.h"
#include "features/remote_config_manifest/platform_tools_config.h"
#include "utils/error.h"

namespace tw::features::ext::storage_js {

class Storage {
 public:
  explicit Storage(remote_config_manifest::ManifestStore manifest)
      : manifest_(std::move(manifest)) {}
  const remote_config_manifest::ManifestStore& manifest() const { return manifest_; }

 private:
  remote_config_manifest::ManifestStore manifest_;
};

boost::asio::awaitable<Result<remote_config_manifest::PlatformToolsConfig>>
js_storage_get_platform_tools_config(Storage store);

}  // namespace tw::features::ext::storage_js
