#include "features/bootstrap/delegate_critical.h"

#include "features/bootstrap/test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw::features::bootstrap {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::IsSupersetOf;
using ::testing::Key;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;
using F = InitFeature;

enum class Behaviour { succeed, skip, fail, fail_thrown };

// What the stub nodes of one stage did, in the order they did it.
class Journal {
 public:
  void started(F id) {
    std::lock_guard lock(mutex_);
    started_.push_back(id);
    ended_when_started_[id] = ended_;
  }
  void ended(F id) {
    std::lock_guard lock(mutex_);
    ended_.insert(id);
  }
  std::vector<F> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::set<F> ended_when_started(F id) const {
    std::lock_guard lock(mutex_);
    return ended_when_started_.at(id);
  }
  bool has_started(F id) const {
    std::lock_guard lock(mutex_);
    return ended_when_started_.contains(id);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<F> started_;
  std::set<F> ended_;
  std::map<F, std::set<F>> ended_when_started_;
};

class StubNode final : public FeatureInitialiser {
 public:
  StubNode(F id, std::vector<F> dependencies, Behaviour behaviour, std::shared_ptr<Journal> journal,
           std::optional<F> wait_for_start_of = std::nullopt)
      : id_(id),
        dependencies_(std::move(dependencies)),
        behaviour_(behaviour),
        journal_(std::move(journal)),
        wait_for_start_of_(wait_for_start_of) {}

  F id() const override { return id_; }
  std::vector<F> dependencies() const override { return dependencies_; }

  boost::asio::awaitable<Result<bool>> init(std::shared_ptr<platform::shell::App>) override {
    journal_->started(id_);
    if (wait_for_start_of_) {
      // Holds this node open until the other one has started (or a generous bound has passed),
      // so a stage that wrongly waits for this node still ends and the test can tell.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!journal_->has_started(*wait_for_start_of_) &&
             std::chrono::steady_clock::now() < bound) {
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
    }
    journal_->ended(id_);
    switch (behaviour_) {
      case Behaviour::succeed:
        co_return true;
      case Behaviour::skip:
        co_return false;
      case Behaviour::fail:
        co_return fail(Error("root").context(std::string("stub-failed-") +
                                             std::string(init_feature_name(id_))));
      case Behaviour::fail_thrown:
        throw std::runtime_error("stub exploded");
    }
    co_return true;
  }

 private:
  F id_;
  std::vector<F> dependencies_;
  Behaviour behaviour_;
  std::shared_ptr<Journal> journal_;
  std::optional<F> wait_for_start_of_;
};

const std::vector<F> kAll = {F::feature_remote_config_manifest,
                             F::feature_dependencies_metadata,
                             F::feature_analytics,
                             F::feature_ext,
                             F::feature_mediapresets,
                             F::feature_watch_directories_settings,
                             F::feature_watch_directories,
                             F::feature_usersettings,
                             F::feature_mf};

std::string name(F id) {
  return std::string(init_feature_name(id));
}

class CriticalStageTest : public ::testing::Test {
 protected:
  // Stubs with the application's own ids and dependency lists, in its order.
  FeatureInitialisers stubs(const std::map<F, Behaviour>& behaviours,
                            const std::map<F, F>& waits = {}) {
    FeatureInitialisers out;
    for (const auto& real : critical_feature_initialisers({})) {
      const F id = real->id();
      auto b = behaviours.contains(id) ? behaviours.at(id) : Behaviour::succeed;
      std::optional<F> wait;
      if (waits.contains(id)) wait = waits.at(id);
      out.push_back(std::make_unique<StubNode>(id, real->dependencies(), b, journal_, wait));
    }
    return out;
  }
  std::unique_ptr<FeatureInitialiser> stub(F id, std::vector<F> deps,
                                           Behaviour b = Behaviour::succeed) {
    return std::make_unique<StubNode>(id, std::move(deps), b, journal_);
  }

  BootstrapResultMap run(FeatureInitialisers nodes) {
    return f_.run(delegate_critical_run(f_.app, std::move(nodes)));
  }

  static std::string type_of(const BootstrapResult& r) {
    return to_json_value(r)["type"].get<std::string>();
  }
  static result::Error error_of(const BootstrapResultMap& results, F id) {
    const auto& r = results.at(name(id));
    if (!std::holds_alternative<result::Error>(r))
      throw std::runtime_error(name(id) + " is not an error");
    return std::get<result::Error>(r);
  }

