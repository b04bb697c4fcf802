// The pop-over auto-show setting through the program's command table, over a real store and the
// recording pop-over manager: which switch each change makes, the write-back after a failed
// switch with its report, and the refused writes.
#include "features/usersettings/popover_auto_show_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/analytics/report.h"
#include "features/popover/recording_manager.h"
#include "features/usersettings/command_test_support.h"

namespace tw::features::usersettings {
namespace {

using Json = nlohmann::json;
using popover::testing::Activate;
using popover::testing::Deactivate;
using popover::testing::ManagerCall;
using ::testing::StartsWith;
using Calls = std::vector<ManagerCall>;

constexpr char kKey[] = "enable_popover_auto_show";
constexpr char kSet[] = "feature_usersettings_set_popover_auto_show_enabled";

class PopoverAutoShowSettingsTest : public testing::SettingsCommandsFixture {
 protected:
  PopoverAutoShowSettingsTest() { app_->manage<popover::Manager>(manager_); }

  Result<Json> set(bool enabled) { return call(kSet, {{"enabled", enabled}}); }

  std::shared_ptr<popover::testing::RecordingManager> manager_ =
      std::make_shared<popover::testing::RecordingManager>();
  analytics::ScopedRecordingReports reports_;
};

TEST_F(PopoverAutoShowSettingsTest, EachChangeSwitchesTheManagerOnceAndTheStoredValueNothing) {
  EXPECT_EQ(call("feature_usersettings_get_popover_auto_show_enabled").value(), true);
  const std::pair<bool, Calls> steps[] = {
      {true, {}},  // the default already: nothing written, nothing switched
      {false, {Deactivate{}}},
      {false, {Deactivate{}}},
      {true, {Deactivate{}, Activate{}}},
  };
  for (const auto& [enabled, calls] : steps) {
    auto r = set(enabled);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, enabled);
    EXPECT_EQ(manager_->calls(), calls) << enabled;
    EXPECT_EQ(call("feature_usersettings_get_popover_auto_show_enabled").value(), enabled);
  }
  f_.put(kKey, "1");
  EXPECT_EQ(call("feature_usersettings_get_popover_auto_show_enabled").value(), true);
  EXPECT_TRUE(reports_.keys().empty());
}

TEST_F(PopoverAutoShowSettingsTest, AFailedSwitchPutsThePreviousValueBackAndIsReportedOnce) {
  const std::string joined = "windows-popover-manager deactivate-errors: step failed";
  manager_->fail_deactivation(joined);
  auto r = set(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), joined);
  EXPECT_EQ(f_.text(kKey), "true");
  EXPECT_EQ(reports_.keys(), std::vector<std::string>{"popover-auto-show-update-error"});
  EXPECT_EQ(reports_.reports().front().causes, std::vector<std::string>{joined});
  // The manager that could not stop is asked again by the next change.
  manager_->fail_deactivation(std::nullopt);
  ASSERT_TRUE(set(false));
  EXPECT_EQ(manager_->calls(), (Calls{Deactivate{}, Deactivate{}}));

  manager_->fail_activation("windows-popover-manager activate-error activate-dragndrop-manager");
  r = set(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(f_.text(kKey), "false");
  EXPECT_EQ(reports_.keys().size(), 2u);
}

TEST_F(PopoverAutoShowSettingsTest, RefusedWritesAnswerTheStoresFailureAndAreNotReported) {
  f_.put(kKey, "false");
  f_.refuse_writes_of(kKey, "false");
  // A failed switch whose write-back is refused: the write-back's failure, the new value kept.
  manager_->fail_activation("activation failed");
  auto r = set(true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("kv-store-set\n\nCaused by:\n"));
  EXPECT_EQ(manager_->calls(), Calls{Activate{}});
  EXPECT_EQ(f_.text(kKey), "true");
  // The first write refused: nothing is switched.
  r = set(false);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("kv-store-set\n\nCaused by:\n"));
  EXPECT_EQ(manager_->calls(), Calls{Activate{}});
  EXPECT_EQ(f_.text(kKey), "true");
  EXPECT_TRUE(reports_.keys().empty());
}

}  // namespace
}  // namespace tw::features::usersettings
