// Keep-awake and launch at login through the command table: over the real media-file handler, the
// recording power form and real files under a temporary configuration folder.
#include "features/usersettings/system_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/ext/engine/job_table.h"
#include "features/mf/handler_test_support.h"
#include "features/usersettings/prevent_app_sleep.h"

namespace tw::features::usersettings {
namespace {

namespace fs = std::filesystem;
namespace power = platform::power;
using mf::testing::HandlerFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using K = power::PowerCallKind;

class SystemSettingsTest : public ::testing::Test {
 protected:
  SystemSettingsTest() {
    binding_->bind(h_.f_.app);
    EXPECT_TRUE(h_.run(storage::user_settings_store_init_table(store_)));
    service_ =
        std::make_shared<service::Service>(h_.f_.app, store_, service::ShortcutStates{}, power_);
    h_.f_.app->manage(service_);
  }
  Result<nlohmann::json> call(const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
    auto f = h_.f_.app->invoke("main", command, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  Result<nlohmann::json> set_sleep(bool on) {
    return call("feature_usersettings_set_prevent_app_sleep_enabled", {{"enabled", on}});
  }
  std::optional<std::string> row() {
    auto r = h_.run(tw::service::kv_store::kv_store_get_text(
        store_.table(), std::string(kPreventAppSleepEnabledKey)));
    return r ? *r : std::optional<std::string>("unreadable");
  }
  void running_job() {
    h_.insert(mf::testing::file("file_1", "/in/a.mp4"));
    ext::engine::engine_jobs_insert(h_.handler_->engine_state, "file_1",
                                    ext::engine::JobRunning{"file_1", "/in/a.mp4", {}, {}});
  }
  std::vector<K> kinds() {
    std::vector<K> found;
    for (const auto& c : power_->calls())
      found.push_back(c.kind);
    return found;
  }

  std::shared_ptr<::tw::commands::AppBinding> binding_ =
      std::make_shared<::tw::commands::AppBinding>();
  HandlerFixture h_{
      {},
      ::tw::commands::make_command_dispatcher(::tw::commands::build_command_registry(), binding_)};
  storage::Storage store_ =
      *storage::user_settings_store_new(h_.f_.db, "user_settings", h_.f_.manifest);
  std::shared_ptr<power::RecordingPowerRequests> power_ =
      std::make_shared<power::RecordingPowerRequests>();
  std::shared_ptr<service::Service> service_;
  analytics::ScopedRecordingReports reports_;
};

TEST_F(SystemSettingsTest, KeepAwakeFollowsTheSwitchAndTheFilesBeforeTheCommandAnswers) {
  EXPECT_EQ(call("feature_usersettings_get_prevent_app_sleep_enabled").value(), false);
  // Nothing is processed: nothing held.
  EXPECT_EQ(set_sleep(true).value(), true);
  EXPECT_THAT(kinds(), IsEmpty());
  EXPECT_EQ(row(), "true");
  EXPECT_EQ(call("feature_usersettings_get_prevent_app_sleep_enabled").value(), true);

  // A job runs: the request is there when the command answers, and the same value again keeps it.
  running_job();
  EXPECT_EQ(set_sleep(true).value(), true);
  EXPECT_THAT(kinds(), ElementsAre(K::kCreate, K::kSet));
  EXPECT_EQ(set_sleep(true).value(), true);
  EXPECT_THAT(kinds(), ElementsAre(K::kCreate, K::kSet));
  EXPECT_TRUE(service_->prevent_app_sleep().holds_request());

  // Off while held: cleared, then closed.
  EXPECT_EQ(set_sleep(false).value(), false);
  EXPECT_THAT(kinds(), ElementsAre(K::kCreate, K::kSet, K::kClear, K::kClose));
  EXPECT_FALSE(service_->prevent_app_sleep().holds_request());
  EXPECT_EQ(row(), "false");
  EXPECT_THAT(reports_.keys(), IsEmpty());
}

TEST_F(SystemSettingsTest, AFailedApplyOrWriteIsReportedAndRejects) {
  running_job();
  // A refused create: nothing held, nothing stored.
  power_->fail_next(K::kCreate, "no power manager");
  auto refused = set_sleep(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), std::string(prevent_app_sleep::kCreatePowerRequestKey) +
                                           "\n\nCaused by:\n    no power manager");
  EXPECT_EQ(row(), std::nullopt);
  EXPECT_THAT(reports_.keys(), ElementsAre(kPreventAppSleepUpdateErrorKey));

  // A refused clear: still held, the row keeps true.
  ASSERT_TRUE(set_sleep(true));
  power_->fail_next(K::kClear, "busy");
  auto kept = set_sleep(false);
  ASSERT_FALSE(kept);
  EXPECT_THAT(kept.error().message(), StartsWith(prevent_app_sleep::kClearSystemRequiredKey));
  EXPECT_TRUE(service_->prevent_app_sleep().holds_request());
  EXPECT_EQ(row(), "true");

  // A refused write after a good apply: the request as applied, the old row.
  auto pool = h_.run(tw::service::kv_store::kv_store_pool_init(h_.f_.db));
  ASSERT_TRUE(pool);
  ASSERT_TRUE(h_.run((*pool)->execute(
      tw::service::sql::Query("CREATE TRIGGER refuse BEFORE UPDATE ON " + store_.table().quoted() +
                              " BEGIN SELECT RAISE(ABORT, 'write refused'); END"))));
  auto unwritten = set_sleep(false);
  ASSERT_FALSE(unwritten);
  EXPECT_THAT(unwritten.error().message(), StartsWith("kv-store-set"));
  EXPECT_FALSE(service_->prevent_app_sleep().holds_request());
  EXPECT_EQ(row(), "true");
  EXPECT_THAT(reports_.keys(),
              ElementsAre(kPreventAppSleepUpdateErrorKey, kPreventAppSleepUpdateErrorKey,
                          kPreventAppSleepUpdateErrorKey));
}

TEST_F(SystemSettingsTest, LaunchAtLoginIsTheAutostartEntryReadBack) {
  const auto place = launch_on_login_place(*h_.f_.app);
  const auto entry = *platform::autostart::launch_on_login_entry_path(place);
  EXPECT_EQ(entry.filename(), h_.f_.app->context().identity.identifier + ".desktop");
  EXPECT_EQ(call("feature_usersettings_get_launch_on_login_enabled").value(), false);
  EXPECT_EQ(call("feature_usersettings_set_launch_on_login_enabled", {{"enabled", false}}).value(),
            false);
  EXPECT_EQ(call("feature_usersettings_set_launch_on_login_enabled", {{"enabled", true}}).value(),
            true);
  EXPECT_EQ(call("feature_usersettings_get_launch_on_login_enabled").value(), true);
  EXPECT_THAT(reports_.keys(), IsEmpty());

  std::ofstream(entry, std::ios::binary) << "[Desktop Entry]\nName=\xc3\x28\n";
  auto undecodable = call("feature_usersettings_get_launch_on_login_enabled");
  ASSERT_FALSE(undecodable);
  EXPECT_THAT(undecodable.error().message(), StartsWith(platform::autostart::kStringDecodeKey));
  EXPECT_THAT(reports_.keys(), ElementsAre(kLaunchOnLoginGetErrorKey));

  fs::remove(entry);
  fs::create_directories(entry / "inside");
  auto blocked = call("feature_usersettings_set_launch_on_login_enabled", {{"enabled", true}});
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message(), StartsWith(platform::autostart::kSetRunKey));
  EXPECT_THAT(reports_.keys(),
              ElementsAre(kLaunchOnLoginGetErrorKey, kLaunchOnLoginUpdateErrorKey));
}

}  // namespace
}  // namespace tw::features::usersettings
