// The twelve watch-folder commands through the program's command table and the headless
// application's `invoke`, over the real stores: what each answers for a fresh and an edited
// folder, the outermost key of a failure, and arguments refused before the store is reached.
#include "features/watchdirectories/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/watchdirectories/test_support.h"

namespace watchdirectories_commands_test {
namespace {

using ::testing::StartsWith;
using tw::features::common::MediaType;
using tw::features::watchdirectories::testing::Json;
using tw::features::watchdirectories::testing::WatchSettingsFixture;

// The commands take the folder as plain text and keep its settings under that text; no test here
// creates it on disk.
constexpr char kDir[] = "/w/in";

class WatchDirectoriesCommandsTest : public ::testing::Test, public WatchSettingsFixture {
 protected:
  // For calls that must succeed. A failure yields a null Json, which would equal the `nullptr`
  // expected of the setters, so the check in here is what catches a failing one.
  Json answer(const std::string& command, Json args) {
    auto r = call(command, std::move(args));
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error().full_text());
    return r ? *r : Json();
  }
  // A row's `{}` is a null Json, which `operator[]` turns into an object, so it becomes
  // {"directory": "/w/in"}.
  static Json args(Json more = Json::object(), const std::string& dir = kDir) {
    more["directory"] = dir;
    return more;
  }
};

TEST_F(WatchDirectoriesCommandsTest, AFreshFolderAnswersTheSavedPresetAndASetIsReadBack) {
  struct Case {
    const char* get;
    Json get_args;
    Json fresh;
    const char* set;
    Json set_args;
    Json after;
  };
  // Four setters are read back exactly as sent, even an empty name. Media presets differ: the
  // patch {"a": 2} names only `a`, yet the getter must still answer `b` as {"x": 1, "y": 2}, so a
  // set merges into the baseline instead of replacing it.
  const Case cases[] = {
      {"feature_watchdirectories_get_output_directory",
       {},
       {{"type", "custom"}, {"directory", "/out"}},
       "feature_watchdirectories_set_output_directory",
       {{"params", {{"type", "custom"}, {"directory", "/not/checked"}}}},
       {{"type", "custom"}, {"directory", "/not/checked"}}},
      {"feature_watchdirectories_get_output_filename",
       {},
       {{"type", "specificName"}, {"name", "n"}},
       "feature_watchdirectories_set_output_filename",
       {{"params", {{"type", "specificName"}, {"name", ""}}}},
       {{"type", "specificName"}, {"name", ""}}},
      {"feature_watchdirectories_get_input_file_behaviour",
       {},
       {{"type", "keep"}},
       "feature_watchdirectories_set_input_file_behaviour",
       {{"params", {{"type", "moveToTrash"}}}},
       {{"type", "moveToTrash"}}},
      {"feature_watchdirectories_get_enable_copy_fs_metadata",
       {},
       true,
       "feature_watchdirectories_set_enable_copy_fs_metadata",
       {{"enabled", false}},
       false},
      {"feature_watchdirectories_get_media_presets",
       {{"mediaType", "video"}},
       Json::parse(tw::features::watchdirectories::testing::kBaselineVideo),
       "feature_watchdirectories_set_media_presets",
       {{"mediaType", "video"}, {"presets", {{"a", 2}}}},
       {{"a", 2}, {"b", {{"x", 1}, {"y", 2}}}}},
  };
  for (const auto& c : cases) {
    // Without this reset the previous row's set would make the first has-settings check answer
    // true.
    ASSERT_TRUE(call("feature_watchdirectories_reset_directory_settings", args()));
    EXPECT_EQ(answer("feature_watchdirectories_has_directory_settings", args()), false);
    EXPECT_EQ(answer(c.get, args(c.get_args)), c.fresh) << c.get;
    EXPECT_EQ(answer(c.set, args(c.set_args)), nullptr) << c.set;
    EXPECT_EQ(answer(c.get, args(c.get_args)), c.after) << c.get;
    // One stored value, of whichever of the five kinds, is enough for the folder to count as
    // having settings.
    EXPECT_EQ(answer("feature_watchdirectories_has_directory_settings", args()), true) << c.set;
  }
  // Any folder text keeps its settings under exactly that text, watched or not.
  EXPECT_EQ(answer("feature_watchdirectories_has_directory_settings", args({}, "/w/in/")), false);
  // The last row's value is still stored here. The reset must delete it, not blank it, so that the
  // table ends without rows.
  EXPECT_EQ(answer("feature_watchdirectories_reset_directory_settings", args()), nullptr);
  EXPECT_EQ(row_count(), 0u);
}

TEST_F(WatchDirectoriesCommandsTest, AFailureRepliesWithItsOutermostKeyAlone) {
  struct Case {
    const char* command;
    Json args;
    const char* reply;
  };
  // A number and an array both get through argument decoding and fail only inside the command, so
  // the reply is a key and not the "invalid args" text.
  const Case cases[] = {
      {"feature_watchdirectories_set_media_presets",
       {{"mediaType", "video"}, {"presets", 5}},
       "watch-directories-set-presets-diff"},
      {"feature_watchdirectories_set_media_presets",
       {{"mediaType", "video"}, {"presets", Json::array()}},
       "watch-directories-set-presets-diff"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, args(c.args));
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error().message(), c.reply);
  }
  // Valid JSON of the wrong shape: an array where the getter answers an object. The has-settings
  // command fails on this row too, and replies with the getter's key.
  put_row(key(kDir, "output_directory"), "[]");
  const std::pair<const char*, const char*> broken[] = {
      {"feature_watchdirectories_get_output_directory", "watch-directories-get-output-directory"},
      {"feature_watchdirectories_has_directory_settings", "watch-directories-get-output-directory"},
  };
  for (const auto& [command, reply] : broken) {
    auto r = call(command, args());
    ASSERT_FALSE(r) << command;
    EXPECT_EQ(r.error().message(), reply);
  }
  // Without a selected preset there is no baseline to read. A well-formed set of the flag then
  // fails under the baseline's key, and the media getter replies with the presets' own key.
  ASSERT_TRUE(run(tw::service::kv_store::kv_store_delete(
      f_.table, std::string(tw::features::mediapresets::kSelectedIdKey))));
  auto r = call("feature_watchdirectories_set_enable_copy_fs_metadata", args({{"enabled", false}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "watch-directories-get-baseline-file-params");
  r = call("feature_watchdirectories_get_media_presets", args({{"mediaType", "gif"}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "media-presets-selected-id-missing");
}

// With the table gone, any read or write would fail in the store; these fail in decoding.
TEST_F(WatchDirectoriesCommandsTest, IllFormedArgumentsAreRefusedBeforeTheStore) {
  sql("DROP TABLE " + store.table().quoted());
  // The ill-formed values are an unknown media type, an unknown `type` tag and a string where a
  // boolean belongs.
  const std::pair<const char*, Json> cases[] = {
      {"feature_watchdirectories_get_media_presets", {{"mediaType", "audio"}}},
      {"feature_watchdirectories_set_media_presets", {{"mediaType", "audio"}, {"presets", {}}}},
      {"feature_watchdirectories_set_output_directory", {{"params", {{"type", "elsewhere"}}}}},
      {"feature_watchdirectories_set_output_filename", {{"params", {{"type", "elsewhere"}}}}},
      {"feature_watchdirectories_set_input_file_behaviour", {{"params", {{"type", "elsewhere"}}}}},
      {"feature_watchdirectories_set_enable_copy_fs_metadata", {{"enabled", "no"}}},
  };
  for (const auto& [command, more] : cases) {
    auto r = call(command, args(more));
    ASSERT_FALSE(r) << command;
    EXPECT_THAT(r.error().message(), StartsWith("invalid args `")) << command;
  }
  // The counter-check: well-formed arguments on the same dropped table get as far as the store and
  // fail under the command's key. This shows that the table is really gone and that the refusals
  // above came before any use of it.
  auto r = call("feature_watchdirectories_get_output_directory", args());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "watch-directories-get-output-directory");
}

}  // namespace
}  // namespace watchdirectories_commands_test
