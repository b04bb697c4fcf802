// The tool provider: finds one external tool of the platform's list by name and turns it into
// the absolute path of its executable, of its own directory, or of the tools directory.
//
// On disk, under the application's local data directory: the tools directory
// (`directory_path`, "dependencies_executable"), in it one directory per tool named after the
// tool's `name`, and in that the executable at the tool's `archive_path`. Names and archive paths
// come from the network, so both go through the checked join: a `name` must be one path
// component, and `archive_path` is split at "/" and "\" (an unpacked archive takes both as
// separators) into plain components; a refusal fails with the checked join's error, so no path
// outside the tool's directory is ever answered. Lookups are exact (letter case and blanks
// matter) and the first tool of a name wins.
//
// A `Provider` is a handle: copies share the stores and the application, which it holds weakly.
// It keeps no state, so each lookup reads the stored manifest again. It also answers the one
// question of `ExecutablePathLookup` for the ffmpeg service and the extension engine.
//
//   Provider provider(app, Storage(manifest_store), metadata, config.dependencies);
//   auto path = co_await deps_provider_get_executable_path(provider, "ffmpeg");
//   // ".../com.tarnwhistle/dependencies_executable/ffmpeg/bin/ffmpeg", or none
#pragma once

#include "features/deps/executable_path_lookup.h"
#include "features/deps/metadata_storage.h"
#include "features/deps/storage.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::features::deps {

using zodovud::config::DependenciesConfig;

// How the provider runs its checks: the run time for file work (the process's current one when
// none is given) and the longest a tool's health-check run may take before it is killed.
struct ProviderOptions {
  runtime::Runtime* runtime = nullptr;
  std::chrono::milliseconds healthcheck_timeout = std::chrono::seconds(30);
};

class Provider : public ExecutablePathLookup {
 public:
  Provider(std::weak_ptr<platform::shell::App> app, Storage storage, MetadataStorage metadata,
           DependenciesConfig config, ProviderOptions options = {})
      : app_(std::move(app)),
        storage_(std::move(storage)),
        metadata_(std::move(metadata)),
        config_(std::move(config)),
        options_(options) {}

  const std::weak_ptr<platform::shell::App>& app() const { return app_; }
  const Storage& storage() const { return storage_; }
  const MetadataStorage& metadata() const { return metadata_; }
  const DependenciesConfig& config() const { return config_; }
  const ProviderOptions& options() const { return options_; }
  // The given run time, else the process's current one; nullptr before either exists.
  runtime::Runtime* runtime() const {
    return options_.runtime ? options_.runtime : runtime::Runtime::current();
  }

  boost::asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
      std::string_view dependency_name) override;

 private:
  std::weak_ptr<platform::shell::App> app_;
  Storage storage_;
  MetadataStorage metadata_;
  DependenciesConfig config_;
  ProviderOptions options_;
};

// The tools of this platform, as deps_storage_get_config gives them.
boost::asio::awaitable<Result<std::vector<ExecutableDependency>>> deps_provider_get_dependencies(
    Provider provider);
// A copy of the first tool whose name equals `name` byte for byte; none when no tool does.
boost::asio::awaitable<Result<std::optional<ExecutableDependency>>> deps_provider_find_dependency(
    Provider provider, std::string name);
// The absolute path of the tool's executable; nothing is checked on disk.
Result<std::string> deps_resolve_executable_path(const Provider& provider,
                                                 const ExecutableDependency& dependency);
// The executable's path under `tool_directory`, a directory laid out as the tool's own (the
// archive path joined with the same checks).
Result<std::string> deps_executable_path_in(std::string_view tool_directory,
                                            const ExecutableDependency& dependency);
// None (no failure) when the list has no tool of that name.
boost::asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
    Provider provider, std::string name);
// "deps-provider-dependencies-directory-absolute-path-error" over the resolver's failure.
Result<std::string> deps_provider_dependencies_directory(const Provider& provider);
// The tool's own directory inside `dependencies_directory`.
Result<std::string> deps_provider_dependency_directory(
    const std::weak_ptr<platform::shell::App>& app, std::string_view dependencies_directory,
    std::string_view name);

}  // namespace tw::features::deps
