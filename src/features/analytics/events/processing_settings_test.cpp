/*
 * Checks the processing-settings snapshot on three levels: gathered from stored rows, counted from
 * a name pattern alone, and written to JSON and read back. The gathering tests share a fixture
 * with one selected preset that has no rows of its own; they store or delete rows as JSON text,
 * call gather() and compare members of the result. The fixture's reports tell a silent fallback
 * from a reported one. The record tests need no store and start from sample_settings().
 */
#include "features/analytics/events/processing_settings.h"

#include <gtest/gtest.h>

#include "features/analytics/events/test_support.h"

#include "features/mediapresets/store_test_support.h"
#include "features/usersettings/storage.h"

namespace tw::features::analytics {
namespace {

using common::OutputFileNameParams;
using mediapresets::testing::StoreFixture;
using nlohmann::json;
using output_file_name_analytics::BuildFromPattern;
using output_file_name_analytics::SpecificName;
using testing::member_names;

constexpr char kDefaultPattern[] = "{input} {counter}";

class ProcessingSettingsGatherTest : public ::testing::Test {
 protected:
  ProcessingSettingsGatherTest() {
    f_.set_manifest(mediapresets::testing::kPredefinedV2);
    f_.put(std::string(mediapresets::kItemsKey),
           R"([{"id":"a","displayName":"A","orderIndex":0}])");
    // The stored value is JSON text, hence the quotes inside the raw string. Without this row the
    // gathering fails with media-presets-selected-id-missing instead of falling back to defaults.
    f_.put(std::string(mediapresets::kSelectedIdKey), R"("a")");
    StoreFixture::check(f_.run(usersettings::storage::user_settings_store_init_table(settings_)));
  }

  // Hands back the snapshot as the JSON value that would be written, so tests see wire names and
  // an omitted member shows up as missing. A failed gathering comes back as its error; gather()
  // itself asserts nothing.
  Result<json> gather() {
    auto r = f_.run(analytics_collect_processing_settings(settings_, *f_.store, kDefaultPattern));
    if (!r) return std::unexpected(r.error());
    return wire::to_json_value(*r);
  }
  // `value` must already be JSON text: plain true for a flag, but "yes" with its own quotes for a
  // string.
  void set_setting(const std::string& key, const std::string& value) {
    StoreFixture::check(
        f_.run(service::kv_store::kv_store_set_text(settings_.table(), key, value)));
  }
  void remove_setting(const std::string& key) {
    StoreFixture::check(f_.run(service::kv_store::kv_store_delete(settings_.table(), key)));
  }

