// The tool storage: the platform's list of external tools, read from the stored remote manifest.
//
// A `Storage` is a handle on the manifest store; it keeps nothing of its own, so every call reads
// the stored manifest again and a refresh shows at the next call. Before a manifest has been
// stored, and for a manifest without an entry under this build's platform key, the read fails;
// both failures carry "deps-storage-get-config".
//
//   Storage tools(manifest_store);
//   auto config = co_await deps_storage_get_config(tools);
//   // "deps-storage-get-config" over "remote-config-manifest-deps-config-missing
//   platform=linux-x64"
#pragma once

#include "features/remote_config_manifest/dependencies_config.h"
#include "features/remote_config_manifest/storage.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

namespace tw::features::deps {

using remote_config_manifest::ExecutableDependenciesConfig;
using remote_config_manifest::ExecutableDependency;
using remote_config_manifest::ExecutableDependencyHealthcheck;

inline constexpr char kGetConfigError[] = "deps-storage-get-config";

class Storage {
 public:
  explicit Storage(remote_config_manifest::storage::Storage manifest)
      : manifest_(std::move(manifest)) {}
  const remote_config_manifest::storage::Storage& manifest() const { return manifest_; }

 private:
  remote_config_manifest::storage::Storage manifest_;
};

boost::asio::awaitable<Result<ExecutableDependenciesConfig>> deps_storage_get_config(
    Storage storage);

}  // namespace tw::features::deps
