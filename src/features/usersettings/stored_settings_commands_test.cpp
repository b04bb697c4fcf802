// The stored-only settings through the program's command table, over a real store: defaults,
// echoes, the dispatcher's refusals, unreadable rows, refused writes, the dropped-folder walk
// under the stored drop settings, the closed banners with their boolean, the locale writers and
// the script runtimes' limits with their reports.
#include "features/usersettings/stored_settings_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "features/analytics/report.h"
#include "features/mf/supported_files.h"
#include "features/usersettings/command_test_support.h"

namespace tw::features::usersettings {
namespace {

using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The row that keeps the three limits together as one JSON object. The tests read and plant its
// text directly, past the commands.
constexpr char kJsSettings[] = "js_settings";

// Each test sends its calls through `call`, so arguments pass the same decoding as in the program,
// and uses `f_` to see or plant the raw row text behind the answers. A report that a test did not
// announce in `expected_reports_` makes it fail at the end, which is how the commands that report
// nothing are held to that.
class StoredSettingsCommandsTest : public testing::SettingsCommandsFixture {
 protected:
  // Compares the whole list, so a missing, extra or reordered report fails even where a test never
  // looks at the reports itself.
  void TearDown() override { EXPECT_EQ(reports_.keys(), expected_reports_); }

  // For calls that must succeed. A failure is recorded with the error's full text and gives a null
  // Json, which none of the expected answers equals, so the test goes on without reading a value
  // that is not there. Calls that should fail use `call` directly.
  Json answer(const std::string& command, Json args = Json::object()) {
    auto r = call(command, std::move(args));
    EXPECT_TRUE(r) << command << ": " << (r ? std::string() : r.error().full_text());
    return r ? *r : Json();
  }

