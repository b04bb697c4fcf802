#include "features/bootstrap/run.h"

#include "features/bootstrap/run_test_support.h"
#include "lib/startup_checkpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace tw::features::bootstrap {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;
using Json = nlohmann::json;
using K = analytics::AnalyticsEventKind;

class RunTest : public ::testing::Test, public testing::RunFixture {
 protected:
  bool has(const std::vector<K>& kinds, K kind) {
    return std::ranges::find(kinds, kind) != kinds.end();
  }
};

TEST_F(RunTest, AStoredFailureRunsEveryStageWithProgressAndStoresTheSuccess) {
  lib::reset_startup_checkpoint_registry_for_tests();
  lib::create_startup_checkpoint_registry();
  serve_tool("tool");
  install_tools();
  set_stored(false);
  server.clear_requests();

  auto answer = call("feature_bootstrap_initialise");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, false);
  ASSERT_TRUE(wait_idle());

  auto statuses = f.statuses_sent();
  auto types = status_types();
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "VALIDATION_CRITICAL");
  EXPECT_EQ(types.back(), "SUCCESS");
  for (std::size_t i = 1; i + 1 < types.size(); ++i) {
    EXPECT_EQ(types[i], "DEPS_VALIDATION") << statuses[i].dump();
    EXPECT_EQ(statuses[i]["isAfterDownloading"], false);
  }
  EXPECT_THAT(types, Contains("DEPS_VALIDATION"));
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(stored(), true);
  ASSERT_EQ(events_of<analytics::BootstrapSuccess>().size(), 1u);
  EXPECT_GE(static_cast<std::int64_t>(events_of<analytics::BootstrapSuccess>()[0].duration_millis),
            0);
  EXPECT_FALSE(has(event_kinds(), K::kBootstrapError));
  auto checkpoints = lib::startup_checkpoints();
  ASSERT_TRUE(checkpoints);
  EXPECT_TRUE(checkpoints->contains("delegate-critical-parallel-init-before"));
  EXPECT_TRUE(checkpoints->contains("delegate-critical-parallel-init-done"));
  lib::reset_startup_checkpoint_registry_for_tests();
  EXPECT_FALSE(f.bootstrapper.started_at());
}

TEST_F(RunTest, AStoredSuccessLetsTheUserInAfterTheCriticalStageAndChecksSilently) {
  serve_tool("tool");
  install_tools();
  set_stored(true);

  auto answer = call("feature_bootstrap_initialise");
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, true);
  ASSERT_TRUE(wait_idle());

  EXPECT_THAT(status_types(), ElementsAre("VALIDATION_CRITICAL", "SUCCESS", "SUCCESS"));
  // The tool stages still ran, without progress.
  EXPECT_EQ(stages->count("validate"), 1u);
  for (const auto& c : stages->calls())
    EXPECT_FALSE(c.emit_statuses) << c.stage;
  EXPECT_TRUE(events_of<analytics::BootstrapSuccess>().empty());
  EXPECT_EQ(stored(), true);
}

TEST_F(RunTest, AFailingCriticalNodeEndsTheRunAndARetryRunsFully) {
  serve_tool("tool");
  install_tools();
  stages->set_failing(InitFeature::feature_usersettings);

  ASSERT_TRUE(call("feature_bootstrap_initialise"));
  ASSERT_TRUE(wait_idle());

  auto statuses = f.statuses_sent();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], (Json{{"type", "VALIDATION_CRITICAL"}}));
  EXPECT_EQ(statuses[1]["type"], "VALIDATION_CRITICAL_ERROR");
  EXPECT_EQ(statuses[1]["message"], "some-statuses-failed");
  ASSERT_EQ(statuses[1]["statuses"].size(), 9u);
  EXPECT_EQ(statuses[1]["statuses"]["feature_usersettings"],
            (Json{{"type", "ERROR"}, {"message", "init-error"}, {"details", "node-failed"}}));
  EXPECT_EQ(statuses[1]["statuses"]["feature_ext"]["message"], "init-dependency-blocked");

  auto failures = reports_of("bootstrapper-initialise-error");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0].causes, ElementsAre("one-of-critical-bootstrapper-initialise-failed"));
  ASSERT_TRUE(failures[0].payload);
  EXPECT_EQ((*failures[0].payload)["statuses"], statuses[1]["statuses"]);
  EXPECT_TRUE((*failures[0].payload)["duration_millis"].is_number_integer());
  auto errors = events_of<analytics::BootstrapError>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].stage, "critical");
  EXPECT_EQ(stored(), false);
  EXPECT_EQ(stages->count("validate"), 0u);
  EXPECT_EQ(stages->count("download"), 0u);
  EXPECT_FALSE(has(event_kinds(), K::kDependenciesValidationStart));

  // The retry: the same command runs the whole run again.
  stages->set_failing(std::nullopt);
  f.app->clear_emitted();
  auto again = call("feature_bootstrap_initialise");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, false);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(stages->count("critical"), 2u);
  // The replay of the failure, then the new run.
  auto types = status_types();
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], "VALIDATION_CRITICAL_ERROR");
  EXPECT_EQ(types[1], "VALIDATION_CRITICAL");
  EXPECT_EQ(types.back(), "SUCCESS");
  EXPECT_EQ(stored(), true);
}

