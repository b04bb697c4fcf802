// The always-on-top choice through the command table: applied to the main window, then stored.
#include "features/usersettings/main_window_always_on_top.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/usersettings/shortcut_test_support.h"

namespace tw::features::usersettings {
namespace main_window_always_on_top_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr char kGet[] = "feature_usersettings_get_main_window_always_on_top_enabled";
constexpr char kSet[] = "feature_usersettings_set_main_window_always_on_top_enabled";

class MainWindowAlwaysOnTopTest : public testing::ShortcutFixture {
 protected:
  std::optional<std::string> row() { return f_.text(kMainWindowAlwaysOnTopEnabledKey); }
  void set_window(bool on) {
    running_->on_main([&] { ASSERT_TRUE(app_->get_window(main_label_)->set_always_on_top(on)); });
  }
};

TEST_F(MainWindowAlwaysOnTopTest, SetAppliesToTheMainWindowThenStores) {
  EXPECT_EQ(call(kGet).value(), false);
  EXPECT_EQ(call(kSet, {{"enabled", true}}).value(), true);
  running_->drain();
  EXPECT_TRUE(main_window().always_on_top);
  EXPECT_EQ(call(kGet).value(), true);
  // The same value again is applied again.
  set_window(false);
  EXPECT_EQ(call(kSet, {{"enabled", true}}).value(), true);
  running_->drain();
  EXPECT_TRUE(main_window().always_on_top);
  EXPECT_EQ(row(), "true");
  EXPECT_EQ(call(kSet, {{"enabled", false}}).value(), false);
  running_->drain();
  EXPECT_FALSE(main_window().always_on_top);
  EXPECT_EQ(row(), "false");
  EXPECT_THAT(reports_.keys(), IsEmpty());

  // No main window: still stored.
  running_->on_main([&] { ASSERT_TRUE(app_->get_window(main_label_)->destroy()); });
  EXPECT_EQ(call(kSet, {{"enabled", true}}).value(), true);
  EXPECT_EQ(row(), "true");
}

TEST_F(MainWindowAlwaysOnTopTest, ARefusedWriteKeepsTheWindowRequest) {
  f_.refuse_writes_of(kMainWindowAlwaysOnTopEnabledKey);
  auto r = call(kSet, {{"enabled", true}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().full_text(), StartsWith("kv-store-set"));
  running_->drain();
  EXPECT_TRUE(main_window().always_on_top);
  EXPECT_EQ(row(), std::nullopt);
  EXPECT_THAT(reports_.keys(), ElementsAre(kMainWindowAlwaysOnTopUpdateErrorKey));
}

TEST_F(MainWindowAlwaysOnTopTest, AfterTheLoopHasEndedNothingIsStored) {
  f_.put(kMainWindowAlwaysOnTopEnabledKey, "false");
  running_.reset();
  auto r = f_.run(feature_usersettings_set_main_window_always_on_top_enabled(true, service_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "window-set-always-on-top-main");
  EXPECT_EQ(row(), "false");
  EXPECT_THAT(reports_.keys(), ElementsAre(kMainWindowAlwaysOnTopUpdateErrorKey));
}

}  // namespace
}  // namespace main_window_always_on_top_test
}  // namespace tw::features::usersettings