  analytics::ScopedRecordingReports reports_;
  // Starts empty, so a test that adds nothing claims that nothing was reported. Keys are added in
  // the order of the failing calls, since the order is compared too.
  std::vector<std::string> expected_reports_;
};

TEST_F(StoredSettingsCommandsTest, AFreshStoreAnswersEveryDefault) {
  // In these brace lists, a list made up only of pairs that begin with a string becomes an object,
  // and another non-empty list becomes an array. The depth is therefore an object and the media
  // types an array, while the empty list has to be written as `Json::array()`, because empty
  // braces would not give one.
  const std::pair<const char*, Json> gets[] = {
      {"feature_usersettings_get_main_window_file_drop_behaviour", "add"},
      {"feature_usersettings_get_show_main_window_on_startup_enabled", true},
      {"feature_usersettings_get_enable_popover_auto_hide", true},
      {"feature_usersettings_get_popover_auto_hide_timeout_ms", 5000},
      {"feature_usersettings_get_enable_drop_directories", true},
      {"feature_usersettings_get_drop_directories_depth", {{"type", "limited"}, {"depth", 1}}},
      {"feature_usersettings_get_drop_directories_media_types", {"video", "image", "gif", "pdf"}},
      {"feature_usersettings_get_require_option_to_show_dropzone", false},
      {"feature_usersettings_get_closed_banner_ids", Json::array()},
      {"feature_usersettings_get_notifications_suggestion_dismissed", false},
      {"feature_usersettings_get_js_settings",
       {{"memory_limit", 33554432}, {"max_stack_size", 262144}, {"gc_threshold", 1048576}}},
  };
  for (const auto& [command, expected] : gets)
    EXPECT_EQ(answer(command), expected) << command;
  // Answering the default limits does not write them: the row is still absent after the read.
  EXPECT_EQ(f_.text(kJsSettings), std::nullopt);
}

TEST_F(StoredSettingsCommandsTest, EverySetStoresAndAnswersWhatTheNextGetReads) {
  // `answer` is expected twice, from the set and from the get after it. `stored` is the exact row
  // text and cannot be derived from `answer`: Json dumps its members sorted by name, so a limited
  // depth would come out with "depth" first, while the row has "type" first.
  struct Case {
    const char* set;
    Json args;
    Json answer;
    const char* key;
    std::string stored;
    const char* get;
  };
  // The timeouts 0 and 18446744073709551615 (2^64 - 1) are the ends of the range, and both come
  // back unchanged, so nothing is clamped or passed through a signed or floating type. A depth of
  // 0 is likewise a value of its own and not a request for the default, and an empty media-type
  // list stays empty instead of turning into the four default types.
  const Case cases[] = {
      {"feature_usersettings_set_main_window_file_drop_behaviour",
       {{"behaviour", "replace"}},
       "replace",
       "main_window_file_drop_behaviour",
       R"("replace")",
       "feature_usersettings_get_main_window_file_drop_behaviour"},
      {"feature_usersettings_set_show_main_window_on_startup_enabled",
       {{"enabled", false}},
       false,
       "show_main_window_on_startup_enabled",
       "false",
       "feature_usersettings_get_show_main_window_on_startup_enabled"},
      {"feature_usersettings_set_enable_popover_auto_hide",
       {{"enabled", false}},
       false,
       "enable_popover_auto_hide",
       "false",
       "feature_usersettings_get_enable_popover_auto_hide"},
      {"feature_usersettings_set_popover_auto_hide_timeout_ms",
       {{"timeoutMs", 0}},
       0,
       "popover_auto_hide_timeout_ms",
       "0",
       "feature_usersettings_get_popover_auto_hide_timeout_ms"},
      {"feature_usersettings_set_popover_auto_hide_timeout_ms",
       {{"timeoutMs", std::numeric_limits<std::uint64_t>::max()}},
       std::numeric_limits<std::uint64_t>::max(),
       "popover_auto_hide_timeout_ms",
       "18446744073709551615",
       "feature_usersettings_get_popover_auto_hide_timeout_ms"},
      {"feature_usersettings_set_drop_directories_depth",
       {{"depth", {{"type", "unlimited"}, {"depth", 3}}}},
       {{"type", "unlimited"}},
       "drop_directories_depth",
       R"({"type":"unlimited"})",
       "feature_usersettings_get_drop_directories_depth"},
      {"feature_usersettings_set_drop_directories_depth",
       {{"depth", {{"type", "limited"}, {"depth", 0}}}},
       {{"type", "limited"}, {"depth", 0}},
       "drop_directories_depth",
       R"({"type":"limited","depth":0})",
       "feature_usersettings_get_drop_directories_depth"},
      {"feature_usersettings_set_drop_directories_media_types",
       {{"mediaTypes", {"gif", "gif", "video"}}},
       {"gif", "gif", "video"},
       "drop_directories_media_types",
       R"(["gif","gif","video"])",
       "feature_usersettings_get_drop_directories_media_types"},
      {"feature_usersettings_set_drop_directories_media_types",
       {{"mediaTypes", Json::array()}},
       Json::array(),
       "drop_directories_media_types",
       "[]",
       "feature_usersettings_get_drop_directories_media_types"},
      {"feature_usersettings_set_enable_drop_directories",
       {{"enabled", false}},
       false,
       "enable_drop_directories",
       "false",
       "feature_usersettings_get_enable_drop_directories"},
      {"feature_usersettings_set_require_option_to_show_dropzone",
       {{"enabled", true}},
       true,
       "require_option_to_show_dropzone",
       "true",
       "feature_usersettings_get_require_option_to_show_dropzone"},
      {"feature_usersettings_set_notifications_suggestion_dismissed",
       {{"dismissed", true}},
       true,
       "notifications_suggestion_dismissed",
       "true",
       "feature_usersettings_get_notifications_suggestion_dismissed"},
  };
  // All cases share one store, so a setting listed twice also shows that the second set replaces
  // the first value: the media types go from three entries to "[]".
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.set, c.args), c.answer) << c.args.dump();
    EXPECT_EQ(f_.text(c.key), c.stored) << c.args.dump();
    EXPECT_EQ(answer(c.get), c.answer) << c.args.dump();
  }
  // The boolean's own command leaves the closed banners alone.
  EXPECT_EQ(f_.text("closed_banner_ids"), std::nullopt);
}

