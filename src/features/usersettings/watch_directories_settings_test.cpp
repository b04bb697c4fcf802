// The watched-folder settings through the program's command table, over a real store and real
// folders: the checked list with its trimming, repeats and refusals, the announcements heard by
// the web views' log and by a listener of the program's own, refused writes and a refused
// announcement.
#include "features/usersettings/watch_directories_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "features/analytics/report.h"
#include "features/usersettings/command_test_support.h"

namespace tw::features::usersettings {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// The row keys are spelled out as literals, so a changed key in the program makes the row checks
// below fail.
constexpr char kList[] = "watch_directories";
constexpr char kSwitch[] = "enable_watch_directories";
constexpr char kShowPopover[] = "watch_directories_show_popover_enabled";

// Sets up real folders "a" and "b" and a plain file, because the list check asks the file system,
// and hears the announcements through a second path beside the app's own log.
class WatchDirectoriesSettingsTest : public testing::SettingsCommandsFixture {
 protected:
  WatchDirectoriesSettingsTest() {
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    std::ofstream(root_ / "file.txt") << "x";
    // The lock guards heard_ in case the listener is called on a thread other than the test's.
    listener_ = app_->listen(std::string(kWatchDirectoriesChangedEvent), [this](const Json& p) {
      std::lock_guard lock(mutex_);
      heard_.push_back(p);
    });
  }
  ~WatchDirectoriesSettingsTest() override {
    // The callback captures this, so it is removed while mutex_ and heard_ still exist.
    app_->unlisten(listener_);
    // Applies to each test of the fixture, also those whose commands fail: no error may have been
    // reported to analytics.
    EXPECT_TRUE(reports_.keys().empty());
  }

  // Only joins the names, so it can also name a folder that does not exist, such as "gone/deeper".
  std::string dir(const char* name) const { return (root_ / name).string(); }

  // The announcements since the last call, as the web views got them; the program's own
  // listener must have heard the same.
  std::vector<Json> events() {
    std::vector<Json> sent;
    for (const auto& e : app_->emitted())
      if (e.event == kWatchDirectoriesChangedEvent) sent.push_back(e.payload);
    // Both records are emptied, so the next call sees later announcements only. The log is cleared
    // whole, including events with other names.
    app_->clear_emitted();
    std::lock_guard lock(mutex_);
    EXPECT_EQ(heard_, sent);
    heard_.clear();
    return sent;
  }

  static Json event(bool enabled, std::vector<std::string> directories) {
    // nlohmann reads a braced list of pairs that start with a string as an object, so this is an
    // object with two fields.
    return {{"enabled", enabled}, {"directories", directories}};
  }

