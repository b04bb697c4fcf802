// A node of the bootstrap's initialisation graph: one feature's start-up work, its id and the
// nodes it waits for. The bootstrap runs the nodes of its critical stage as concurrent tasks and
// reports a failed node itself, under the node's id; a node only answers its own result.
//
//   class MyFeature final : public FeatureInitialiser {
//     InitFeature id() const override { return InitFeature::feature_mf; }
//     std::vector<InitFeature> dependencies() const override { return {}; }
//     boost::asio::awaitable<Result<bool>> init(std::shared_ptr<platform::shell::App>) override;
//   };
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "utils/error.h"

namespace tw::platform::shell {
class App;
}

namespace tw::features::bootstrap {

// The features of the critical stage, numbered as the graph numbers them.
enum class InitFeature : std::uint8_t {
  feature_remote_config_manifest = 0,
  feature_dependencies_metadata = 1,
  feature_analytics = 2,
  feature_ext = 3,
  feature_mediapresets = 4,
  feature_watch_directories_settings = 5,
  feature_watch_directories = 6,
  feature_usersettings = 7,
  feature_mf = 8,
};

// The id as the bootstrap's status record writes it ("feature_mf").
constexpr std::string_view init_feature_name(InitFeature feature) {
  constexpr std::string_view names[] = {"feature_remote_config_manifest",
                                        "feature_dependencies_metadata",
                                        "feature_analytics",
                                        "feature_ext",
                                        "feature_mediapresets",
                                        "feature_watch_directories_settings",
                                        "feature_watch_directories",
                                        "feature_usersettings",
                                        "feature_mf"};
  return names[static_cast<std::uint8_t>(feature)];
}

class FeatureInitialiser {
 public:
  virtual ~FeatureInitialiser() = default;
  virtual InitFeature id() const = 0;
  virtual std::vector<InitFeature> dependencies() const = 0;
  // Runs on the async run time when the bootstrap starts the node's stage. True when the feature
  // was initialised, false when it skipped its work; its dependants start either way.
  virtual boost::asio::awaitable<Result<bool>> init(std::shared_ptr<platform::shell::App> app) = 0;
};

}  // namespace tw::features::bootstrap
