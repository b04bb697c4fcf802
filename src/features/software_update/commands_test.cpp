// The settings page's update commands through the shell's IPC from the settings window, over the
// program's command table, a real encrypted store under a temporary XDG root and the updater
// plug-in built from the application's context; reports are recorded.
#include "features/software_update/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/software_update/handler.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "platform/updater/updater.h"
#include "service/kv_store/test_support.h"
#include "support/minisign_key.h"

namespace tw::features::software_update {
namespace {

namespace shell = platform::shell;
namespace kv = service::kv_store;
using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::StartsWith;

const std::string kEndpoint = "http://127.0.0.1:47801/app-updates/windows-linux/latest.json";

class SoftwareUpdateCommandsTest : public ::testing::Test {
 protected:
  explicit SoftwareUpdateCommandsTest(std::string endpoint = kEndpoint,
                                      std::string key = tw::testing::base64(
                                          tw::testing::MinisignKey::generate().public_key_text())) {
    shell::set_async_runtime(rt_);
    auto context = shell::testing::test_context();
    context.plugins.updater_endpoints = {std::move(endpoint)};
    context.plugins.updater_pubkey = std::move(key);
    shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding_));
    b.plugin(std::make_unique<platform::updater::UpdaterPlugin>(true));
    app_ = *b.build(context);
    binding_->bind(app_);
    store_.emplace(app_, table_);
    handler_ =
        std::make_shared<handler::Handler>(app_, *store_, runtime_state::RuntimeState(), clock_);
    app_->manage(handler_);
    running_.emplace(app_);
    EXPECT_TRUE(app_->create_window({.label = "settings"}));
  }
  ~SoftwareUpdateCommandsTest() override {
    running_.reset();
    app_.reset();
    kv_.run(kv::kv_store_close(kv_.db));
    shell::reset_async_runtime_for_tests();
  }

  Result<Json> call(const std::string& command, Json args = Json::object()) {
    auto f = app_->invoke("settings", command, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
  }
  Json state() {
    auto r = call("feature_software_update_get_state");
    EXPECT_TRUE(r) << r.error().full_text();
    return r ? *r : Json();
  }
  std::map<std::string, std::string> rows() { return kv_.rows(table_); }
  std::optional<std::string> row(const std::string& key) {
    const auto all = rows();
    const auto it = all.find(key);
    return it == all.end() ? std::nullopt : std::optional(it->second);
  }

  kv::testing::KvFixture kv_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  analytics::ScopedRecordingReports reports_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1500);
  std::shared_ptr<commands::AppBinding> binding_ = std::make_shared<commands::AppBinding>();
  std::shared_ptr<shell::App> app_;
  kv::KvTable table_ = *kv::kv_store_table_new(kv_.db, "software_update");
  std::optional<storage::Storage> store_;
  std::shared_ptr<handler::Handler> handler_;
  std::optional<shell::RunningApp> running_;
};

TEST_F(SoftwareUpdateCommandsTest, AFreshInstallReadsTheDefaultsAndCreatesTheTable) {
  const std::string expected =
      R"({"isUpdaterAvailable":true,"currentVersion":"0.1.0","automaticChecksEnabled":true,)"
      R"("checkIntervalSeconds":86400,"lastCheckedAtMillis":null})";
  EXPECT_EQ(state(), Json::parse(expected));
  auto direct = kv_.run(feature_software_update_get_state(handler_));
  ASSERT_TRUE(direct);
  EXPECT_EQ(wire::write_json(*direct), expected);
  EXPECT_TRUE(rows().empty());  // the table exists: reading it works
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(SoftwareUpdateCommandsTest, OnlyTwelveHoursADayOrAWeekAreStored) {
  (void)state();
  struct Row {
    Json seconds;
    std::optional<std::string> error;  // none: answered null
    std::string stored;                // the row afterwards
  };
  const Row rows_[] = {
      {43200, std::nullopt, "43200"},
      {86400, std::nullopt, "86400"},
      {604800, std::nullopt, "604800"},
      {604800, std::nullopt, "604800"},
      {3600, "software-update-invalid-check-interval 3600", "604800"},
      {0, "software-update-invalid-check-interval 0", "604800"},
      {-5, "invalid args `seconds`", "604800"},
      {1.5, "invalid args `seconds`", "604800"},
  };
  for (const Row& r : rows_) {
    SCOPED_TRACE(r.seconds.dump());
    auto answer =
        call("feature_software_update_set_check_interval_seconds", {{"seconds", r.seconds}});
    if (r.error) {
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error().message(), StartsWith(*r.error));
    } else {
      ASSERT_TRUE(answer) << answer.error().full_text();
      EXPECT_EQ(*answer, Json(nullptr));
    }
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"check_interval_seconds", r.stored}}));
  }
  EXPECT_EQ(state().at("checkIntervalSeconds"), 604800);

  ASSERT_TRUE(call("feature_software_update_set_automatic_checks_enabled", {{"enabled", false}}));
  EXPECT_EQ(row("automatic_checks_enabled"), "false");
  EXPECT_EQ(state().at("automaticChecksEnabled"), false);
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(SoftwareUpdateCommandsTest, AnUnreadableRowReadsAsItsDefaultAndIsReportedEachRead) {
  (void)state();
  struct Row {
    std::string key;
    std::string stored;
    std::string member;
    Json read;
    std::string report;
    Json payload;
  };
  const Row rows_[] = {
      {"check_interval_seconds",
       "-5",
       "checkIntervalSeconds",
       86400,
       "software-update-get-check-interval-seconds-error",
       {{"key", "check_interval_seconds"}}},
      {"check_interval_seconds",
       "1.5",
       "checkIntervalSeconds",
       86400,
       "software-update-get-check-interval-seconds-error",
       {{"key", "check_interval_seconds"}}},
      {"check_interval_seconds",
       R"("day")",
       "checkIntervalSeconds",
       86400,
       "software-update-get-check-interval-seconds-error",
       {{"key", "check_interval_seconds"}}},
      {"automatic_checks_enabled",
       R"("yes")",
       "automaticChecksEnabled",
       true,
       "software-update-get-automatic-checks-enabled-error",
       {{"key", "automatic_checks_enabled"}}},
      {"last_checked_at_millis", R"("x")", "lastCheckedAtMillis", nullptr,
       "software-update-get-last-checked-at-error", Json::object()},
      {"last_checked_at_millis", "{bad json", "lastCheckedAtMillis", nullptr,
       "software-update-get-last-checked-at-error", Json::object()},
  };
  for (const Row& r : rows_) {
    SCOPED_TRACE(r.key + " " + r.stored);
    kv_.put_sql(table_, r.key, r.stored);
    reports_.sink().clear();
    for (int read = 1; read <= 2; ++read) {
      EXPECT_EQ(state().at(r.member), r.read);
      const auto reports = reports_.reports();
      ASSERT_EQ(reports.size(), static_cast<std::size_t>(read));
      EXPECT_EQ(reports.back().key, r.report);
      EXPECT_EQ(reports.back().payload, r.payload);
    }
    EXPECT_EQ(row(r.key), r.stored);
    kv_.sql("DELETE FROM " + table_.quoted());
  }
}