// The refusal has to come from the decoding of the arguments, so each case checks both the wording
// of the error and that the row was left alone.
TEST_F(StoredSettingsCommandsTest, TheDispatcherRefusesMalformedArgumentsBeforeTheBody) {
  struct Case {
    const char* command;
    const char* key;
    Json value;
    // The row the command would have written, had its argument been accepted.
    const char* row;
  };
  // 5000.0 and 1e3 are whole numbers, but JSON parsing makes them floating-point values, and the
  // timeout takes integers only, so they are refused like 2.5. Names are matched with their case:
  // "Replace" and "Limited" fail where "replace" and "limited" pass. A limited depth also needs
  // its `depth` member, which an unlimited one can do without.
  const Case cases[] = {
      {"feature_usersettings_set_popover_auto_hide_timeout_ms", "timeoutMs", -1,
       "popover_auto_hide_timeout_ms"},
      {"feature_usersettings_set_popover_auto_hide_timeout_ms", "timeoutMs", 2.5,
       "popover_auto_hide_timeout_ms"},
      {"feature_usersettings_set_popover_auto_hide_timeout_ms", "timeoutMs", 5000.0,
       "popover_auto_hide_timeout_ms"},
      {"feature_usersettings_set_popover_auto_hide_timeout_ms", "timeoutMs", Json::parse("1e3"),
       "popover_auto_hide_timeout_ms"},
      {"feature_usersettings_set_popover_auto_hide_timeout_ms", "timeoutMs", "5000",
       "popover_auto_hide_timeout_ms"},
      {"feature_usersettings_set_main_window_file_drop_behaviour", "behaviour", "Replace",
       "main_window_file_drop_behaviour"},
      {"feature_usersettings_set_main_window_file_drop_behaviour", "behaviour", "",
       "main_window_file_drop_behaviour"},
      {"feature_usersettings_set_drop_directories_depth",
       "depth",
       {{"type", "Limited"}, {"depth", 1}},
       "drop_directories_depth"},
      {"feature_usersettings_set_drop_directories_depth",
       "depth",
       {{"type", "limited"}},
       "drop_directories_depth"},
      {"feature_usersettings_set_drop_directories_depth",
       "depth",
       {{"type", "limited"}, {"depth", -1}},
       "drop_directories_depth"},
      {"feature_usersettings_set_drop_directories_media_types", "mediaTypes",
       Json::array({"audio"}), "drop_directories_media_types"},
      {"feature_usersettings_set_show_main_window_on_startup_enabled", "enabled", "false",
       "show_main_window_on_startup_enabled"},
  };
  for (const auto& c : cases) {
    // A marker that none of these calls sends, so that any write to the row would show.
    f_.put(c.row, "\"before\"");
    auto r = call(c.command, {{c.key, c.value}});
    ASSERT_FALSE(r) << c.value.dump();
    // Only the start is fixed, naming the argument and the command. The decoder's own reason
    // follows it and is left open.
    EXPECT_THAT(r.error().message(), StartsWith(std::string("invalid args `") + c.key +
                                                "` for command `" + c.command + "`: "))
        << c.value.dump();
    EXPECT_EQ(f_.text(c.row), "\"before\"") << c.value.dump();
  }
  // A repeated member never survives the shell's parse of the call; the stored form refuses it.
  EXPECT_FALSE(wire::read_json<DropDirectoriesDepth>(R"({"type":"limited","depth":1,"depth":2})"));
}

// These settings treat a row they cannot decode as if it were absent. The script runtimes' limits
// do not: there the read fails, as their own test below shows.
TEST_F(StoredSettingsCommandsTest, UnreadableRowsReadAsTheDefaultUntilTheNextSet) {
  struct Case {
    const char* key;
    const char* stored;
    const char* get;
    // The same value that a fresh store answers for this setting.
    Json fallback;
    const char* set;
    Json args;
  };
  // Every planted text is valid JSON of the wrong shape, so it is the typed decoding that fails.
  // Nothing is converted on the way: 1 does not count as true, nor "5000" as 5000, and -5 does not
  // wrap around to a large unsigned number.
  const Case cases[] = {
      {"show_main_window_on_startup_enabled",
       R"("yes")",
       "feature_usersettings_get_show_main_window_on_startup_enabled",
       true,
       "feature_usersettings_set_show_main_window_on_startup_enabled",
       {{"enabled", false}}},
      {"popover_auto_hide_timeout_ms",
       "-5",
       "feature_usersettings_get_popover_auto_hide_timeout_ms",
       5000,
       "feature_usersettings_set_popover_auto_hide_timeout_ms",
       {{"timeoutMs", 7}}},
      {"popover_auto_hide_timeout_ms",
       R"("5000")",
       "feature_usersettings_get_popover_auto_hide_timeout_ms",
       5000,
       "feature_usersettings_set_popover_auto_hide_timeout_ms",
       {{"timeoutMs", 8}}},
      {"enable_popover_auto_hide",
       "1",
       "feature_usersettings_get_enable_popover_auto_hide",
       true,
       "feature_usersettings_set_enable_popover_auto_hide",
       {{"enabled", false}}},
      {"drop_directories_depth",
       R"({"type":"limited"})",
       "feature_usersettings_get_drop_directories_depth",
       {{"type", "limited"}, {"depth", 1}},
       "feature_usersettings_set_drop_directories_depth",
       {{"depth", {{"type", "unlimited"}}}}},
      {"require_option_to_show_dropzone",
       R"("no")",
       "feature_usersettings_get_require_option_to_show_dropzone",
       false,
       "feature_usersettings_set_require_option_to_show_dropzone",
       {{"enabled", true}}},
  };
  // The bad row must not get in the way of the next set, so each case reads the fallback first,
  // then writes, then reads again.
  for (const auto& c : cases) {
    f_.put(c.key, c.stored);
    EXPECT_EQ(answer(c.get), c.fallback) << c.key << " " << c.stored;
    const Json set = answer(c.set, c.args);
    // Comparing with the dumped answer works here because every answer is a plain value or an
    // object with one member, so the order of members cannot differ from the stored text.
    EXPECT_EQ(f_.text(c.key), set.dump()) << c.key;
    EXPECT_EQ(answer(c.get), set) << c.key;
  }
}

