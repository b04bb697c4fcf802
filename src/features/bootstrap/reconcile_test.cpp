#include "features/bootstrap/reconcile.h"

#include "features/bootstrap/run_test_support.h"
#include "features/remote_config_manifest/reconcile.h"
#include "service/kv_store/kv_database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

namespace tw::features::bootstrap {
namespace reconcile_test {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;
using zodovud::config_change::ConfigChange;

class ReconcileTest : public ::testing::Test, public testing::RunFixture {
 protected:
  ReconcileTest() {
    // Subscribed after the watcher, so that a notice it has received has been offered to the
    // watcher already.
    auto [tx, rx] = make_unbounded_channel<ConfigChange>();
    probe_tx_ = std::move(tx);
    probe_ = std::move(rx);
  }
  void start_watcher() {
    bootstrap_start_manifest_change_watcher(f.bootstrapper, mediator);
    zodovud::config_change::config_change_mediator_subscribe(mediator, probe_tx_);
    probe_tx_ = {};
  }
  // Notifies and waits until the probe, subscribed after the watcher, has the notice; the
  // notices the probe received before it.
  std::vector<ConfigChange> notify(ConfigChange change) {
    zodovud::config_change::config_change_mediator_notify(mediator, change);
    std::vector<ConfigChange> before;
    for (;;) {
      auto got = probe_.receive_for(std::chrono::seconds(10));
      if (!got.value) throw std::runtime_error("the notice did not arrive");
      if (*got.value == change) return before;
      before.push_back(*got.value);
    }
  }
  // The reconciles started so far: each begins with its silent validation before a download.
  std::size_t reconciles() const {
    std::size_t n = 0;
    for (const auto& c : stages->calls())
      if (c.stage == "validate" && c.reconciling && !c.is_after_download) ++n;
    return n;
  }
  // Waits for `n` reconciles to have started and for the bootstrapper to be idle again.
  bool settle(std::size_t n) {
    return tw::testing::wait_until([&] { return reconciles() >= n; }) && wait_idle();
  }
  // No reconcile beyond the first `started` follows within a short while.
  bool no_reconcile_starts(std::size_t started = 0) {
    return !tw::testing::wait_until([&] { return reconciles() > started; },
                                    std::chrono::milliseconds(300));
  }
  void refuse_writes_of(const std::string& table) {
    auto pool = f.run(service::kv_store::kv_store_pool_init(f.db));
    ASSERT_TRUE(pool) << pool.error().full_text();
    for (const char* when : {"INSERT", "UPDATE"}) {
      auto r = f.run((*pool)->execute(service::sql::Query(
          std::string("CREATE TRIGGER refuse_") + when + " BEFORE " + when + " ON " + table +
          " BEGIN SELECT RAISE(ABORT, 'write refused'); END")));
      ASSERT_TRUE(r) << r.error().full_text();
    }
  }

  boost::asio::thread_pool notice_pool_{1};
  zodovud::config_change::Mediator mediator{notice_pool_.get_executor()};

 private:
  Sender<ConfigChange> probe_tx_;
  Receiver<ConfigChange> probe_;
};

TEST_F(ReconcileTest, ANoticeDuringARunStartsOneReconcileRightAfterTheFinisher) {
  serve_tool("tool");
  install_tools();
  start_watcher();
  stages->critical_gate.close();
  ASSERT_TRUE(call("feature_bootstrap_initialise"));
  ASSERT_TRUE(tw::testing::wait_until([&] { return stages->count("critical") == 1; }));
  EXPECT_THAT(notify(ConfigChange::DependenciesChanged), ::testing::IsEmpty());
  ASSERT_TRUE(tw::testing::wait_until([&] { return f.bootstrapper.reconcile_requested().load(); }));
  EXPECT_EQ(reconciles(), 0u);

  stages->critical_gate.open();
  ASSERT_TRUE(settle(1));
  auto calls = stages->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].stage, "validate");
  EXPECT_TRUE(calls[1].running);
  // The reconcile's validation found the run finished: its SUCCESS was sent before it.
  EXPECT_FALSE(calls[2].running);
  EXPECT_TRUE(calls[2].reconciling);
  EXPECT_FALSE(calls[2].emit_statuses);
  EXPECT_EQ(status_types().back(), "SUCCESS");
  EXPECT_FALSE(f.bootstrapper.reconcile_requested());
  EXPECT_TRUE(no_reconcile_starts(1));
}

TEST_F(ReconcileTest, RequestsDuringAReconcileCollapseIntoOneMore) {
  serve_tool("tool");
  install_tools();
  stages->validate_gate.close();
  bootstrap_request_reconcile(f.bootstrapper);
  ASSERT_TRUE(tw::testing::wait_until([&] { return reconciles() == 1; }));
  for (int i = 0; i < 3; ++i)
    bootstrap_request_reconcile(f.bootstrapper);
  EXPECT_TRUE(f.bootstrapper.reconcile_requested());
  stages->validate_gate.open();
  ASSERT_TRUE(settle(2));
  EXPECT_TRUE(no_reconcile_starts(2));
  EXPECT_FALSE(f.bootstrapper.reconcile_requested());
}