  // Placed beside the data directory of f_, which the base class has already built when this
  // initializer runs.
  fs::path root_ = f_.xdg.data().parent_path() / "w";
  analytics::ScopedRecordingReports reports_;
  std::mutex mutex_;
  std::vector<Json> heard_;
  std::uint64_t listener_ = 0;
};

TEST_F(WatchDirectoriesSettingsTest, AFreshStoreWatchesNothing) {
  EXPECT_EQ(call("feature_usersettings_get_watch_directories").value(), Json::array());
  EXPECT_EQ(call("feature_usersettings_get_enable_watch_directories").value(), false);
  EXPECT_EQ(call("feature_usersettings_get_watch_directories_show_popover_enabled").value(), false);
  // One element that is not a string voids the whole list; "/a" is not saved from it.
  f_.put(kList, R"(["/a",1])");
  EXPECT_EQ(call("feature_usersettings_get_watch_directories").value(), Json::array());
}

TEST_F(WatchDirectoriesSettingsTest, TheCheckedListIsStoredAndAnnouncedOnlyWhenItChanges) {
  const std::string a = dir("a"), b = dir("b");
  using List = std::vector<std::string>;
  struct Case {
    std::optional<std::string> stored;  // the row before, none: no row
    List sent;
    List answer;
    std::optional<std::string> after;
    std::vector<Json> events;
  };
  const Json ab = List{a, b}, ba = List{b, a}, just_a = List{a};
  // The switch is never set in this test, so the expected events carry false. In the second case
  // five entries shrink to one: multi-byte white space is trimmed as well, and the empty entries
  // vanish. An empty list sent to a store without a row writes nothing, while the same list sent
  // over a stored {a} writes "[]" and is announced.
  const Case cases[] = {
      {std::nullopt, {}, {}, std::nullopt, {}},
      {std::nullopt,
       {" " + a + " ", a, "", "  ", "\xC2\xA0" + a + "\xE2\x80\x83\t"},
       {a},
       just_a.dump(),
       {event(false, {a})}},
      // A trailing separator makes another entry; letter case counts.
      {std::nullopt,
       {a, a + "/"},
       {a, a + "/"},
       Json(List{a, a + "/"}).dump(),
       {event(false, {a, a + "/"})}},
      {ab.dump(), {b, a}, {b, a}, ba.dump(), {event(false, {b, a})}},
      {ab.dump(), {a, b}, {a, b}, ab.dump(), {}},
      {just_a.dump(), {}, {}, "[]", {event(false, {})}},
  };
  for (const auto& c : cases) {
    f_.set(kList, c.stored);
    // Drops whatever was announced before, so the check at the end of the round sees only this
    // call's events.
    events();
    auto r = call("feature_usersettings_set_watch_directories", {{"directories", c.sent}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, Json(c.answer)) << Json(c.sent).dump();
    EXPECT_EQ(f_.text(kList), c.after) << Json(c.sent).dump();
    EXPECT_EQ(events(), c.events) << Json(c.sent).dump();
  }
}

TEST_F(WatchDirectoriesSettingsTest, ABadEntryRefusesTheWholeListAndCreatesNothing) {
  const std::string a = dir("a"), b = dir("b"), file = dir("file.txt"), gone = dir("gone/deeper");
  // The messages quote the trimmed text: " Media " is reported as 'Media'. In {a, b, gone} two
  // good folders come before the bad one and still nothing of the list is stored.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{" Media "}, "Path is not absolute: 'Media'"},
      {{"./a"}, "Path is not absolute: './a'"},
      {{a, file}, "Path is not a directory: '" + file + "'"},
      {{a, b, gone}, "Path does not exist: '" + gone + "'"},
      // The first bad entry ends the walk.
      {{gone, "Media"}, "Path does not exist: '" + gone + "'"},
  };
  // Starts from a stored list, so the row check in the loop would notice a partial write as well
  // as a cleared row.
  f_.put(kList, Json(std::vector<std::string>{b}).dump());
  for (const auto& [sent, message] : cases) {
    auto r = call("feature_usersettings_set_watch_directories", {{"directories", sent}});
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().message(),
              "usersettings-validate-watch-directories\n\nCaused by:\n    " + message);
    EXPECT_EQ(f_.text(kList), Json(std::vector<std::string>{b}).dump());
  }
  EXPECT_FALSE(fs::exists(root_ / "gone"));
  // Nothing empties the log during the loop, so this one check covers all five refusals.
  EXPECT_TRUE(events().empty());
  // A bare string in place of the list is turned away when the arguments are read, hence a message
  // about the argument and not the validation key.
  auto r = call("feature_usersettings_set_watch_directories", {{"directories", "/w"}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("invalid args `directories`"));
}

TEST_F(WatchDirectoriesSettingsTest, TheSwitchIsAnnouncedWithWhatTheStoreHolds) {
  const std::string a = dir("a"), b = dir("b");
  // The inner braces around one string make a JSON array with one element.
  ASSERT_TRUE(call("feature_usersettings_set_watch_directories", {{"directories", {a}}}));
  EXPECT_EQ(events(), std::vector<Json>{event(false, {a})});
  // The steps build on each other. The row is absent at first and reads as false, so setting false
  // changes nothing; turning it on announces the list saved above together with the new value.
  const std::pair<bool, std::vector<Json>> steps[] = {
      {false, {}},                   // the default already
      {true, {event(true, {a})}},    // on
      {true, {}},                    // on again
      {false, {event(false, {a})}},  // off
  };
  for (const auto& [enabled, expected] : steps) {
    auto r = call("feature_usersettings_set_enable_watch_directories", {{"enabled", enabled}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, enabled);
    EXPECT_EQ(events(), expected) << enabled;
    EXPECT_EQ(call("feature_usersettings_get_enable_watch_directories").value(), enabled);
  }
  // The pop-over switch is written every time and announced never.
  for (bool enabled : {true, true}) {
    // The row is spoiled before each round. The second round sends the same value again, and
    // "true" in the row afterwards proves that it was written again.
    f_.put(kShowPopover, R"("yes")");
    auto r = call("feature_usersettings_set_watch_directories_show_popover_enabled",
                  {{"enabled", enabled}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, enabled);
    EXPECT_EQ(f_.text(kShowPopover), "true");
  }
  EXPECT_EQ(call("feature_usersettings_get_watch_directories_show_popover_enabled").value(), true);
  EXPECT_TRUE(events().empty());
}

TEST_F(WatchDirectoriesSettingsTest, RefusedWritesAnswerTheirContextAndAnnounceNothing) {
  const std::string a = dir("a");
  struct Case {
    const char* command;
    Json args;
    const char* key;
    const char* begins;
  };
  // The list and the pop-over switch wrap the store's failure in a key of their own, so
  // "kv-store-set" shows up as cause 0; for the watch switch it is the outermost text itself. Only
  // the beginning is compared, since the store's deeper causes follow.
  const Case cases[] = {
      {"feature_usersettings_set_watch_directories",
       {{"directories", {a}}},
       kList,
       "store-set-watch-directories\n\nCaused by:\n    0: kv-store-set"},
      {"feature_usersettings_set_enable_watch_directories",
       {{"enabled", true}},
       kSwitch,
       "kv-store-set\n\nCaused by:\n"},
      {"feature_usersettings_set_watch_directories_show_popover_enabled",
       {{"enabled", true}},
       kShowPopover,
       "store-set-watch-directories-show-popover-enabled\n\nCaused by:\n    0: kv-store-set"},
  };
  for (const auto& c : cases) {
    f_.refuse_writes_of(c.key);
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_THAT(r.error().message(), StartsWith(c.begins)) << c.command;
    // No row existed before, so nullopt means that the refused write left nothing behind.
    EXPECT_EQ(f_.text(c.key), std::nullopt) << c.command;
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(WatchDirectoriesSettingsTest, ARefusedAnnouncementFailsTheCallAndKeepsTheNewValue) {
  const std::string a = dir("a");
  // Stays in force to the end of the test, so both commands below meet the refusal.
  platform::shell::ScopedEmitFailure failing(*app_, "emit refused");
  const std::string expected =
      "usersettings-changed-emit watch-directories\n\nCaused by:\n    "
      "emit refused";
  auto r = call("feature_usersettings_set_watch_directories", {{"directories", {a}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), expected);
  // The write comes before the announcement and is not undone when the announcement fails.
  EXPECT_EQ(f_.text(kList), Json(std::vector<std::string>{a}).dump());
  r = call("feature_usersettings_set_enable_watch_directories", {{"enabled", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), expected);
  EXPECT_EQ(f_.text(kSwitch), "true");
  // A refused announcement reaches neither the app's log nor the listener.
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tw::features::usersettings
