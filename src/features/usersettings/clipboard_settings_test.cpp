// The clipboard and deep-link settings through the program's command table, over a real store and
// the registered clipboard handler with its monitor on a test's window-message system: the switch
// with its write-back and reports, the normalised media types (also as a clipboard batch's filter
// reads them) and the two pop-over switches.
#include "features/usersettings/clipboard_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "features/analytics/report.h"
#include "features/mediaclipboard/auto_compression.h"
#include "features/mediaclipboard/handler.h"
#include "features/mediaclipboard/test_support.h"
#include "features/mf/handler_test_support.h"
#include "features/mf/supported_files.h"
#include "features/usersettings/command_test_support.h"
#include "service/sql/test_support.h"

namespace tw::features::usersettings {
namespace clipboard_settings_test {
namespace {

using Json = nlohmann::json;
using ::testing::StartsWith;

// The first two are row keys in the settings table, for looking at the stored text directly; the
// next two are command names for `call`.
constexpr char kSwitch[] = "clipboard_auto_compression_enabled";
constexpr char kTypes[] = "clipboard_auto_compression_media_types";
constexpr char kSetSwitch[] = "feature_usersettings_set_clipboard_auto_compression_enabled";
constexpr char kGetSwitch[] = "feature_usersettings_get_clipboard_auto_compression_enabled";
// The key under which a failed update of the switch is reported, whichever step failed.
constexpr char kUpdateError[] = "clipboard-auto-compression-update-error";

// Adds a clipboard handler to the running application. The base constructor has finished by the
// time these members are initialised, so `app_` and `f_` are ready for `parts_` and `handler_` to
// use.
class ClipboardSettingsTest : public testing::SettingsCommandsFixture {
 protected:
  ClipboardSettingsTest() { app_->manage(handler_); }
  // Runs before the base destructor takes the application and runtime down, so a monitor left on
  // by a test is stopped while both still exist. It must also succeed when no monitor was ever
  // started, as in the pop-over test.
  ~ClipboardSettingsTest() override {
    EXPECT_TRUE(f_.run(mediaclipboard::clipboard_auto_compression_set_listening(*handler_, false)));
  }

  Result<Json> set(bool enabled) { return call(kSetSwitch, {{"enabled", enabled}}); }
  std::vector<std::string> reports() const { return reports_.keys(); }
  // Empty when no monitor is listening; otherwise it carries the thread id that tells one start
  // from another.
  std::optional<mediaclipboard::testing::ListenerSeen> listener() const {
    return mediaclipboard::testing::listener_of(handler_->auto_compression);
  }