TEST_F(RunTest, AFailedDownloadEndsTheRunAsTheDownloadStage) {
  serve_tool("tool", "/missing.zip", "/missing-too.zip");

  ASSERT_TRUE(call("feature_bootstrap_initialise"));
  ASSERT_TRUE(wait_idle());

  auto statuses = f.statuses_sent();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back()["type"], "DEPS_DOWNLOADING_ERROR");
  EXPECT_THAT(statuses.back()["message"].get<std::string>(),
              StartsWith("deps-downloading-error-no-results "));
  EXPECT_EQ(statuses.back()["statuses"], Json::object());
  auto errors = events_of<analytics::BootstrapError>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].stage, "deps_download");
  EXPECT_EQ(stored(), false);
  EXPECT_EQ(stages->count("validate"), 1u);
  EXPECT_THAT(status_types(), Not(Contains("SUCCESS")));
}

TEST_F(RunTest, ACallDuringARunReplaysTheLastStatusAndStartsNoSecondRun) {
  // The archive's answer waits, so the run stays in its download for a while.
  server.serve(
      "/slow.zip",
      {.body = tw::testing::zip_archive({{.name = "bin/tool", .data = testing::kToolScript},
                                         {.name = "LICENSES-ALL.md", .data = "L\n"}}),
       .delay = std::chrono::milliseconds(2500)});
  serve_tool("tool", "/slow.zip", "/slow.zip");

  ASSERT_TRUE(call("feature_bootstrap_initialise"));
  ASSERT_TRUE(tw::testing::wait_until([&] {
    auto last = f.bootstrapper.last_status();
    return last && std::holds_alternative<status::DepsDownloading>(*last) &&
           !server.requests_for("/slow.zip").empty();
  }));
  const Json last_map = f.statuses_sent().back();
  ASSERT_EQ(last_map["type"], "DEPS_DOWNLOADING");

  auto again = call("feature_bootstrap_initialise");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, false);
  // Sent again although it is the very text sent last.
  auto statuses = f.statuses_sent();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses.back(), last_map);
  EXPECT_EQ(statuses[statuses.size() - 2], last_map);

  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(stages->count("critical"), 1u);
  EXPECT_EQ(status_types().back(), "SUCCESS");
}

TEST_F(RunTest, TwoCallsAtOnceStartOneRun) {
  serve_tool("tool");
  install_tools();
  stages->critical_gate.close();
  auto first = call_async("feature_bootstrap_initialise");
  auto second = call_async("feature_bootstrap_initialise");
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  // With no row both answer false.
  EXPECT_EQ(*a, false);
  EXPECT_EQ(*b, false);
  stages->critical_gate.open();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(stages->count("critical"), 1u);
}

TEST_F(RunTest, ATableThatCannotBeCreatedRejectsAndStartsNothing) {
  // A database whose file cannot be opened: a directory stands where it should be.
  auto blocked_path = f.xdg.data() / "blocked.db";
  std::filesystem::create_directories(blocked_path);
  service::kv_store::KvDatabase blocked{
      blocked_path.string(),
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, f.rt.blocking_executor()};
  Bootstrapper refused(f.app, f.downloader, *bootstrap_store_new(blocked, "bootstrapper"),
                       {.stages = stages});
  *registered = refused;
  bootstrap_emit_state(refused, status::Success{}, false);
  f.app->clear_emitted();

  auto answer = call("feature_bootstrap_initialise");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().message(), StartsWith("bootstrapper-store-init-table\n\nCaused by:"));
  EXPECT_TRUE(f.statuses_sent().empty());
  EXPECT_FALSE(refused.is_running());
  EXPECT_EQ(stages->count("critical"), 0u);
  auto failures = reports_of("bootstrapper-initialise-error");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].causes.front(), "bootstrapper-store-init-table");
  EXPECT_EQ(*failures[0].payload, (Json{{"stage", "storage_init"}, {"duration_millis", -1}}));
}

TEST_F(RunTest, AThrowingStageReleasesTheFlagsAndTheNextCallStartsARun) {
  serve_tool("tool");
  install_tools();
  stages->throw_in_next_validations(1);

  ASSERT_TRUE(call("feature_bootstrap_initialise"));
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(f.bootstrapper.started_at());
  ASSERT_TRUE(tw::testing::wait_until([&] { return !reports_of(kRunTaskKey).empty(); }));
  // The downloader's busy flag was never taken by the stage that threw.
  EXPECT_TRUE(f.downloader->try_take_in_progress());
  f.downloader->release_in_progress();
  EXPECT_EQ(stored(), std::nullopt);

  ASSERT_TRUE(call("feature_bootstrap_initialise"));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(stages->count("critical"), 2u);
  EXPECT_EQ(status_types().back(), "SUCCESS");
  EXPECT_EQ(stored(), true);
}

}  // namespace
}  // namespace tw::features::bootstrap
