// The critical stage of the bootstrap: the nine features the rest of the program needs, each a
// node of a dependency graph, initialised as concurrent tasks.
//
// The graph is checked first: two nodes with one id, or a dependency on an id that no node has,
// give only those failures and no node runs. Otherwise a node starts as soon as every node it
// depends on has ended with true or false, and the stage waits for every started task; a failed
// node never stops the others. Once nothing runs, nodes that wait on a failed one are marked
// "init-dependency-blocked" (pass by pass, so blocking spreads along chains), and whatever still
// waits after that can never start and is marked "init-dependency-cycle". The result has one
// entry per feature, keyed by its name.
//
//   auto results = co_await delegate_critical(bootstrapper);
//   bool ok = std::ranges::none_of(results, is_error);
#pragma once

#include "features/analytics/storage.h"
#include "features/bootstrap/bootstrapper.h"
#include "features/bootstrap/feature_initialiser.h"
#include "features/bootstrap/statuses.h"
#include "features/deps/metadata_storage.h"
#include "features/ext/storage/storage.h"
#include "features/mediapresets/storage.h"
#include "features/remote_config_manifest/storage.h"
#include "features/usersettings/storage.h"
#include "features/watchdirectories/handler.h"
#include "features/watchdirectories/storage.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace tw::platform::shell {
class App;
}
namespace tw::zodovud::config {
struct TarnwhistleConfig;
}
namespace tw::features::mf {
class Handler;
}

namespace tw::features::bootstrap {

using FeatureInitialisers = std::vector<std::unique_ptr<FeatureInitialiser>>;

// The services the nodes are built from, as the setup hook registers them.
struct CriticalServices {
  std::optional<remote_config_manifest::storage::Storage> remote_config_manifest;
  std::optional<deps::MetadataStorage> dependencies_metadata;
  std::optional<analytics::storage::Storage> analytics;
  std::optional<mediapresets::Storage> media_presets;
  std::optional<usersettings::storage::Storage> user_settings;
  std::shared_ptr<mf::Handler> media_files;
  std::optional<ext::storage::Storage> extensions;
  std::optional<watchdirectories::storage::Storage> watch_directories;
  std::optional<watchdirectories::Handler> watch_directories_handler;
  std::shared_ptr<const zodovud::config::TarnwhistleConfig> config;
  // Where the catalogue's background refresh runs: the async run time's executor.
  std::optional<boost::asio::any_io_executor> background;
};

// The services registered as application state; a service that is not registered stays empty.
CriticalServices critical_services_from_app(const platform::shell::App& app);

// The nine nodes in id order. Analytics answers false until its feature takes its node over. A
// node whose service is missing fails its init with "init-service-missing feature={}".
FeatureInitialisers critical_feature_initialisers(CriticalServices services);

// Runs the graph of `nodes`; never fails as a whole.
boost::asio::awaitable<BootstrapResultMap> delegate_critical_run(
    std::shared_ptr<platform::shell::App> app, FeatureInitialisers nodes);

// The stage over the application's own nodes.
boost::asio::awaitable<BootstrapResultMap> delegate_critical(const Bootstrapper& bootstrapper);

}  // namespace tw::features::bootstrap