TEST_F(SoftwareUpdateCommandsTest, TheCheckTimeIsTheClocksMillisecondsAndItsFailuresOnlyReported) {
  (void)state();
  kv_.run(storage::record_check_time(*store_, clock_));
  EXPECT_EQ(row("last_checked_at_millis"), "1500");
  EXPECT_EQ(state().at("lastCheckedAtMillis"), 1500);
  EXPECT_TRUE(reports_.keys().empty());

  struct Row {
    std::string name;
    std::int64_t clock;
    bool refuse_write;
    std::string cause;
  };
  const Row rows_[] = {
      {"a clock before the epoch", -1, false, "system-time-before-unix-epoch"},
      {"a refused write", 9000, true, "software-update-set-last-checked-at"},
  };
  for (const Row& r : rows_) {
    SCOPED_TRACE(r.name);
    reports_.sink().clear();
    if (r.refuse_write) kv_.refuse_writes(table_, "last_checked_at_millis");
    kv_.run(storage::record_check_time(*store_, std::make_shared<ManualClock>(r.clock)));
    const auto reports = reports_.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].key, "software-update-set-last-checked-error");
    EXPECT_THAT(reports[0].causes, Contains(r.cause));
    EXPECT_EQ(reports[0].payload, std::nullopt);
    EXPECT_EQ(row("last_checked_at_millis"), "1500");
  }
}

TEST_F(SoftwareUpdateCommandsTest, ASetterBeforeTheTableExistsFailsWithItsWriteContext) {
  auto refused = call("feature_software_update_set_automatic_checks_enabled", {{"enabled", true}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              StartsWith("software-update-set-automatic-checks-enabled"));
  refused = call("feature_software_update_set_check_interval_seconds", {{"seconds", 43200}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), StartsWith("software-update-set-check-interval-seconds"));
  EXPECT_EQ(state().at("checkIntervalSeconds"), 86400);
  ASSERT_TRUE(call("feature_software_update_set_check_interval_seconds", {{"seconds", 43200}}));
}

class NoUpdaterTest : public SoftwareUpdateCommandsTest {
 protected:
  NoUpdaterTest() : SoftwareUpdateCommandsTest(kEndpoint, "") {}
};

TEST_F(NoUpdaterTest, WithoutAPackageKeyThereIsNoUpdaterAndTheSettingsAreStillAnswered) {
  (void)state();
  ASSERT_TRUE(call("feature_software_update_set_check_interval_seconds", {{"seconds", 604800}}));
  kv_.put_sql(table_, "last_checked_at_millis", "42");
  EXPECT_EQ(state(), Json::parse(R"({"isUpdaterAvailable":false,"currentVersion":"0.1.0",)"
                                 R"("automaticChecksEnabled":true,"checkIntervalSeconds":604800,)"
                                 R"("lastCheckedAtMillis":42})"));
  EXPECT_TRUE(reports_.keys().empty());
}

}  // namespace
}  // namespace tw::features::software_update