TEST_F(StoredSettingsCommandsTest, ARefusedWriteAnswersItsContextAndKeepsTheOldValue) {
  struct Case {
    const char* command;
    Json args;
    const char* key;
    // Always differs from what `args` would store, so an unchanged row proves that the write did
    // not happen.
    const char* old;
    // The outermost line of the error. The two drop-directory lists of choices, depth and media
    // types, put their own key there; the other settings pass on the store's "kv-store-set".
    const char* context;
  };
  const Case cases[] = {
      {"feature_usersettings_set_drop_directories_depth",
       {{"depth", {{"type", "unlimited"}}}},
       "drop_directories_depth",
       R"({"type":"limited","depth":2})",
       "store-set-drop-directories-depth"},
      {"feature_usersettings_set_drop_directories_media_types",
       {{"mediaTypes", Json::array({"pdf"})}},
       "drop_directories_media_types",
       R"(["gif"])",
       "store-set-drop-directories-media-types"},
      {"feature_usersettings_set_main_window_file_drop_behaviour",
       {{"behaviour", "replace"}},
       "main_window_file_drop_behaviour",
       R"("add")",
       "kv-store-set"},
      {"feature_usersettings_set_show_main_window_on_startup_enabled",
       {{"enabled", false}},
       "show_main_window_on_startup_enabled",
       "true",
       "kv-store-set"},
      {"feature_usersettings_set_enable_popover_auto_hide",
       {{"enabled", false}},
       "enable_popover_auto_hide",
       "true",
       "kv-store-set"},
      {"feature_usersettings_set_popover_auto_hide_timeout_ms",
       {{"timeoutMs", 1}},
       "popover_auto_hide_timeout_ms",
       "5000",
       "kv-store-set"},
      {"feature_usersettings_set_enable_drop_directories",
       {{"enabled", false}},
       "enable_drop_directories",
       "true",
       "kv-store-set"},
      {"feature_usersettings_set_require_option_to_show_dropzone",
       {{"enabled", true}},
       "require_option_to_show_dropzone",
       "false",
       "kv-store-set"},
      {"feature_usersettings_set_notifications_suggestion_dismissed",
       {{"dismissed", true}},
       "notifications_suggestion_dismissed",
       "false",
       "kv-store-set"},
  };
  for (const auto& c : cases) {
    // The old value is planted before the row starts to refuse writes, so that there is something
    // to keep.
    f_.put(c.key, c.old);
    f_.refuse_writes_of(c.key);
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    // The blank line and "Caused by:" after the key show that the underlying cause reaches the
    // caller along with the context.
    EXPECT_THAT(r.error().message(), StartsWith(std::string(c.context) + "\n\nCaused by:\n"))
        << c.command;
    EXPECT_EQ(f_.text(c.key), c.old) << c.command;
  }
}