  StoreFixture f_;
  // Must stay below f_: members are initialised in declaration order, and this initialiser uses
  // f_.db and f_.manifest. The table itself is created later, in the constructor body.
  usersettings::storage::Storage settings_ =
      *usersettings::storage::user_settings_store_new(f_.db, "user_settings", f_.manifest);
};

TEST_F(ProcessingSettingsGatherTest, NothingStoredGivesTheDefaults) {
  auto got = gather();
  ASSERT_TRUE(got) << got.error().full_text();
  const json all_types = {"video", "image", "gif", "pdf"};
  EXPECT_EQ((*got)["input_file_behaviour_params"], (json{{"type", "keep"}}));
  EXPECT_EQ((*got)["output_file_directory"], (json{{"type", "sameAsInput"}}));
  EXPECT_EQ((*got)["enable_copy_fs_metadata"], false);
  EXPECT_EQ((*got)["hardware_acceleration_enabled"], false);
  EXPECT_EQ((*got)["retry_larger_outputs_enabled"], true);
  EXPECT_EQ((*got)["drop_directories_enabled"], true);
  EXPECT_EQ((*got)["drop_directories_depth"], (json{{"depth", 1}, {"type", "limited"}}));
  EXPECT_EQ((*got)["clipboard_auto_compression_media_types"], all_types);
  EXPECT_EQ((*got)["drop_directories_media_types"], all_types);
  for (const char* flag :
       {"output_files_to_clipboard_on_complete_enabled", "clipboard_auto_compression_enabled",
        "clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled",
        "deeplink_compression_show_popover_enabled", "watch_directories_enabled",
        "watch_directories_show_popover_enabled"})
    EXPECT_EQ((*got)[flag], false) << flag;
  // The preset has no name row, so the pattern in force equals the default that gather() passes
  // in: not custom, with {input} and {counter} found once each, which makes 2.
  EXPECT_EQ((*got)["output_file_name"], (json{{"type", "buildFromPattern"},
                                              {"uses_custom_output_pattern", false},
                                              {"uses_input_token", true},
                                              {"uses_date_token", false},
                                              {"uses_time_token", false},
                                              {"uses_timestamp_token", false},
                                              {"uses_counter_token", true},
                                              {"uses_quality_token", false},
                                              {"uses_resolution_token", false},
                                              {"pattern_tokens_count", 2}}));
  EXPECT_FALSE(got->contains("actual_media_presets"));
  EXPECT_TRUE(f_.report_keys().empty());
}

// Stores one row, gathers, compares the one member it feeds and deletes the row again, so that a
// case does not run on top of the previous one's setting. Row names and member names may differ:
// enable_watch_directories feeds watch_directories_enabled.
TEST_F(ProcessingSettingsGatherTest, EachStoredRowChangesItsMember) {
  struct Case {
    bool preset_row;  // a row of the selected preset, else a user setting
    std::string key;
    std::string value;
    std::string member;
    // Left null for concurrent_jobs, where the loop compares the gif count instead.
    json expected;
  };
  // Rows of the wrong type must give the member's default, not simply false: "yes" leaves
  // retry_larger_outputs_enabled true, 5 leaves drop_directories_enabled true, and [] leaves the
  // watch popover flag false.
  const Case cases[] = {
      {false, "hardware_acceleration", "true", "hardware_acceleration_enabled", true},
      {false, "retry_larger_outputs_enabled", "false", "retry_larger_outputs_enabled", false},
      {false, "retry_larger_outputs_enabled", R"("yes")", "retry_larger_outputs_enabled", true},
      {false, "media_type_concurrent_jobs__MediaType::Gif", "3", "concurrent_jobs", nullptr},
      {false, "clipboard_auto_compression_media_types", R"(["gif"])",
       "clipboard_auto_compression_media_types", json{"gif"}},
      {false, "drop_directories_depth", R"({"type":"unlimited"})", "drop_directories_depth",
       json{{"type", "unlimited"}}},
      {false, "enable_watch_directories", "true", "watch_directories_enabled", true},
      {false, "clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled", "true",
       "clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled", true},
      {false, "enable_drop_directories", "5", "drop_directories_enabled", true},
      {false, "watch_directories_show_popover_enabled", "[]",
       "watch_directories_show_popover_enabled", false},
      {true, "output_directory", R"({"type":"custom","directory":""})", "output_file_directory",
       json{{"type", "custom"}, {"uses_custom_output_directory", true}}},
      {true, "output_file_name", R"({"type":"specificName","name":""})", "output_file_name",
       json{{"type", "specificName"}, {"uses_custom_output_name", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    // Preset rows and user settings live in different tables and under different keys; the
    // deletion below has to use the same pair.
    const std::string key = c.preset_row ? StoreFixture::key("a", c.key) : c.key;
    if (c.preset_row) {
      f_.put(key, c.value);
    } else {
      set_setting(key, c.value);
    }
    auto got = gather();
    ASSERT_TRUE(got) << got.error().full_text();
    if (c.member == "concurrent_jobs") {
      EXPECT_EQ((*got)["concurrent_jobs"]["gif"], 3);
    } else {
      EXPECT_EQ((*got)[c.member], c.expected);
    }
    if (c.preset_row) {
      StoreFixture::check(f_.run(service::kv_store::kv_store_delete(f_.table, key)));
    } else {
      remove_setting(key);
    }
  }
  // The cases above include three flags of the wrong type, so this also shows that such a flag
  // falls back without a report.
  EXPECT_TRUE(f_.report_keys().empty());
}

// Works in two halves. With a preset selected, the unreadable count is reported, which proves the
// probe works; with the selection removed, the same bad row is still stored, so an empty report
// list means the gathering stopped before reading it.
TEST_F(ProcessingSettingsGatherTest, WithoutASelectedPresetNothingElseIsRead) {
  // A concurrent-jobs count that cannot be read is reported by its reader: the report shows
  // whether the gathering got as far as the user settings.
  set_setting("media_type_concurrent_jobs__MediaType::Video", R"("many")");
  ASSERT_TRUE(gather());
  EXPECT_EQ(f_.report_keys(), std::vector<std::string>{usersettings::kConcurrentJobsErrorKey});
  // Drops the first half's report, which would otherwise hide whether the second gathering adds
  // one.
  f_.reports.sink().clear();

  StoreFixture::check(f_.run(
      service::kv_store::kv_store_delete(f_.table, std::string(mediapresets::kSelectedIdKey))));
  auto got = gather();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "media-presets-selected-id-missing");
  EXPECT_TRUE(f_.report_keys().empty());
}

// Calls the counting function directly. Members left out of the designated initialisers stay false
// or 0, so an expectation also states which tokens must not be found.
TEST(OutputFileNameTokensTest, CountsOccurrencesOfTheSevenTokensAndComparesWithTheDefault) {
  struct Case {
    OutputFileNameParams params;
    std::optional<std::string> default_pattern;
    OutputFileNameAnalytics expected;
  };
  const std::optional<std::string> def = kDefaultPattern;
  // Matching is exact: in the case with {Input} and { input } neither counts, because of the
  // capital and the spaces, leaving {quality} and {resolution} for a count of 2. The last case
  // repeats the default pattern without a default to compare with, and so it is custom.
  const Case cases[] = {
      {OutputFileNameParams::SpecificName{"x"}, def, SpecificName{true}},
      {OutputFileNameParams::BuildFromPattern{kDefaultPattern}, def,
       BuildFromPattern{.uses_custom_output_pattern = false,
                        .uses_input_token = true,
                        .uses_counter_token = true,
                        .pattern_tokens_count = 2}},
      // "{time}" is not found inside "{timestamp}"; a token used twice counts twice.
      {OutputFileNameParams::BuildFromPattern{"{date}{date}-{timestamp}"}, def,
       BuildFromPattern{.uses_custom_output_pattern = true,
                        .uses_date_token = true,
                        .uses_timestamp_token = true,
                        .pattern_tokens_count = 3}},
      {OutputFileNameParams::BuildFromPattern{"{time}{timestamp}"}, def,
       BuildFromPattern{.uses_custom_output_pattern = true,
                        .uses_time_token = true,
                        .uses_timestamp_token = true,
                        .pattern_tokens_count = 2}},
      {OutputFileNameParams::BuildFromPattern{"{Input} { input } {quality}{resolution}"}, def,
       BuildFromPattern{.uses_custom_output_pattern = true,
                        .uses_quality_token = true,
                        .uses_resolution_token = true,
                        .pattern_tokens_count = 2}},
      {OutputFileNameParams::BuildFromPattern{""}, def,
       BuildFromPattern{.uses_custom_output_pattern = true}},
      {OutputFileNameParams::BuildFromPattern{kDefaultPattern}, std::nullopt,
       BuildFromPattern{.uses_custom_output_pattern = true,
                        .uses_input_token = true,
                        .uses_counter_token = true,
                        .pattern_tokens_count = 2}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(analytics_output_file_name_tokens(c.params, c.default_pattern), c.expected)
        << wire::write_json(c.params);
}

// The four job counts differ so that two swapped fields would show, and the depth of 2 differs
// from the 1 that the gathering gives by default. actual_media_presets stays empty, which both
// record tests rely on.
MediaProcessingSettings sample_settings() {
  MediaProcessingSettings s;
  s.concurrent_jobs = {1, 2, 3, 4};
  s.output_file_name = BuildFromPattern{.uses_input_token = true, .pattern_tokens_count = 1};
  s.clipboard_auto_compression_media_types = {common::MediaType::gif};
  s.drop_directories_depth = usersettings::DropDirectoriesLimited{2};
  s.drop_directories_media_types = {common::MediaType::video, common::MediaType::pdf};
  return s;
}

// nlohmann::json keeps object members sorted by name, so the order here is alphabetical and not
// that of the wire description.
TEST(ProcessingSettingsRecordTest, WrittenInNameOrderAndReadBack) {
  MediaProcessingSettings s = sample_settings();
  // 17 names for the 18 described fields: the empty actual_media_presets is left out.
  EXPECT_EQ(
      member_names(wire::to_json_value(s)),
      (std::vector<std::string>{
          "clipboard_auto_compression_enabled", "clipboard_auto_compression_media_types",
          "clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled",
          "concurrent_jobs", "deeplink_compression_show_popover_enabled", "drop_directories_depth",
          "drop_directories_enabled", "drop_directories_media_types", "enable_copy_fs_metadata",
          "hardware_acceleration_enabled", "input_file_behaviour_params", "output_file_directory",
          "output_file_name", "output_files_to_clipboard_on_complete_enabled",
          "retry_larger_outputs_enabled", "watch_directories_enabled",
          "watch_directories_show_popover_enabled"}));
  EXPECT_EQ(member_names(wire::to_json_value(s)["output_file_name"]),
            (std::vector<std::string>{
                "pattern_tokens_count", "type", "uses_counter_token", "uses_custom_output_pattern",
                "uses_date_token", "uses_input_token", "uses_quality_token",
                "uses_resolution_token", "uses_time_token", "uses_timestamp_token"}));

  s.actual_media_presets = {{"file_1", common::MediaType::gif, 2, json{{"fps", 10}}}};
  const json written = wire::to_json_value(s);
  EXPECT_EQ(member_names(written).front(), "actual_media_presets");
  EXPECT_EQ(written["actual_media_presets"], (json::array({{{"attempts_count", 2},
                                                            {"id", "file_1"},
                                                            {"media_type", "gif"},
                                                            {"presets", {{"fps", 10}}}}})));
  EXPECT_EQ(wire::read_json<MediaProcessingSettings>(wire::write_json(s)), s);
  // Round trip without the optional member: its absence must read back as an empty list for the
  // two records to be equal.
  const MediaProcessingSettings plain = sample_settings();
  EXPECT_EQ(wire::read_json<MediaProcessingSettings>(wire::write_json(plain)), plain);
}

// The failing cases damage one member of a valid snapshot or replace the whole value, and the
// exact error text is compared.
TEST(ProcessingSettingsRecordTest, Readers) {
  const json written = wire::to_json_value(sample_settings());
  struct Case {
    const char* name;
    json value;
    const char* error;  // "" reads
  };
  auto without = [&](const char* member) {
    json v = written;
    v.erase(member);
    return v;
  };
  auto with = [&](const char* member, json value) {
    json v = written;
    v[member] = std::move(value);
    return v;
  };
  // The last case gives the fields by position, as an array. Its message counts 18 elements, the
  // optional one included, so adding a field to the snapshot changes this text.
  const Case cases[] = {
      {"no actual_media_presets", written, ""},
      {"no drop_directories_media_types", without("drop_directories_media_types"),
       "missing field `drop_directories_media_types`"},
      {"negative video jobs",
       with("concurrent_jobs", {{"video", -1}, {"image", 1}, {"gif", 1}, {"pdf", 1}}),
       "invalid value: integer `-1`, expected u64"},
      {"unknown directory type", with("output_file_directory", {{"type", "elsewhere"}}),
       "unknown variant `elsewhere`, expected `sameAsInput` or `custom`"},
      {"custom directory without its flag", with("output_file_directory", {{"type", "custom"}}),
       "missing field `uses_custom_output_directory`"},
      {"array form too short", json::array({false, true}),
       "invalid length 2, expected struct MediaProcessingSettings with 18 elements"},
  };
  for (const auto& c : cases) {
    auto read = wire::read_value<MediaProcessingSettings>(c.value);
    if (*c.error == '\0') {
      ASSERT_TRUE(read) << c.name << ": " << read.error().message();
      EXPECT_TRUE(read->actual_media_presets.empty()) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace tw::features::analytics
