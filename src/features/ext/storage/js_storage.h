// The extension script storage: where the script side of every extension runtime comes from.
// Today that is the platform-tools section (`js_platform`) of the stored remote configuration
// manifest, read afresh at every call.
//
//   auto tools = co_await js_storage_get_platform_tools_config(manifest_store);
//   // failure: "js-storage-get-platform-tools-config" over the manifest store's error
#pragma once

#include <boost/asio/awaitable.hpp>

#include "features/remote_config_manifest/manifest_store.h"
#include "features/remote_config_manifest/platform_tools_config.h"
#include "utils/error.h"

namespace tw::features::ext::storage {

boost::asio::awaitable<Result<remote_config_manifest::PlatformToolsConfig>>
js_storage_get_platform_tools_config(remote_config_manifest::ManifestStore& store);

}  // namespace tw::features::ext::storage
