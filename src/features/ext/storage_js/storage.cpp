#include "features/ext/storage_js/storage.h"

namespace tw::features::ext::storage_js {

boost::asio::awaitable<Result<remote_config_manifest::PlatformToolsConfig>>
js_storage_get_platform_tools_config(Storage store) {
  TW_CO_ASSIGN_OR_RETURN(
      auto tools,
      co_await remote_config_manifest::remote_config_manifest_get_js_platform(store.manifest()),
      "js-storage-get-platform-tools-config");
  co_return std::move(tools);
}

}  // namespace tw::features::ext::storage_js
