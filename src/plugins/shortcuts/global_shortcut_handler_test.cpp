// The shortcut handler behind the plug-in: presses set through the commands, triggered as the
// desktop would.
#include "plugins/shortcuts/global_shortcut_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/popover/recording_manager.h"
#include "features/usersettings/main_window_always_on_top.h"
#include "features/usersettings/shortcut_test_support.h"
#include "support/wait_until.h"

namespace tw::plugins::shortcuts {
namespace {

using features::popover::PopoverShowReason;
using features::popover::PopoverVisibilityAction;
using features::popover::testing::ManagerCall;
using features::popover::testing::RecordingManager;
using features::popover::testing::UpdateAtCursor;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tw::testing::wait_until;

// The stored setting that tells the tests when a detached toggle has written its value.
constexpr char kAlwaysOnTopRow[] = "main_window_always_on_top_enabled";

class GlobalShortcutHandlerTest : public features::usersettings::testing::ShortcutFixture {
 protected:
  // Sets three different combinations through the commands, so that each press below can match
  // just one runtime state.
  GlobalShortcutHandlerTest() : ShortcutFixture(&global_shortcut_handler) {
    EXPECT_TRUE(call("feature_usersettings_set_show_main_window_shortcut",
                     {{"shortcut", "Control+Shift+M"}}));
    EXPECT_TRUE(
        call("feature_usersettings_set_show_popover_shortcut", {{"shortcut", "Control+Shift+P"}}));
    EXPECT_TRUE(call("feature_usersettings_set_toggle_main_window_always_on_top_shortcut",
                     {{"shortcut", "Control+Shift+T"}}));
  }
  // Called by a test that needs the pop-over manager; without this call the handler finds none and
  // takes its reporting branch.
  void with_manager() { app_->manage(std::shared_ptr<features::popover::Manager>(manager_)); }
  std::optional<std::string> row() { return f_.text(kAlwaysOnTopRow); }

  std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
};

// Each press is checked for its own effect and for leaving the others alone. The release after the
// first press must add nothing.
TEST_F(GlobalShortcutHandlerTest, EachCombinationRunsItsActionOnPressOnly) {
  with_manager();
  press("ctrl+shift+m");
  release("ctrl+shift+m");
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(main_window().focused);
  EXPECT_THAT(manager_->calls(), IsEmpty());

  // Two presses must give two identical toggle calls: the handler keeps no visibility of its own
  // and leaves the choice between show and hide to the manager.
  press("ctrl+shift+p");
  press("ctrl+shift+p");
  const UpdateAtCursor toggle{PopoverVisibilityAction::Toggle, PopoverShowReason::User};
  EXPECT_THAT(manager_->calls(), ElementsAre(ManagerCall(toggle), ManagerCall(toggle)));

  // The toggle flips the stored value and tells no web view.
  press("ctrl+shift+t");
  // The toggle runs detached, so the press returns before the row changes. The row alone does not
  // prove that the window has followed, hence the drain before the window is read.
  ASSERT_TRUE(wait_until([&] { return row() == "true"; }));
  running_->drain();
  EXPECT_TRUE(main_window().always_on_top);
  press("ctrl+shift+t");
  ASSERT_TRUE(wait_until([&] { return row() == "false"; }));
  running_->drain();
  EXPECT_FALSE(main_window().always_on_top);
  EXPECT_THAT(reports_.keys(), IsEmpty());

  // A cleared combination reaches nobody.
  ASSERT_TRUE(call("feature_usersettings_set_show_popover_shortcut", {{"shortcut", nullptr}}));
  // Registering straight with the plug-in bypasses the settings, so the press arrives with an id
  // that no runtime state holds. The call count therefore stays at the 2 from before.
  ASSERT_TRUE(plugin_->register_shortcut("ctrl+shift+p"));  // still delivered by the plug-in
  press("ctrl+shift+p");
  EXPECT_EQ(manager_->calls().size(), 2u);
}

TEST_F(GlobalShortcutHandlerTest, MissingServicesAreReportedAndTheOtherChecksStillRun) {
  // No pop-over manager: one report, and the always-on-top combination still works.
  press("ctrl+shift+p");
  press("ctrl+shift+t");
  ASSERT_TRUE(wait_until([&] { return row() == "true"; }));
  // Exactly one key also shows that the always-on-top toggle, which ran after the failed pop-over
  // press, reported nothing.
  EXPECT_THAT(reports_.keys(), ElementsAre(kPopoverToggleErrorKey));
  EXPECT_EQ(reports_.reports().front().causes.back(), kPopoverManagerMissingKey);
}

// The refused write is reported first by the toggle under its own key, then by the handler, which
// gets the same failure back as the result. The wait is for both reports, since they come from the
// detached task.
TEST_F(GlobalShortcutHandlerTest, AFailedToggleIsReportedTwice) {
  f_.refuse_writes_of(kAlwaysOnTopRow);
  press("ctrl+shift+t");
  ASSERT_TRUE(wait_until([&] { return reports_.keys().size() == 2; }));
  EXPECT_THAT(reports_.keys(),
              ElementsAre(features::usersettings::kMainWindowAlwaysOnTopToggleErrorKey,
                          kAlwaysOnTopToggleErrorKey));
}

// Runs the handler with no settings service managed, while the shortcut's runtime state still
// exists and can match.
class HandlerWithoutServiceTest : public features::usersettings::testing::ShortcutFixture {
 protected:
  HandlerWithoutServiceTest() : ShortcutFixture(&global_shortcut_handler, false) {}
};

TEST_F(HandlerWithoutServiceTest, NoSettingsServiceIsOneReport) {
  namespace us = features::usersettings;
  // The combination is put into the shortcut's slot directly here, not through a settings command
  // as in the other fixture. Without a filled slot the press would match nothing and the missing
  // service would never be looked up.
  auto parsed = us::parse_global_shortcut("Control+Shift+T", "parse").value();
  ASSERT_TRUE(us::update_global_shortcut(
      *app_, *us::global_shortcut_slot(*app_, us::GlobalShortcut::kToggleMainWindowAlwaysOnTop),
      parsed, "register", "unregister"));
  press("ctrl+shift+t");
  // The lookup of the service happens inside the spawned coroutine, so even this early failure has
  // to be waited for.
  ASSERT_TRUE(wait_until([&] { return !reports_.keys().empty(); }));
  EXPECT_THAT(reports_.keys(), ElementsAre(kAlwaysOnTopToggleErrorKey));
  EXPECT_EQ(reports_.reports().front().causes.back(), kAlwaysOnTopServiceMissingKey);
}

}  // namespace
}  // namespace tw::plugins::shortcuts
