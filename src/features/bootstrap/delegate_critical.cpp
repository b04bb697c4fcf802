/*
 * Runs the critical start-up steps as a dependency graph, with nodes that do not wait for each
 * other running concurrently. `delegate_critical` takes the services from the application, wraps
 * them in nodes and passes these to `delegate_critical_run`. That function checks the graph before
 * starting anything, then alternates between starting the nodes that are ready and awaiting one
 * that ends. A node answers true for success, false for skipped, or an error; the first two let
 * its dependents start, while an error blocks them. An absent service surfaces only when its node
 * runs, as that node's error.
 */
#include "features/bootstrap/delegate_critical.h"

#include "features/ext/storage/predefined.h"
#include "features/mf/handler.h"
#include "features/remote_config_manifest/refresh.h"
#include "features/usersettings/feature_init.h"
#include "lib/runtime/join_set.h"
#include "platform/shell/app.h"
#include "zodovud/config/models.h"

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace tw::features::bootstrap {
namespace asio = boost::asio;
using platform::shell::App;

namespace {

using Features = std::vector<InitFeature>;

// Used in error details: two features come out separated by a comma and a space, and an empty list
// gives an empty text.
std::string names_of(const Features& features) {
  std::string out;
  for (const auto& f : features) {
    if (!out.empty()) out += ", ";
    out += init_feature_name(f);
  }
  return out;
}

// The shared answer of a node whose service is absent. In a graph run it ends as "init-error" with
// this text in the details.
asio::awaitable<Result<bool>> service_missing(InitFeature id) {
  co_return fail(fmt::format("init-service-missing feature={}", init_feature_name(id)));
}

// A node whose id and dependencies are constants of its type.
template <InitFeature Id, InitFeature... Deps>
class Node : public FeatureInitialiser {
 public:
  InitFeature id() const final { return Id; }
  // An empty pack gives an empty list, which makes the node ready in the first round.
  std::vector<InitFeature> dependencies() const final { return {Deps...}; }
};

using F = InitFeature;

// Waits for nothing, while analytics, extensions, presets, user settings and watch folders wait
// for it, so a failure here blocks all five.
class RemoteConfigManifestNode final : public Node<F::feature_remote_config_manifest> {
 public:
  explicit RemoteConfigManifestNode(std::optional<remote_config_manifest::storage::Storage> store)
      : store_(std::move(store)) {}
  asio::awaitable<Result<bool>> init(std::shared_ptr<App> app) override {
    if (!store_) co_return co_await service_missing(id());
    // The store is moved into the call, so `init` is good for one run. The optional stays engaged
    // after the move and would not show that the store is gone.
    TW_CO_RETURN_IF_ERROR(co_await remote_config_manifest::remote_config_manifest_init(
        std::move(*store_), std::move(app)));
    co_return true;
  }

 private:
  std::optional<remote_config_manifest::storage::Storage> store_;
};

// No other node depends on this one, so its failure stays a single entry in the results.
class DependenciesMetadataNode final : public Node<F::feature_dependencies_metadata> {
 public:
  explicit DependenciesMetadataNode(std::optional<deps::MetadataStorage> store)
      : store_(std::move(store)) {}
  asio::awaitable<Result<bool>> init(std::shared_ptr<App>) override {
    if (!store_) co_return co_await service_missing(id());
    TW_CO_RETURN_IF_ERROR(co_await deps::deps_metadata_store_init_table(std::move(*store_)));
    co_return true;
  }

 private:
  std::optional<deps::MetadataStorage> store_;
};

// Stands in for a feature that does not take part in the start-up yet: it answers what the
// feature's own node will answer when its work is done.
template <InitFeature Id, bool Answer, InitFeature... Deps>
class PlaceholderNode final : public Node<Id, Deps...> {
 public:
  asio::awaitable<Result<bool>> init(std::shared_ptr<App>) override { co_return Answer; }
};

// Creates the analytics table and answers "skipped": the analytics step of the initialisation
// task creates it again and does the rest.
class AnalyticsNode final : public Node<F::feature_analytics, F::feature_remote_config_manifest> {
 public:
  explicit AnalyticsNode(std::optional<analytics::storage::Storage> store)
      : store_(std::move(store)) {}
  asio::awaitable<Result<bool>> init(std::shared_ptr<App>) override {
    if (!store_) co_return co_await service_missing(id());
    TW_CO_RETURN_IF_ERROR(co_await analytics::storage::analytics_feature_init(std::move(*store_)));
    co_return false;
  }

 private:
  std::optional<analytics::storage::Storage> store_;
};

// Creates the per-folder settings table and answers "skipped": there is nothing else to prepare,
// the folders themselves are the watch-folder node's.
class WatchDirectoriesSettingsNode final : public Node<F::feature_watch_directories_settings> {
 public:
  explicit WatchDirectoriesSettingsNode(std::optional<watchdirectories::storage::Storage> store)
      : store_(std::move(store)) {}
  asio::awaitable<Result<bool>> init(std::shared_ptr<App>) override {
    if (!store_) co_return co_await service_missing(id());
    TW_CO_RETURN_IF_ERROR(co_await watchdirectories::storage::init_table(std::move(*store_)));
    // False is not a failure: the feature still counts as done, and the watch folders that wait
    // for it may start.
    co_return false;
  }

 private:
  std::optional<watchdirectories::storage::Storage> store_;
};

// Has the longest list of dependencies, and a failure of any one of the six keeps it from running.
class WatchDirectoriesNode final
    : public Node<F::feature_watch_directories, F::feature_usersettings,
                  F::feature_watch_directories_settings, F::feature_mediapresets,
                  F::feature_remote_config_manifest, F::feature_ext, F::feature_mf> {
 public:
  explicit WatchDirectoriesNode(std::optional<watchdirectories::Handler> handler)
      : handler_(std::move(handler)) {}
  asio::awaitable<Result<bool>> init(std::shared_ptr<App>) override {
    if (!handler_) co_return co_await service_missing(id());
    // A plain call, not awaited. The handler is lent rather than moved and stays with the node
    // until the node is destroyed.
    TW_CO_RETURN_IF_ERROR(watchdirectories::watch_directories_init(*handler_));
    co_return true;
  }

 private:
  std::optional<watchdirectories::Handler> handler_;
};

// The catalogue's start-up step: its tables, the configured predefined extensions, and their
// refresh, awaited or started on the run time's executor.
class ExtNode final
    : public Node<F::feature_ext, F::feature_remote_config_manifest, F::feature_usersettings> {
 public:
  ExtNode(std::optional<ext::storage::Storage> store,
          std::shared_ptr<const zodovud::config::TarnwhistleConfig> config,
          std::optional<asio::any_io_executor> background)
      : store_(std::move(store)), config_(std::move(config)), background_(std::move(background)) {}
  asio::awaitable<Result<bool>> init(std::shared_ptr<App>) override {
    // All three are dereferenced below, so each must be present. The error names the feature but
    // not which of them was absent.
    if (!store_ || !config_ || !background_) co_return co_await service_missing(id());
    // The configuration is passed by reference. The node holds a share of it and outlives the
    // await, so the reference stays valid.
    TW_CO_RETURN_IF_ERROR(
        co_await ext::storage::ext_store_init(std::move(*store_), *config_, *background_));
    co_return true;
  }

 private:
  std::optional<ext::storage::Storage> store_;
  std::shared_ptr<const zodovud::config::TarnwhistleConfig> config_;
  std::optional<asio::any_io_executor> background_;
};

class MediaPresetsNode final
    : public Node<F::feature_mediapresets, F::feature_remote_config_manifest> {
 public:
  explicit MediaPresetsNode(std::optional<mediapresets::Storage> store)
      : store_(std::move(store)) {}
  asio::awaitable<Result<bool>> init(std::shared_ptr<App> app) override {
    if (!store_) co_return co_await service_missing(id());
    TW_CO_RETURN_IF_ERROR(
        co_await mediapresets::media_presets_store_init(std::move(app), std::move(*store_)));
    co_return true;
  }

 private:
  std::optional<mediapresets::Storage> store_;
};

// The extension catalogue and the watch folders both wait for this node, which puts it between the
// manifest and them.
class UserSettingsNode final
    : public Node<F::feature_usersettings, F::feature_remote_config_manifest> {
 public:
  explicit UserSettingsNode(std::optional<usersettings::storage::Storage> store)
      : store_(std::move(store)) {}
  asio::awaitable<Result<bool>> init(std::shared_ptr<App>) override {
    if (!store_) co_return co_await service_missing(id());
    TW_CO_RETURN_IF_ERROR(co_await usersettings::usersettings_feature_init(std::move(*store_)));
    co_return true;
  }

 private:
  std::optional<usersettings::storage::Storage> store_;
};

// The handler is shared application state; the stage owns its nodes, so it owns this handle.
class MediaFilesNode final : public Node<F::feature_mf> {
 public:
  explicit MediaFilesNode(std::shared_ptr<mf::Handler> handler) : handler_(std::move(handler)) {}
  asio::awaitable<Result<bool>> init(std::shared_ptr<App> app) override {
    if (!handler_) co_return co_await service_missing(id());
    // The handler's answer is passed on unchanged, so the handler itself decides between success
    // and skipped.
    co_return co_await handler_->init(std::move(app));
  }

 private:
  std::shared_ptr<mf::Handler> handler_;
};

// `value` is the node's own answer. A task that dies before giving one is reported by the join
// set, a layer outside this struct.
struct NodeOutcome {
  InitFeature id{};
  Result<bool> value;
};

// Takes the node by value, so the coroutine's frame owns it for as long as `init` is suspended.
asio::awaitable<NodeOutcome> run_node(std::unique_ptr<FeatureInitialiser> node,
                                      std::shared_ptr<App> app) {
  const InitFeature id = node->id();
  auto value = co_await node->init(std::move(app));
  // The node goes before its outcome is delivered, so the handles it holds are released by the
  // time its dependents start.
  node.reset();
  co_return NodeOutcome{id, std::move(value)};
}

// A node that has not started. Its dependencies are read once and kept here for the readiness test
// and the error details.
struct Pending {
  std::unique_ptr<FeatureInitialiser> node;
  Features dependencies;
};

BootstrapResult error_result(std::string message, std::string details) {
  return result::Error{std::move(message), std::move(details)};
}

// Turns ids into names at the very end. `emplace` keeps the first of two equal keys, so the names
// must be distinct or a result would be lost.
BootstrapResultMap by_name(const std::map<InitFeature, BootstrapResult>& results) {
  BootstrapResultMap out;
  for (const auto& [id, r] : results)
    out.emplace(init_feature_name(id), r);
  return out;
}

}  // namespace

CriticalServices critical_services_from_app(const App& app) {
  CriticalServices services;
  // Copies the object behind a state pointer into an optional; a null pointer, meaning that the
  // state is not registered, becomes an empty one.
  auto copy = [](auto ptr) {
    using T = std::remove_cvref_t<decltype(*ptr)>;
    return ptr ? std::optional<T>(*ptr) : std::nullopt;
  };
  services.remote_config_manifest = copy(app.try_state<remote_config_manifest::storage::Storage>());
  services.dependencies_metadata = copy(app.try_state<deps::MetadataStorage>());
  services.analytics = copy(app.try_state<analytics::storage::Storage>());
  services.media_presets = copy(app.try_state<mediapresets::Storage>());
  services.user_settings = copy(app.try_state<usersettings::storage::Storage>());
  // Kept as a shared pointer, like the configuration below, so absence shows as null instead of an
  // empty optional.
  services.media_files = app.try_state<mf::Handler>();
  services.extensions = copy(app.try_state<ext::storage::Storage>());
  services.watch_directories = copy(app.try_state<watchdirectories::storage::Storage>());
  services.watch_directories_handler = copy(app.try_state<watchdirectories::Handler>());
  services.config = app.try_state<const zodovud::config::TarnwhistleConfig>();
  // Without a run time the executor stays empty, and the extension node then answers that a
  // service is missing.
  if (platform::shell::has_async_runtime())
    services.background = platform::shell::async_runtime().executor();
  return services;
}

// The order of the entries does not decide the order of the run: that follows from the
// dependencies and, among ready nodes, from the order of the ids.
FeatureInitialisers critical_feature_initialisers(CriticalServices services) {
  FeatureInitialisers nodes;
  nodes.push_back(
      std::make_unique<RemoteConfigManifestNode>(std::move(services.remote_config_manifest)));
  nodes.push_back(
      std::make_unique<DependenciesMetadataNode>(std::move(services.dependencies_metadata)));
  nodes.push_back(std::make_unique<AnalyticsNode>(std::move(services.analytics)));
  nodes.push_back(std::make_unique<ExtNode>(
      std::move(services.extensions), std::move(services.config), std::move(services.background)));
  nodes.push_back(std::make_unique<MediaPresetsNode>(std::move(services.media_presets)));
  nodes.push_back(
      std::make_unique<WatchDirectoriesSettingsNode>(std::move(services.watch_directories)));
  nodes.push_back(
      std::make_unique<WatchDirectoriesNode>(std::move(services.watch_directories_handler)));
  nodes.push_back(std::make_unique<UserSettingsNode>(std::move(services.user_settings)));
  nodes.push_back(std::make_unique<MediaFilesNode>(std::move(services.media_files)));
  return nodes;
}

asio::awaitable<BootstrapResultMap> delegate_critical_run(std::shared_ptr<App> app,
                                                          FeatureInitialisers nodes) {
  std::map<InitFeature, Pending> pending;
  std::map<InitFeature, BootstrapResult> results;

  for (auto& node : nodes) {
    const InitFeature id = node->id();
    Features dependencies = node->dependencies();
    // A second node with the same id replaces the first. Which one survives does not matter,
    // because a duplicate ends the run before any node starts.
    auto [it, inserted] = pending.insert_or_assign(id, Pending{std::move(node), dependencies});
    if (!inserted)
      results.insert_or_assign(id, error_result("init-graph-duplicate-feature",
                                                fmt::format("feature={}", init_feature_name(id))));
  }
  nodes.clear();
  // On a graph error the map holds the faulty features only, not an entry for each node.
  if (!results.empty()) co_return by_name(results);

  // A dependency outside the graph could never be done, so its dependents would wait for ever. If
  // `feature_ext` alone were left out of the standard nodes, `feature_watch_directories` would be
  // reported with `missing_dependencies=feature_ext`.
  for (const auto& [id, entry] : pending) {
    Features missing;
    for (auto dep : entry.dependencies)
      if (!pending.contains(dep)) missing.push_back(dep);
    if (!missing.empty())
      results.insert_or_assign(
          id, error_result("init-graph-missing-dependency",
                           fmt::format("feature={} missing_dependencies={}", init_feature_name(id),
                                       names_of(missing))));
  }
  if (!results.empty()) co_return by_name(results);

  // From here on a feature is in exactly one place between rounds: pending, running, done or
  // failed. Skipped features count as done; blocked ones count as failed.
  std::set<InitFeature> done;
  std::set<InitFeature> failed;
  // Maps a task's id to its feature, because a task that dies delivers no outcome to take the
  // feature from.
  std::map<std::uint64_t, InitFeature> running;
  runtime::JoinSet<NodeOutcome> tasks(co_await asio::this_coro::executor);

  for (;;) {
    // Runs again after each ended task, so a node starts as soon as its last dependency is done.
    // With the standard nodes, the end of the manifest node releases analytics, presets and user
    // settings together, while extensions still wait for user settings.
    for (auto it = pending.begin(); it != pending.end();) {
      const auto& deps = it->second.dependencies;
      if (!std::ranges::all_of(deps, [&](InitFeature d) { return done.contains(d); })) {
        ++it;
        continue;
      }
      auto task = run_node(std::move(it->second.node), app);
      // The id is recorded before the next join, which looks it up with `at`. The entry may be
      // erased only afterwards, since its key is read here.
      running.emplace(tasks.spawn(std::move(task)), it->first);
      it = pending.erase(it);
    }

    // Takes one ended task at a time and goes back to the start pass. The code below this block is
    // therefore reached only when nothing is running and nothing could be started.
    if (tasks.size() > 0) {
      auto ended = co_await tasks.join_next();
      if (!ended) continue;
      const InitFeature id = running.at(ended->id);
      running.erase(ended->id);
      // The outer result belongs to the task and the inner one to the node. A failure here means
      // that no answer came at all, hence a message of its own; the node's own errors are handled
      // below.
      if (!ended->value) {
        failed.insert(id);
        results.insert_or_assign(
            id, error_result("init-task-error",
                             fmt::format("feature={} error={}", init_feature_name(id),
                                         ended->value.error().message())));
        continue;
      }
      auto& outcome = ended->value->value;
      if (!outcome) {
        failed.insert(id);
        results.insert_or_assign(id, error_result("init-error", outcome.error().full_text()));
      } else {
        done.insert(id);
        results.insert_or_assign(
            id, *outcome ? BootstrapResult(result::Success{}) : BootstrapResult(result::Skipped{}));
      }
      continue;
    }

    // Otherwise the nodes left over wait for something that failed or for each other, and the two
    // cases are told apart below.
    if (pending.empty()) break;

    // One pass sees only the failures of earlier passes, so each entry names the dependencies
    // that had failed when nothing was left to run.
    std::vector<std::pair<InitFeature, Features>> blocked;
    // Collected first and applied afterwards, because erasing would disturb this loop. If user
    // settings fail, extensions and watch folders are blocked in the same pass, and the watch
    // folders' entry names only user settings, not extensions.
    for (const auto& [id, entry] : pending) {
      Features failed_dependencies;
      for (auto dep : entry.dependencies)
        if (failed.contains(dep)) failed_dependencies.push_back(dep);
      if (!failed_dependencies.empty()) blocked.emplace_back(id, std::move(failed_dependencies));
    }
    for (auto& [id, failed_dependencies] : blocked) {
      pending.erase(id);
      failed.insert(id);
      results.insert_or_assign(
          id, error_result("init-dependency-blocked",
                           fmt::format("feature={} failed_dependencies={}", init_feature_name(id),
                                       names_of(failed_dependencies))));
    }
    // The nodes blocked just now may block others in turn, so the next round looks again until a
    // pass finds none.
    if (!blocked.empty()) continue;

    // No dependency of these nodes has failed, yet none is ready, so there is a cycle. Nodes that
    // merely wait for one are included: if A and B need each other and C needs A, all three get
    // this error.
    for (const auto& [id, entry] : pending) {
      failed.insert(id);
      results.insert_or_assign(
          id, error_result("init-dependency-cycle",
                           fmt::format("feature={} dependencies={}", init_feature_name(id),
                                       names_of(entry.dependencies))));
    }
    pending.clear();
    break;
  }
  co_return by_name(results);
}

asio::awaitable<BootstrapResultMap> delegate_critical(const Bootstrapper& bootstrapper) {
  // The strong handle keeps the application alive until the run has ended.
  auto app = bootstrapper.app().lock();
  CriticalServices services;
  // With the application gone all services stay empty. The four nodes without dependencies then
  // fail as missing a service before they touch the null handle, and the other five are blocked,
  // so the caller still gets nine results.
  if (app) services = critical_services_from_app(*app);
  auto nodes = critical_feature_initialisers(std::move(services));
  co_return co_await delegate_critical_run(std::move(app), std::move(nodes));
}

}  // namespace tw::features::bootstrap
