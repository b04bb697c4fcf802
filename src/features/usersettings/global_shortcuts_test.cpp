// The three shortcut commands through the command table, over the headless shell's plug-in and a
// real store.
#include "features/usersettings/global_shortcuts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/usersettings/shortcut_test_support.h"

namespace tw::features::usersettings {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

struct Commands {
  GlobalShortcut which;
  const char* get;
  const char* set;
};
const Commands kCommands[] = {
    {GlobalShortcut::kShowMainWindow, "feature_usersettings_get_show_main_window_shortcut",
     "feature_usersettings_set_show_main_window_shortcut"},
    {GlobalShortcut::kShowPopover, "feature_usersettings_get_show_popover_shortcut",
     "feature_usersettings_set_show_popover_shortcut"},
    {GlobalShortcut::kToggleMainWindowAlwaysOnTop,
     "feature_usersettings_get_toggle_main_window_always_on_top_shortcut",
     "feature_usersettings_set_toggle_main_window_always_on_top_shortcut"},
};

class GlobalShortcutsTest : public testing::ShortcutFixture {
 protected:
  Result<nlohmann::json> set(const Commands& c, nlohmann::json shortcut) {
    return call(c.set, {{"shortcut", std::move(shortcut)}});
  }
  std::optional<std::string> row(const Commands& c) {
    return f_.text(global_shortcut_texts(c.which).row);
  }
  std::optional<RegisteredShortcut> remembered(const Commands& c) {
    return runtime_state_get_shortcut(*global_shortcut_slot(*app_, c.which));
  }
  // The rejection text of a command that must fail.
  static std::string rejection(const Result<nlohmann::json>& r) {
    EXPECT_FALSE(r);
    return r ? std::string() : r.error().full_text();
  }
};

TEST_F(GlobalShortcutsTest, SetStoresTheCanonicalTextAndMovesTheRegistration) {
  for (const auto& c : kCommands) {
    SCOPED_TRACE(c.set);
    const auto& texts = global_shortcut_texts(c.which);
    EXPECT_EQ(call(c.get).value(), nullptr);
    // No shortcut, also with none registered.
    for (const nlohmann::json& none :
         {nlohmann::json(nullptr), nlohmann::json(""), nlohmann::json("   ")}) {
      EXPECT_EQ(set(c, none).value(), nullptr);
      EXPECT_EQ(row(c), "null");
    }
    EXPECT_EQ(set(c, "Control+Shift+K").value(), "shift+control+KeyK");
    EXPECT_EQ(row(c), "\"shift+control+KeyK\"");
    EXPECT_EQ(call(c.get).value(), "shift+control+KeyK");
    EXPECT_THAT(plugin_->registered(), ElementsAre("shift+control+KeyK"));
    EXPECT_EQ(remembered(c)->id, id("ctrl+shift+k"));

    // Another spelling of the same combination: neither registered nor released (either would
    // be refused now), and written again.
    plugin_->set_held_elsewhere_for_tests("ctrl+shift+k", true);
    plugin_->set_release_refused_for_tests("ctrl+shift+k", true);
    f_.put(texts.row, "\"stale\"");
    EXPECT_EQ(set(c, " ctrl+shift+k\u00a0").value(), "shift+control+KeyK");
    EXPECT_EQ(row(c), "\"shift+control+KeyK\"");
    plugin_->set_held_elsewhere_for_tests("ctrl+shift+k", false);
    plugin_->set_release_refused_for_tests("ctrl+shift+k", false);

    // A text that does not parse changes nothing.
    const auto bad = rejection(set(c, "Control++K"));
    EXPECT_EQ(bad, std::string(texts.parse) +
                       "\n\nCaused by:\n    Unexpected empty token while parsing hotkey: "
                       "\"Control++K\"");
    EXPECT_THAT(reports_.keys(), ElementsAre(texts.update_error));
    EXPECT_THAT(plugin_->registered(), ElementsAre("shift+control+KeyK"));
    EXPECT_EQ(row(c), "\"shift+control+KeyK\"");

    // Cleared: released, stored as null.
    EXPECT_EQ(set(c, nullptr).value(), nullptr);
    EXPECT_EQ(row(c), "null");
    EXPECT_THAT(plugin_->registered(), IsEmpty());
    EXPECT_FALSE(remembered(c));
    reports_.sink().clear();
  }
}

TEST_F(GlobalShortcutsTest, RefusedRegistrationsAndReleasesLeaveAConsistentState) {
  const auto& c = kCommands[1];
  const auto& texts = global_shortcut_texts(c.which);
  ASSERT_TRUE(set(c, "Control+K"));

  // Held by another program: nothing changes.
  plugin_->set_held_elsewhere_for_tests("Alt+X", true);
  EXPECT_EQ(
      rejection(set(c, "Alt+X")),
      std::string(texts.register_key) + "\n\nCaused by:\n    Unable to register hotkey: alt+KeyX");
  EXPECT_EQ(remembered(c)->text, "control+KeyK");
  EXPECT_EQ(row(c), "\"control+KeyK\"");
  EXPECT_THAT(reports_.keys(), ElementsAre(texts.update_error));
  plugin_->set_held_elsewhere_for_tests("Alt+X", false);

  // The old one's release refused: the new one is released again, the old one stays.
  plugin_->set_release_refused_for_tests("Control+K", true);
  EXPECT_EQ(rejection(set(c, "Alt+Y")),
            std::string(kUnregisterOldErrorPrefix) + std::string(texts.unregister_key) +
                "\n\nCaused by:\n    Failed to unregister hotkey: control+KeyK");
  EXPECT_THAT(plugin_->registered(), ElementsAre("control+KeyK"));
  EXPECT_EQ(remembered(c)->text, "control+KeyK");
  EXPECT_EQ(row(c), "\"control+KeyK\"");
  // And the roll-back refused too.
  plugin_->set_release_refused_for_tests("Alt+Y", true);
  const auto both = rejection(set(c, "Alt+Y"));
  EXPECT_THAT(both, StartsWith(kUnregisterOldErrorPrefix));
  EXPECT_THAT(both,
              HasSubstr(std::string(kRollbackErrorSeparator) + std::string(texts.unregister_key) +
                        "\n\nCaused by:\n    Failed to unregister hotkey: alt+KeyY"));
  EXPECT_EQ(remembered(c)->text, "control+KeyK");
  EXPECT_EQ(row(c), "\"control+KeyK\"");
  EXPECT_EQ(reports_.keys().size(), 3u);
  plugin_->unregister_all();
  plugin_->set_release_refused_for_tests("Control+K", false);
  plugin_->set_release_refused_for_tests("Alt+Y", false);
  ASSERT_TRUE(plugin_->register_shortcut("Control+K"));

  // A refused write: the new one is registered and remembered, the old text stays stored.
  f_.refuse_writes_of(texts.row);
  EXPECT_THAT(rejection(set(c, "Alt+Z")), StartsWith("kv-store-set"));
  EXPECT_THAT(plugin_->registered(), ElementsAre("alt+KeyZ"));
  EXPECT_EQ(remembered(c)->text, "alt+KeyZ");
  EXPECT_EQ(row(c), "\"control+KeyK\"");

  // One combination for two actions.
  EXPECT_EQ(rejection(set(kCommands[0], "alt+z")),
            "show-main-window-shortcut-register\n\nCaused by:\n    HotKey already registered: "
            "alt+KeyZ");
}

}  // namespace
}  // namespace tw::features::usersettings