TEST_F(ReconcileTest, OnlyTheToolsChangedNoticeAsksForAReconcile) {
  serve_tool("tool");
  install_tools();
  start_watcher();
  for (auto other : {ConfigChange::RemoteConfigManifestInitialised,
                     ConfigChange::PredefinedPresetsChanged, ConfigChange::MediaTypesMappingChanged,
                     ConfigChange::TranslationsUpdated, ConfigChange::LocaleChanged})
    EXPECT_THAT(notify(other), ::testing::IsEmpty());
  EXPECT_TRUE(no_reconcile_starts());
  // One reconcile in all: any earlier notice that had started one would make this a second.
  EXPECT_THAT(notify(ConfigChange::DependenciesChanged), ::testing::IsEmpty());
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(reconciles(), 1u);
}

TEST_F(ReconcileTest, ARefreshStartsAReconcileOnlyWhenThisPlatformsListChanged) {
  serve_tool("tool");
  install_tools();
  start_watcher();
  tw::testing::SigningKey key = tw::testing::SigningKey::generate();
  const auto config = testing::manifest_source_config(server, key);
  auto store = *remote_config_manifest::storage::remote_config_manifest_store_new(
      f.db, "remote_config_manifest", mediator, f.http);
  auto refresh_with = [&](const std::string& tools, const std::string& etag) {
    testing::publish_manifest(server, key, tools, etag);
    f.run(remote_config_manifest::remote_config_manifest_refresh_and_reconcile(store, config));
    // The refresh's notices, up to a marker sent after them.
    return notify(ConfigChange::LocaleChanged);
  };
  const std::string same = deps::testing::platform_tools(tool_json5("tool"));
  EXPECT_THAT(refresh_with(same, "\"s1\""), ::testing::IsEmpty());
  EXPECT_TRUE(no_reconcile_starts());
  EXPECT_THAT(refresh_with(R"({"windows-x64": {executables: []}})", "\"s2\""),
              ::testing::IsEmpty());
  EXPECT_TRUE(no_reconcile_starts());
  // A list again after none counts as changed.
  EXPECT_THAT(refresh_with(same, "\"s3\""), ElementsAre(ConfigChange::DependenciesChanged));
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(reconciles(), 1u);
}

TEST_F(ReconcileTest, AReconcileOfValidToolsDownloadsNothingStoresTrueAndEmitsNothing) {
  serve_tool("tool");
  install_tools();
  set_stored(false);
  server.clear_requests();
  bootstrap_request_reconcile(f.bootstrapper);
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(stored(), true);
  EXPECT_TRUE(f.statuses_sent().empty());
  EXPECT_EQ(stages->count("download"), 0u);
  EXPECT_TRUE(events_of<analytics::BootstrapSuccess>().empty());
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(ReconcileTest, AReconcileWhoseDownloadFailsStoresFalseAndReportsItsSubstage) {
  serve_tool("tool", "/missing.zip", "/missing-too.zip");
  set_stored(true);
  bootstrap_request_reconcile(f.bootstrapper);
  ASSERT_TRUE(settle(1));
  EXPECT_THAT(status_types(), ElementsAre("DEPS_DOWNLOADING_ERROR"));
  EXPECT_EQ(stored(), false);
  auto failures = reports_of("bootstrapper-initialise-error");
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.back().causes,
            std::vector<std::string>{
                "deps-reconcile-after-manifest-refresh-failed substage=deps_download"});
  EXPECT_EQ(*failures.back().payload, (Json{{"stage", "deps_reconcile_after_manifest_refresh"},
                                            {"substage", "deps_download"},
                                            {"duration_millis", -1}}));
  EXPECT_TRUE(events_of<analytics::BootstrapError>().empty());
  EXPECT_FALSE(f.bootstrapper.started_at());
}

TEST_F(ReconcileTest, ARefusedWriteOfTheResultIsReportedWithTheValue) {
  serve_tool("tool");
  install_tools();
  set_stored(false);
  refuse_writes_of("bootstrapper");
  bootstrap_request_reconcile(f.bootstrapper);
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(stored(), false);
  auto failures = reports_of("bootstrapper-initialise-error");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].causes.front(), "bootstrapper-store-set-cached-validation-success");
  EXPECT_EQ(
      *failures[0].payload,
      (Json{{"stage", "cache_validation_success"}, {"success", true}, {"duration_millis", -1}}));
}

TEST_F(ReconcileTest, TheWatcherEndsQuietlyWhenItsChannelCloses) {
  auto [tx, rx] = make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
  ASSERT_TRUE(tx.try_send(ConfigChange::LocaleChanged) == SendStatus::kOk);
  tx = {};
  f.run(bootstrap_manifest_change_watcher(f.bootstrapper.weak(), std::move(rx)));
  EXPECT_EQ(reconciles(), 0u);
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(ReconcileTest, TheWatcherOfABootstrapperThatIsGoneEndsAtItsNextNoticeWithoutAReconcile) {
  std::optional<Bootstrapper> own(std::in_place, f.bootstrapper.app(), f.bootstrapper.downloader(),
                                  f.bootstrapper.store());
  auto weak = own->weak();
  own.reset();
  auto [tx, rx] = make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
  ASSERT_TRUE(tx.try_send(ConfigChange::DependenciesChanged) == SendStatus::kOk);
  // The sender stays open: only the missing bootstrapper can end the watcher here.
  f.run(bootstrap_manifest_change_watcher(weak, std::move(rx)));
  EXPECT_FALSE(weak.lock().has_value());
  EXPECT_EQ(reconciles(), 0u);
}

}  // namespace
}  // namespace reconcile_test
}  // namespace tw::features::bootstrap