// The drop settings as the walk of dropped folders reads them.
TEST_F(StoredSettingsCommandsTest, TheFolderWalkFollowsTheStoredDropSettings) {
  // The walk needs the manifest to tell which extensions are supported and which media type each
  // belongs to.
  f_.store_manifest();  // png image, mp4 video, gif gif, pdf pdf
  const auto root = f_.xdg.data().parent_path() / "dropped";
  const auto a = root / "a";
  std::filesystem::create_directories(a / "b" / "c");
  // The files lie one, two and three levels below `a`, so each depth limit cuts the list at a
  // different place.
  const std::string x = (a / "x.mp4").string(), y = (a / "b" / "y.png").string(),
                    z = (a / "b" / "c" / "z.gif").string();
  // The content is plain text and no real media, so the files can be recognised by their extension
  // alone.
  for (const auto& file : {x, y, z})
    std::ofstream(file) << "media";
  // Takes no settings of its own: it hands over the store, and the walk reads the depth, the types
  // and the switch from there. A failed walk is recorded and then counts as an empty list.
  auto walk = [&](std::vector<std::string> paths) {
    auto found =
        f_.run(mf::supported_files_read_dir(f_.store, rt_, std::move(paths), std::nullopt));
    EXPECT_TRUE(found) << found.error().full_text();
    auto files = found ? *found : std::vector<std::string>();
    // Sorted so that the expected lists do not depend on the order in which the walk meets the
    // files.
    std::ranges::sort(files);
    return files;
  };
  using Files = std::vector<std::string>;
  // Depth 0 does not even reach the files directly in `a`; depth 2 reaches x.mp4 and b/y.png but
  // not b/c/z.gif. The lists are in path order: "a/b/c" comes before "a/b/y", and that before
  // "a/x".
  const std::pair<Json, Files> depths[] = {
      {{{"type", "limited"}, {"depth", 0}}, {}},
      {{{"type", "limited"}, {"depth", 2}}, {y, x}},
      {{{"type", "unlimited"}}, {z, y, x}},
  };
  for (const auto& [depth, expected] : depths) {
    answer("feature_usersettings_set_drop_directories_depth", {{"depth", depth}});
    EXPECT_EQ(walk({a.string()}), expected) << depth.dump();
  }
  // The depth is still unlimited from the last round, so all three files are reached and it is the
  // type list alone that drops them.
  answer("feature_usersettings_set_drop_directories_media_types",
         {{"mediaTypes", Json::array({"pdf"})}});
  EXPECT_EQ(walk({a.string()}), Files{});
  answer("feature_usersettings_set_drop_directories_media_types",
         {{"mediaTypes", {"video", "image", "gif"}}});
  // The types are set back first, because a gif must be allowed for the last check to mean
  // anything. With folders switched off, `a` yields nothing, yet z.gif is still found because its
  // own path was given: the switch covers folders, not single files.
  answer("feature_usersettings_set_enable_drop_directories", {{"enabled", false}});
  EXPECT_EQ(walk({a.string(), z}), Files{z});
}