  mediaclipboard::testing::MonitorParts parts_;
  // Must stay declared after `parts_`, which its initialiser calls. Its settings are the fixture's
  // own store, so `f_.text` and `f_.refuse_writes_of` act on the very rows the switch uses.
  std::shared_ptr<mediaclipboard::Handler> handler_ = std::make_shared<mediaclipboard::Handler>(
      mediaclipboard::Handler{.auto_compression = parts_.record(app_), .settings = f_.store});
  analytics::ScopedRecordingReports reports_;
};

TEST_F(ClipboardSettingsTest, AFreshStoreAnswersEveryDefault) {
  const std::pair<const char*, Json> gets[] = {
      {kGetSwitch, false},
      {"feature_usersettings_get_clipboard_auto_compression_media_types",
       {"video", "image", "gif", "pdf"}},
      {"feature_usersettings_get_clipboard_auto_compression_show_popover_enabled", false},
      {"feature_usersettings_get_deeplink_compression_show_popover_enabled", false},
  };
  for (const auto& [command, expected] : gets)
    EXPECT_EQ(call(command).value(), expected) << command;
  // The row now holds a JSON string where a boolean belongs. The getter answers the default,
  // false, instead of an error.
  f_.put(kSwitch, R"("yes")");
  EXPECT_EQ(call(kGetSwitch).value(), false);
}

TEST_F(ClipboardSettingsTest, TheSwitchStartsAndStopsTheMonitorOnlyWhenItChanges) {
  // Keeps the listener seen after the first "on", to compare with the one after the second.
  std::optional<mediaclipboard::testing::ListenerSeen> first;
  // Covers both changes and both repeats: off while already off, on, on again, then off.
  for (bool enabled : {false, true, true, false}) {
    auto r = set(enabled);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, enabled);
    const auto now = listener();
    EXPECT_EQ(now.has_value(), enabled);
    if (now && first) {
      EXPECT_EQ(now->thread_id, first->thread_id);  // the second "on" started nothing
    }
    if (now && !first) first = now;
    EXPECT_EQ(call(kGetSwitch).value(), enabled);
  }
  // After the last "off" no monitor window may remain, and none of the four successful updates may
  // have been reported.
  EXPECT_TRUE(parts_.messages->windows().empty());
  EXPECT_TRUE(reports().empty());
}

TEST_F(ClipboardSettingsTest, AMonitorThatCannotFollowPutsThePreviousValueBack) {
  // Only the next registration fails, so the later `set(true)` in this test can start the monitor.
  parts_.messages->fail_next_class_registration("refused");
  auto r = set(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "clipboard-auto-compression-register-window-class-error\n\nCaused by:\n    refused");
  // The row did not exist before this call. Its text "false" therefore shows that the previous
  // value was written back, not that the row was left alone.
  EXPECT_EQ(f_.text(kSwitch), "false");
  EXPECT_EQ(reports(), std::vector<std::string>{kUpdateError});

  ASSERT_TRUE(set(true));
  // A thread already gone takes both of the stop's posts with it: the stop fails, stopped all the
  // same, and the switch stays on.
  const auto running = listener();
  ASSERT_TRUE(running);
  // Ends the thread without going through the switch, so the stop that follows finds nobody to
  // post to.
  ASSERT_TRUE(mediaclipboard::testing::end_monitor_thread(*parts_.messages, running->thread_id));
  r = set(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "clipboard-auto-compression-listener-stop\n\nCaused by:\n"
            "    clipboard-auto-compression-listener-stop-post-message");
  EXPECT_EQ(f_.text(kSwitch), "true");
  EXPECT_FALSE(listener());
  // The second entry comes from the failed stop; the successful start between the two failures
  // added none.
  EXPECT_EQ(reports(), (std::vector<std::string>{kUpdateError, kUpdateError}));
}

TEST_F(ClipboardSettingsTest, RefusedWritesAreReportedAndAnswered) {
  // The first write refused: the monitor is not touched.
  f_.refuse_writes_of(kSwitch, "true");
  // The refusal covers only the value "true", which is the first thing this call writes. The
  // absent listener and windows below show that the write comes before the monitor is started.
  auto r = set(true);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("kv-store-set\n\nCaused by:\n"));
  EXPECT_FALSE(listener());
  EXPECT_TRUE(parts_.messages->windows().empty());
  EXPECT_EQ(reports(), std::vector<std::string>{kUpdateError});
}

TEST_F(ClipboardSettingsTest, ARefusedWriteBackIsTheAnswerAndLeavesTheNewValue) {
  // Here only "false" is refused. Storing "true" succeeds, creating the window fails, and putting
  // "false" back is refused, which leaves "true" in the row with no listener.
  f_.refuse_writes_of(kSwitch, "false");
  parts_.messages->fail_next_window_creation("no window");
  auto r = set(true);
  ASSERT_FALSE(r);
  // The caller gets the write-back's failure, not the "no window" that led to it.
  EXPECT_THAT(r.error().message(), StartsWith("kv-store-set\n\nCaused by:\n"));
  EXPECT_FALSE(listener());
  EXPECT_EQ(f_.text(kSwitch), "true");
  EXPECT_EQ(reports(), std::vector<std::string>{kUpdateError});
  // Two steps failed, but there is a single report, and its first cause is the refused write.
  ASSERT_EQ(reports_.reports().size(), 1u);
  EXPECT_EQ(reports_.reports().front().causes.front(), "kv-store-set");
}

TEST_F(ClipboardSettingsTest, MediaTypesAreStoredOnceEachInTheFixedOrder) {
  // The first case shows both rules at once: gif, video, gif loses its repeat and becomes video,
  // gif. The last shows that an empty list is stored as such and not replaced by the default of
  // all four.
  const std::pair<Json, Json> cases[] = {
      {{"gif", "video", "gif"}, {"video", "gif"}},
      {{"pdf", "image", "video", "gif"}, {"video", "image", "gif", "pdf"}},
      {Json::array(), Json::array()},
  };
  for (const auto& [sent, stored] : cases) {
    auto r = call("feature_usersettings_set_clipboard_auto_compression_media_types",
                  {{"mediaTypes", sent}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, stored);
    // Compares the raw row, so the order and the removal of repeats are proved for what is stored,
    // not only for what is answered.
    EXPECT_EQ(f_.text(kTypes), stored.dump());
    EXPECT_EQ(call("feature_usersettings_get_clipboard_auto_compression_media_types").value(),
              stored);
  }
  // "audio" is no media type, so the arguments are refused as a whole and the valid "video" is not
  // stored either. The row still holds "[]" from the last case above.
  auto r = call("feature_usersettings_set_clipboard_auto_compression_media_types",
                {{"mediaTypes", {"video", "audio"}}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("invalid args `mediaTypes`"));
  EXPECT_EQ(f_.text(kTypes), "[]");
  f_.refuse_writes_of(kTypes);
  r = call("feature_usersettings_set_clipboard_auto_compression_media_types",
           {{"mediaTypes", {"video"}}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith("store-set-clipboard-auto-compression-media-types\n\nCaused by:\n"));
  EXPECT_EQ(f_.text(kTypes), "[]");
  // Unlike the switch, a failed write of the media types is answered but not reported.
  EXPECT_TRUE(reports().empty());
}

TEST_F(ClipboardSettingsTest, ThePopoverSwitchesEchoAndReadBack) {
  struct Case {
    const char* set;
    const char* get;
    const char* key;
    // The expected start of the error differs: the clipboard setter passes the store's failure on
    // as it is, while the deep-link setter puts its own context in front.
    const char* refused;
  };
  const Case cases[] = {
      {"feature_usersettings_set_clipboard_auto_compression_show_popover_enabled",
       "feature_usersettings_get_clipboard_auto_compression_show_popover_enabled",
       "clipboard_auto_compression_show_popover_enabled", "kv-store-set\n\nCaused by:\n"},
      {"feature_usersettings_set_deeplink_compression_show_popover_enabled",
       "feature_usersettings_get_deeplink_compression_show_popover_enabled",
       "deeplink_compression_show_popover_enabled",
       "store-set-deeplink-compression-show-popover-enabled\n\nCaused by:\n"},
  };
  for (const auto& c : cases) {
    // Ends on true, so that the refused false below has a different value to leave in place.
    for (bool enabled : {true, false, true}) {
      auto r = call(c.set, {{"enabled", enabled}});
      ASSERT_TRUE(r) << r.error().full_text();
      EXPECT_EQ(*r, enabled) << c.set;
      EXPECT_EQ(call(c.get).value(), enabled) << c.get;
    }
    f_.refuse_writes_of(c.key);
    auto r = call(c.set, {{"enabled", false}});
    ASSERT_FALSE(r) << c.set;
    EXPECT_THAT(r.error().message(), StartsWith(c.refused)) << c.set;
    EXPECT_EQ(f_.text(c.key), "true");
  }
  // Neither pop-over switch touches the monitor, and their refused writes are not reported.
  EXPECT_FALSE(listener());
  EXPECT_TRUE(reports().empty());
}

// The stored list as a clipboard batch's filter reads it, on the media-file handler's own store.
TEST(ClipboardMediaTypesIntakeTest, AClipboardBatchKeepsOnlyTheStoredTypes) {
  mf::testing::HandlerFixture h;
  const auto store = std::make_shared<storage::Storage>(h.handler_->user_settings_storage);
  // The settings table must exist before the first set below can write its row.
  ASSERT_TRUE(h.run(storage::user_settings_store_init_table(*store)));
  tw::service::sql::testing::TempDir dir{"clipboard-intake"};
  const auto root = dir.path();
  const std::string video = (root / "x.mp4").string(), gif = (root / "y.gif").string();
  // The files exist but contain plain text, so what the filter keeps cannot depend on decodable
  // media.
  for (const auto& file : {video, gif})
    std::ofstream(file) << "media";
  const std::pair<std::vector<common::MediaType>, std::vector<std::string>> cases[] = {
      {{common::MediaType::gif}, {gif}},
      {{}, {}},
      {{common::MediaType::gif, common::MediaType::video}, {video, gif}},
  };
  // Each pass overwrites the same row, so the filter must read the setting anew every time: gif
  // alone, then nothing, then both.
  for (const auto& [types, kept] : cases) {
    ASSERT_TRUE(
        h.run(feature_usersettings_set_clipboard_auto_compression_media_types(types, store)));
    // The source marks the batch as coming from the clipboard monitor, which is what brings the
    // stored types into play.
    auto files = h.run(mf::supported_files_filter(
        *h.handler_, {mf::InputFile{.absolute_path = video}, mf::InputFile{.absolute_path = gif}},
        common::source::ClipboardMonitor{}));
    ASSERT_TRUE(files) << files.error().full_text();
    std::vector<std::string> paths;
    for (const auto& f : *files)
      paths.push_back(f.absolute_path);
    // Sorting takes the filter's output order out of the comparison; "x.mp4" sorts before "y.gif",
    // matching the expected lists.
    std::ranges::sort(paths);
    EXPECT_EQ(paths, kept);
  }
}

}  // namespace
}  // namespace clipboard_settings_test
}  // namespace tw::features::usersettings
