/*
 * Reads one media type's predefined presets through the manifest store and hands the value on
 * unchanged, or wraps the read's error.
 */
#include "features/predefinedpresets/storage.h"

#include "features/remote_config_manifest/manifest_store.h"

namespace tw::features::predefinedpresets {

// `storage` is taken by value, so the coroutine owns it while suspended.
boost::asio::awaitable<Result<nlohmann::json>> predefined_presets_get(
    storage::Storage storage, common::MediaType media_type) {
  TW_CO_ASSIGN_OR_RETURN(
      auto presets,
      co_await remote_config_manifest::remote_config_manifest_get_predefined_presets(
          storage.manifest(), media_type),
      kGetPresetsKey);
  co_return presets;
}

}  // namespace tw::features::predefinedpresets