// The suggestion banner is recorded twice, as an id in the closed set and as a boolean of its own.
// The steps build on each other: what one leaves in the two rows is the starting point of the next
// unless it is planted anew.
TEST_F(StoredSettingsCommandsTest, ClosedBannersAndTheSuggestionBooleanMoveTogether) {
  const auto closed_ids = [&] { return answer("feature_usersettings_get_closed_banner_ids"); };
  // Returns the raw result, since some of the calls are meant to fail.
  const auto close = [&](const std::string& id, bool closed) {
    return call("feature_usersettings_set_banner_closed", {{"id", id}, {"closed", closed}});
  };
  // Closing a banner twice succeeds both times and leaves a single entry.
  EXPECT_EQ(close("result-size-explanation", true).value(), true);
  EXPECT_EQ(close("result-size-explanation", true).value(), true);
  EXPECT_EQ(closed_ids(), Json::array({"result-size-explanation"}));

  // The id is trimmed before use: with its spaces it would neither match the suggestion banner nor
  // set the boolean.
  EXPECT_EQ(close(" notifications-suggestion ", true).value(), true);
  EXPECT_EQ(f_.text("closed_banner_ids"),
            R"(["notifications-suggestion","result-size-explanation"])");
  EXPECT_EQ(f_.text("notifications_suggestion_dismissed"), "true");

  // Trimming leaves nothing of this id, and an empty id is refused with an error of its own.
  auto blank = close(" \t ", true);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "user-settings-set-banner-closed-empty-id");

  // Opening a banner that was never closed is no error and leaves the set as it was.
  f_.put("closed_banner_ids", R"(["result-size-explanation"])");
  EXPECT_EQ(close("never-closed", false).value(), false);
  EXPECT_EQ(f_.text("closed_banner_ids"), R"(["result-size-explanation"])");

  // Opening the suggestion banner has to clear both records. If the boolean stayed true, the
  // listing below would still show the id.
  f_.put("closed_banner_ids", R"(["notifications-suggestion"])");
  EXPECT_EQ(close("notifications-suggestion", false).value(), false);
  EXPECT_EQ(f_.text("notifications_suggestion_dismissed"), "false");
  EXPECT_EQ(closed_ids(), Json::array());

  // With no set stored, the boolean alone is enough to put the id in the listing.
  f_.remove("closed_banner_ids");
  f_.put("notifications_suggestion_dismissed", "true");
  EXPECT_EQ(closed_ids(), Json::array({"notifications-suggestion"}));

  // Byte order puts capitals first: "A" is 65, "Zeta" starts with 90 and "a" is 97, and "a"
  // precedes "alpha" as its prefix. The suggestion id is not in this row; it joins because the
  // boolean is still true from the step before.
  f_.put("closed_banner_ids", R"(["alpha","Zeta","a","A"])");
  EXPECT_EQ(closed_ids(), (Json{"A", "Zeta", "a", "alpha", "notifications-suggestion"}));

  // A set that does not read blocks the banner command, not the listing or the boolean.
  f_.put("closed_banner_ids", "5");
  // Changing the set means reading it first, and a row that is a number cannot be read as one. The
  // command stops there instead of starting from an empty set, which would lose what the row
  // holds.
  auto blocked = close("result-size-explanation", true);
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error().message(), StartsWith("user-settings-get-closed-banner-ids\n"));
  // The listing takes the same row as an empty set, so only the id that the boolean adds is left.
  EXPECT_EQ(closed_ids(), Json::array({"notifications-suggestion"}));
  EXPECT_EQ(
      answer("feature_usersettings_set_notifications_suggestion_dismissed", {{"dismissed", false}}),
      false);
  // Clearing the boolean takes away that last id, while the unreadable row keeps its text.
  EXPECT_EQ(closed_ids(), Json::array());
  EXPECT_EQ(f_.text("closed_banner_ids"), "5");

  // The set is written before the boolean. When the second write is refused, the call fails under
  // the key for that step, but the set already holds the id and is not rolled back, so the two
  // rows differ afterwards.
  f_.put("closed_banner_ids", "[]");
  f_.refuse_writes_of("notifications_suggestion_dismissed");
  auto unsynced = close("notifications-suggestion", true);
  ASSERT_FALSE(unsynced);
  EXPECT_THAT(unsynced.error().message(),
              StartsWith("user-settings-sync-notifications-suggestion-banner-closed\n"));
  EXPECT_EQ(f_.text("closed_banner_ids"), R"(["notifications-suggestion"])");
  EXPECT_EQ(f_.text("notifications_suggestion_dismissed"), "false");
}

// These two are called as storage functions and not through the command table.
TEST_F(StoredSettingsCommandsTest, TheLocaleWritersStoreTheirValuesUnchecked) {
  ASSERT_TRUE(f_.run(storage::usersettings_set_selected_locale(f_.store, "en")));
  ASSERT_TRUE(f_.run(storage::usersettings_set_selected_locale_manually_set(f_.store, true)));
  EXPECT_EQ(f_.text("selected_locale"), R"("en")");
  EXPECT_EQ(f_.text("selected_locale_manually_set"), "true");
  f_.refuse_writes_of("selected_locale");
  // The error is that of the refused write, so the odd locale name got as far as the store without
  // being turned down for what it says.
  auto refused = f_.run(storage::usersettings_set_selected_locale(f_.store, "xx-not-a-locale"));
  ASSERT_FALSE(refused);
  // An exact match works because the error comes straight from the storage function and its
  // message is the outermost context alone. Through the command table the message also carries the
  // causes, hence the prefix checks elsewhere.
  EXPECT_EQ(refused.error().message(), "kv-store-set");
  EXPECT_EQ(f_.text("selected_locale"), R"("en")");
}