  testing::BootstrapFixture f_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
};

TEST_F(CriticalStageTest, TheApplicationsNodesHaveTheirFixedDependencies) {
  std::map<F, std::vector<F>> graph;
  for (const auto& node : critical_feature_initialisers({}))
    graph[node->id()] = node->dependencies();
  const std::map<F, std::vector<F>> expected = {
      {F::feature_remote_config_manifest, {}},
      {F::feature_dependencies_metadata, {}},
      {F::feature_analytics, {F::feature_remote_config_manifest}},
      {F::feature_ext, {F::feature_remote_config_manifest, F::feature_usersettings}},
      {F::feature_mediapresets, {F::feature_remote_config_manifest}},
      {F::feature_watch_directories_settings, {}},
      {F::feature_watch_directories,
       {F::feature_usersettings, F::feature_watch_directories_settings, F::feature_mediapresets,
        F::feature_remote_config_manifest, F::feature_ext, F::feature_mf}},
      {F::feature_usersettings, {F::feature_remote_config_manifest}},
      {F::feature_mf, {}},
  };
  EXPECT_EQ(graph, expected);
}

TEST_F(CriticalStageTest, AllSucceedingNodesGiveNineEntriesAndRunAsSoonAsReady) {
  // Nodes 1 and 2 stay open until node 6 has started: node 6 must not wait for them.
  auto results = run(stubs({}, {{F::feature_dependencies_metadata, F::feature_watch_directories},
                                {F::feature_analytics, F::feature_watch_directories}}));
  ASSERT_EQ(results.size(), kAll.size());
  for (F id : kAll)
    EXPECT_EQ(type_of(results.at(name(id))), "SUCCESS") << name(id);

  EXPECT_THAT(
      journal_->ended_when_started(F::feature_watch_directories),
      AllOf(IsSupersetOf({F::feature_remote_config_manifest, F::feature_ext,
                          F::feature_mediapresets, F::feature_watch_directories_settings,
                          F::feature_usersettings, F::feature_mf}),
            Not(Contains(F::feature_dependencies_metadata)), Not(Contains(F::feature_analytics))));
  EXPECT_THAT(journal_->ended_when_started(F::feature_ext),
              IsSupersetOf({F::feature_remote_config_manifest, F::feature_usersettings}));
  for (F later : {F::feature_analytics, F::feature_mediapresets, F::feature_usersettings})
    EXPECT_THAT(journal_->ended_when_started(later), Contains(F::feature_remote_config_manifest));
}

TEST_F(CriticalStageTest, AFailedRootBlocksItsDependantsAndLetsTheOthersFinish) {
  auto results = run(stubs({{F::feature_remote_config_manifest, Behaviour::fail}}));
  ASSERT_EQ(results.size(), kAll.size());
  auto root = error_of(results, F::feature_remote_config_manifest);
  EXPECT_EQ(root.message, "init-error");
  EXPECT_THAT(root.details, StartsWith("stub-failed-feature_remote_config_manifest"));
  EXPECT_THAT(root.details, ::testing::HasSubstr("root"));
  for (F id :
       {F::feature_dependencies_metadata, F::feature_watch_directories_settings, F::feature_mf})
    EXPECT_EQ(type_of(results.at(name(id))), "SUCCESS") << name(id);
  for (F id : {F::feature_analytics, F::feature_ext, F::feature_mediapresets,
               F::feature_watch_directories, F::feature_usersettings}) {
    auto e = error_of(results, id);
    EXPECT_EQ(e.message, "init-dependency-blocked") << name(id);
    EXPECT_EQ(e.details,
              "feature=" + name(id) + " failed_dependencies=feature_remote_config_manifest");
    EXPECT_FALSE(journal_->has_started(id)) << name(id);
  }
}

TEST_F(CriticalStageTest, BlockingSpreadsAlongChainsAndNamesTheFailedDependencies) {
  auto results = run(stubs({{F::feature_usersettings, Behaviour::fail}}));
  ASSERT_EQ(results.size(), kAll.size());
  EXPECT_EQ(error_of(results, F::feature_usersettings).message, "init-error");
  for (F id : {F::feature_analytics, F::feature_mediapresets, F::feature_remote_config_manifest})
    EXPECT_EQ(type_of(results.at(name(id))), "SUCCESS") << name(id);
  EXPECT_EQ(error_of(results, F::feature_ext).details,
            "feature=feature_ext failed_dependencies=feature_usersettings");
  EXPECT_EQ(error_of(results, F::feature_watch_directories).details,
            "feature=feature_watch_directories failed_dependencies=feature_usersettings");
  EXPECT_FALSE(journal_->has_started(F::feature_ext));
  EXPECT_FALSE(journal_->has_started(F::feature_watch_directories));

  // A chain: node 3 fails on its own, so node 6 is blocked by it and by nothing else.
  journal_ = std::make_shared<Journal>();
  auto chain = run(stubs({{F::feature_ext, Behaviour::fail}}));
  EXPECT_EQ(error_of(chain, F::feature_watch_directories).details,
            "feature=feature_watch_directories failed_dependencies=feature_ext");
}

TEST_F(CriticalStageTest, ASkippedNodeCountsAsDoneForItsDependants) {
  auto results = run(stubs({{F::feature_remote_config_manifest, Behaviour::skip},
                            {F::feature_usersettings, Behaviour::skip}}));
  ASSERT_EQ(results.size(), kAll.size());
  EXPECT_EQ(type_of(results.at("feature_remote_config_manifest")), "SKIPPED");
  EXPECT_EQ(type_of(results.at("feature_usersettings")), "SKIPPED");
  for (F id : {F::feature_analytics, F::feature_ext, F::feature_watch_directories})
    EXPECT_EQ(type_of(results.at(name(id))), "SUCCESS") << name(id);
}

TEST_F(CriticalStageTest, AThrowingNodeEndsAsATaskErrorAndBlocksItsDependants) {
  auto results = run(stubs({{F::feature_usersettings, Behaviour::fail_thrown}}));
  ASSERT_EQ(results.size(), kAll.size());
  auto e = error_of(results, F::feature_usersettings);
  EXPECT_EQ(e.message, "init-task-error");
  EXPECT_THAT(e.details, StartsWith("feature=feature_usersettings error="));
  EXPECT_THAT(e.details, ::testing::HasSubstr("stub exploded"));
  EXPECT_EQ(error_of(results, F::feature_ext).message, "init-dependency-blocked");
  EXPECT_EQ(error_of(results, F::feature_watch_directories).message, "init-dependency-blocked");
  EXPECT_EQ(type_of(results.at("feature_mediapresets")), "SUCCESS");
}

TEST_F(CriticalStageTest, AnInvalidGraphRunsNoNode) {
  struct Case {
    std::string name;
    std::function<FeatureInitialisers()> nodes;
    std::map<std::string, result::Error> expected;
  };
  const std::vector<Case> cases = {
      {"one id twice",
       [&] {
         FeatureInitialisers n;
         n.push_back(stub(F::feature_mf, {}));
         n.push_back(stub(F::feature_analytics, {}));
         n.push_back(stub(F::feature_mf, {F::feature_analytics}));
         return n;
       },
       {{"feature_mf", {"init-graph-duplicate-feature", "feature=feature_mf"}}}},
      {"dependencies nobody has",
       [&] {
         FeatureInitialisers n;
         n.push_back(stub(F::feature_remote_config_manifest, {}));
         n.push_back(
             stub(F::feature_watch_directories,
                  {F::feature_usersettings, F::feature_remote_config_manifest, F::feature_mf}));
         n.push_back(stub(F::feature_ext, {F::feature_usersettings}));
         return n;
       },
       {{"feature_watch_directories",
         {"init-graph-missing-dependency",
          "feature=feature_watch_directories missing_dependencies=feature_usersettings, "
          "feature_mf"}},
        {"feature_ext",
         {"init-graph-missing-dependency",
          "feature=feature_ext missing_dependencies=feature_usersettings"}}}},
  };
  for (const auto& c : cases) {
    journal_ = std::make_shared<Journal>();
    auto results = run(c.nodes());
    std::map<std::string, result::Error> errors;
    for (const auto& [feature, r] : results) {
      ASSERT_TRUE(std::holds_alternative<result::Error>(r)) << c.name << ": " << feature;
      errors.emplace(feature, std::get<result::Error>(r));
    }
    ASSERT_EQ(errors.size(), c.expected.size()) << c.name;
    for (const auto& [feature, e] : c.expected) {
      ASSERT_TRUE(errors.contains(feature)) << c.name << ": " << feature;
      EXPECT_EQ(errors.at(feature).message, e.message) << c.name;
      EXPECT_EQ(errors.at(feature).details, e.details) << c.name;
    }
    EXPECT_TRUE(journal_->started().empty()) << c.name;
  }
}

TEST_F(CriticalStageTest, NodesWaitingOnEachOtherEndAsACycle) {
  FeatureInitialisers nodes;
  nodes.push_back(stub(F::feature_remote_config_manifest, {F::feature_dependencies_metadata}));
  nodes.push_back(stub(F::feature_dependencies_metadata,
                       {F::feature_remote_config_manifest, F::feature_watch_directories_settings}));
  nodes.push_back(stub(F::feature_watch_directories_settings, {}));
  auto results = run(std::move(nodes));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(type_of(results.at("feature_watch_directories_settings")), "SUCCESS");
  auto a = error_of(results, F::feature_remote_config_manifest);
  EXPECT_EQ(a.message, "init-dependency-cycle");
  EXPECT_EQ(a.details,
            "feature=feature_remote_config_manifest dependencies=feature_dependencies_metadata");
  auto b = error_of(results, F::feature_dependencies_metadata);
  EXPECT_EQ(b.message, "init-dependency-cycle");
  EXPECT_EQ(b.details,
            "feature=feature_dependencies_metadata dependencies=feature_remote_config_manifest, "
            "feature_watch_directories_settings");
  EXPECT_THAT(journal_->started(), ::testing::ElementsAre(F::feature_watch_directories_settings));
}

}  // namespace
}  // namespace tw::features::bootstrap
