/*
 * Fetches the tool list through the manifest handle and wraps it; a failed read returns at once,
 * with `kGetConfigError` on top of its error.
 */
#include "features/deps/storage.h"

#include "features/remote_config_manifest/manifest_store.h"

namespace tw::features::deps {

boost::asio::awaitable<Result<ExecutableDependenciesConfig>> deps_storage_get_config(
    Storage storage) {
  TW_CO_ASSIGN_OR_RETURN(
      auto executables,
      co_await remote_config_manifest::remote_config_manifest_get_dependencies_config(
          storage.manifest()),
      kGetConfigError);
  co_return ExecutableDependenciesConfig{std::move(executables)};
}

}  // namespace tw::features::deps