TEST_F(StoredSettingsCommandsTest, TheLimitsAreCheckedStoredAndReportedOnFailure) {
  // The smallest values that are accepted: each minimum is itself allowed.
  const Json minimums = {
      {"memory_limit", 384000}, {"max_stack_size", 256000}, {"gc_threshold", 512000}};
  EXPECT_EQ(answer("feature_usersettings_set_js_settings", {{"params", minimums}}), minimums);
  // The members are stored in this fixed order, not sorted by name as a dumped Json would be.
  EXPECT_EQ(f_.text(kJsSettings),
            R"({"memory_limit":384000,"max_stack_size":256000,"gc_threshold":512000})");
  EXPECT_EQ(answer("feature_usersettings_get_js_settings"), minimums);

  // Below a minimum: only the first failing member's key, reported once; the old value stays.
  const std::pair<Json, const char*> too_small[] = {
      {{{"memory_limit", 383999}, {"max_stack_size", 256000}, {"gc_threshold", 512000}},
       "store-set-js-settings-memory-limit-too-small"},
      {{{"memory_limit", 0}, {"max_stack_size", 0}, {"gc_threshold", 0}},
       "store-set-js-settings-memory-limit-too-small"},
  };
  // In the first case 383999 is one below the minimum of 384000. In the second all three are too
  // small, but the memory limit is checked first and is the only one named.
  for (const auto& [params, text] : too_small) {
    auto r = call("feature_usersettings_set_js_settings", {{"params", params}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), text);
    // Compared right after each call, so that a doubled report is caught in the round that made
    // it. The get that follows succeeds and adds none.
    expected_reports_.push_back("usersettings-set-js-settings-error");
    EXPECT_EQ(reports_.keys(), expected_reports_);
    EXPECT_EQ(answer("feature_usersettings_get_js_settings"), minimums);
  }

  // The stack size may exceed the memory limit, 20000000 against 384000 here: each limit is held
  // against its own minimum and not against the others.
  const Json big_stack = {
      {"memory_limit", 384000}, {"max_stack_size", 20000000}, {"gc_threshold", 512000}};
  EXPECT_EQ(answer("feature_usersettings_set_js_settings", {{"params", big_stack}}), big_stack);

  // Malformed params never reach the body: nothing stored, nothing reported.
  const Json malformed[] = {
      {{"memory_limit", 384000}, {"max_stack_size", 256000}},
      {{"memory_limit", 384000}, {"max_stack_size", 256000}, {"gc_threshold", 1.5}},
      {{"memory_limit", 384000}, {"max_stack_size", 256000}, {"gc_threshold", -1}},
  };
  // A missing member, a fraction and a negative number all fail while the arguments are decoded.
  // No key is added to the expected reports, so a report from any of these calls would fail the
  // test at its end.
  for (const auto& params : malformed) {
    auto r = call("feature_usersettings_set_js_settings", {{"params", params}});
    ASSERT_FALSE(r) << params.dump();
    EXPECT_THAT(
        r.error().message(),
        StartsWith("invalid args `params` for command `feature_usersettings_set_js_settings`: "));
  }
  EXPECT_EQ(answer("feature_usersettings_get_js_settings"), big_stack);

  // The order of members in the row does not matter, and an unknown one such as "extra" is passed
  // over.
  f_.put(kJsSettings,
         R"({"gc_threshold":600000,"extra":true,"memory_limit":400000,"max_stack_size":300000})");
  EXPECT_EQ(answer("feature_usersettings_get_js_settings"),
            (Json{{"memory_limit", 400000}, {"max_stack_size", 300000}, {"gc_threshold", 600000}}));

  // One row is valid JSON without `gc_threshold`, the other no JSON at all. Both fail under the
  // same key, since a missing limit is not filled in with its default.
  for (const char* damaged : {R"({"memory_limit":400000,"max_stack_size":300000})", "not json"}) {
    f_.put(kJsSettings, damaged);
    auto r = call("feature_usersettings_get_js_settings");
    ASSERT_FALSE(r) << damaged;
    EXPECT_THAT(r.error().message(), StartsWith("store-get-js-settings-deserialization\n"));
    expected_reports_.push_back("usersettings-get-js-settings-error");
    EXPECT_EQ(f_.text(kJsSettings), damaged);  // never replaced by the defaults
  }

  // The values pass the minimum check, so the failure comes from the write, and it is reported
  // under the same key as a value that is too small. The final comparison in `TearDown` checks
  // this last report.
  f_.refuse_writes_of(kJsSettings);
  auto refused = call("feature_usersettings_set_js_settings", {{"params", minimums}});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(),
              StartsWith("store-set-js-settings-serialization\n\nCaused by:\n"));
  expected_reports_.push_back("usersettings-set-js-settings-error");
}

}  // namespace
}  // namespace tw::features::usersettings
