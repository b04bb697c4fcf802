// The media-clipboard commands through the program's command table, over a real user-settings
// store, the headless clipboard with another program on it and the recording hand-over: the two
// switches, and the paste with what it hands over and reports.
#include "features/mediaclipboard/commands.h"

#include <gtest/gtest.h>

#include "features/analytics/report.h"
#include "features/frontend_events/rust_error_event.h"
#include "features/mediaclipboard/test_support.h"
#include "features/usersettings/command_test_support.h"

namespace mediaclipboard_commands_test {
namespace {

using namespace tw::features;
using namespace tw::features::mediaclipboard;
using Json = nlohmann::json;
using Paths = std::vector<std::string>;

// The commands find their `Handler` through the application, so the fixture registers one there.
// `media_files` stays unset, as neither the switches nor the paste use it.
class MediaClipboardCommandsTest : public usersettings::testing::SettingsCommandsFixture {
 protected:
  MediaClipboardCommandsTest() {
    app_->manage(
        std::make_shared<Handler>(Handler{.app = app_,
                                          .auto_compression = parts_.record(app_),
                                          .settings = f_.store,
                                          .clipboard = std::make_shared<clipboard::Handler>(
                                              clipboard::Handler{.clipboard = parts_.clipboard})}));
  }

  // Members are built before the constructor's body runs, so the handler above can already take
  // its parts from here.
  mediaclipboard::testing::MonitorParts parts_;
};

// Runs the same steps for both switches: read the default, turn on, then have the turning off
// refused.
TEST_F(MediaClipboardCommandsTest, EachSwitchAnswersWhatItStoredAndKeepsItsValueWhenRefused) {
  // Each pair is a key in the store and the ending of its command names; the two differ, so a
  // switch wired to the wrong key fails the check of the stored text.
  const std::pair<const char*, const char*> switches[] = {
      {"output_files_to_clipboard_on_complete_enabled", "enabled"},
      {"clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled",
       "clipboard_source_output_files_to_clipboard_on_complete_enabled"},
  };
  // A value that does not decode reads as off, as a fresh store does.
  f_.put("clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled", R"("yes")");
  for (const auto& [key, name] : switches) {
    SCOPED_TRACE(key);
    const std::string get = std::string("feature_mediaclipboard_get_") + name;
    const std::string set = std::string("feature_mediaclipboard_set_") + name;
    // The first switch is off because nothing is stored, the second because its stored text does
    // not decode.
    EXPECT_EQ(call(get).value(), false);
    auto r = call(set, {{"enabled", true}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, true);
    EXPECT_EQ(call(get).value(), true);
    EXPECT_EQ(f_.text(key), "true");

    // The refusal starts after true has been stored. Reading true at the end therefore shows the
    // old value was kept, where false could also be the default.
    f_.refuse_writes_of(key);
    r = call(set, {{"enabled", false}});
    ASSERT_FALSE(r);
    // Only the beginning is compared; the cause after it comes from the fixture's refusal.
    EXPECT_TRUE(r.error().message().starts_with("kv-store-set\n\nCaused by:\n"))
        << r.error().message();
    EXPECT_EQ(call(get).value(), true);
  }
}

// Each row prepares the clipboard, pastes once and compares the calls, the reports and the shown
// errors.
TEST_F(MediaClipboardCommandsTest, APasteHandsTheClipboardsFilesOverWithoutStartingThem) {
  const std::string held_text =
      "cmd-v-extract-file-list\n\nCaused by:\n"
      "    0: clipboard-handler-get-file-list\n"
      "    1: the clipboard is held by another program";
  // `handed` has one list per expected call: `{{}}` is one call without paths, as for a copied
  // text, and `{}` is no call at all.
  struct Row {
    const char* name;
    std::function<void()> prepare;
    std::vector<Paths> handed;
    std::vector<std::vector<std::string>> reports;  // each report's chain
    std::vector<frontend_events::RustFrontendError> shown;
  };
  // The rows share one clipboard and run in order: the third leaves it held, and the fourth has to
  // release it first.
  const Row rows[] = {
      {"a text", [&] { ASSERT_TRUE(parts_.other.copy_text("hello")); }, {{}}, {}, {}},
      {"two files",
       [&] {
         ASSERT_TRUE(parts_.other.copy_files({"/c/b.mp4", "/c/a.mp4"}));
       },
       {{"/c/b.mp4", "/c/a.mp4"}},
       {},
       {}},
      {"held by another program",
       [&] {
         ASSERT_TRUE(parts_.other.copy_files({"/c/a.mp4"}));
         ASSERT_TRUE(parts_.other.hold());
       },
       {},
       {{"cmd-v-extract-file-list", "clipboard-handler-get-file-list",
         "the clipboard is held by another program"}},
       {{"macos-app-paste-files-error", held_text}}},
      {"a failing hand-over",
       [&] {
         parts_.other.release();
         ASSERT_TRUE(parts_.other.copy_files({"/c/a.mp4"}));
         // The recorder notes a call even when it makes it fail, so this row expects both a
         // hand-over and an error.
         parts_.hand_over->fail_calls("refused");
       },
       {{"/c/a.mp4"}},
       {{"cmd-v-handle-new-files", "refused"}},
       {{"macos-app-paste-files-error", "cmd-v-handle-new-files\n\nCaused by:\n    refused"}}},
  };
  // The hand-over recorder keeps its calls across rows, so this counts those already checked; the
  // other two recorders start fresh in each row.
  std::size_t calls = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.prepare();
    // Created before the command is called, so that nothing the paste task reports can be missed.
    analytics::ScopedRecordingReports reports;
    frontend_events::ScopedRecordingRustErrors shown;
    auto r = call("feature_mediaclipboard_handle_paste");
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, Json());  // at once, before the task
    // All three counts are awaited together, because the task goes on after the command has
    // answered. In the third row no new call is expected and that count holds from the start, so
    // the wait rests on the report and the shown error.
    ASSERT_TRUE(tw::testing::wait_until([&] {
      return parts_.hand_over->calls().size() == calls + row.handed.size() &&
             reports.reports().size() == row.reports.size() &&
             shown.events().size() == row.shown.size();
    }));
    const auto all = parts_.hand_over->calls();
    std::vector<Paths> handed;
    // Only the calls added by this row are looked at: after the first row `calls` is 1, so the
    // second row starts at index 1.
    for (std::size_t i = calls; i < all.size(); ++i) {
      EXPECT_TRUE(std::holds_alternative<common::source::AppMenu>(all[i].source));
      EXPECT_EQ(all[i].mode, mf::NewFilesMode::just_add);
      handed.emplace_back();
      for (const auto& item : all[i].items)
        handed.back().push_back(item.absolute_path);
    }
    calls = all.size();
    // The order counts too: b.mp4 was copied before a.mp4, so a sorted list would fail.
    EXPECT_EQ(handed, row.handed);
    std::vector<std::vector<std::string>> chains;
    for (const auto& report : reports.reports()) {
      EXPECT_EQ(report.key, "app-paste-handle-files-error");
      chains.push_back(report.causes);
    }
    // The chain lists the outermost key first and the root cause last.
    EXPECT_EQ(chains, row.reports);
    // The shown error carries its own key and the whole text of the failure, unlike the report,
    // which is compared cause by cause.
    EXPECT_EQ(shown.events(), row.shown);
  }
}

}  // namespace
}  // namespace mediaclipboard_commands_test
