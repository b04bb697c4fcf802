#include "features/mediapresets/file_settings.h"

#include <gtest/gtest.h>

#include "features/mediapresets/store_test_support.h"

namespace tw::features::mediapresets::file_settings_test {
namespace {

using common::MediaType;
using testing::kPredefinedV1;
using testing::kPredefinedV2;
using testing::predefined_of;
using testing::StoreFixture;

class FileSettingsTest : public ::testing::Test {
 protected:
  FileSettingsTest() {
    f_.set_manifest(kPredefinedV2);
    f_.put(std::string(kItemsKey), R"([{"id":"a","displayName":"A","orderIndex":0},)"
                                   R"({"id":"b","displayName":"B","orderIndex":1}])");
    f_.put(std::string(kSelectedIdKey), R"("a")");
    // "a" keeps its settings rows and a video row from before "resolution" was predefined; "b"
    // has no rows at all.
    f_.put(StoreFixture::key("a", "output_directory"), R"({"type":"custom","directory":"/out"})");
    f_.put(StoreFixture::key("a", "output_file_name"), R"({"type":"specificName","name":"n"})");
    f_.put(StoreFixture::key("a", "input_file_behaviour"), R"({"type":"moveToTrash"})");
    f_.put(StoreFixture::key("a", "enable_copy_fs_metadata"), "true");
    f_.put(StoreFixture::presets_key("a", MediaType::video), R"({"quality":{"type":"low"}})");
  }
  StoreFixture f_;
  const ReusableMediaPresetsSettings a_settings_{common::OutputFileDirectoryCustom{"/out"},
                                                 common::OutputFileNameSpecificName{"n"},
                                                 common::InputFileBehaviourMoveToTrash{}, true};
  const ReusableMediaPresetsSettings defaults_{
      common::OutputFileDirectorySameAsInput{},
      common::OutputFileNameBuildFromPattern{testing::kDefaultPattern},
      common::InputFileBehaviourKeep{}, false};
  const std::string a_video_ = R"({"quality":{"type":"low"},"resolution":{"type":"1x"}})";
};

TEST_F(FileSettingsTest, TheSelectedPresetsAreCompletedAndWrittenBackWithTheFourSettings) {
  auto job = f_.run(media_presets_get_selected_presets_and_settings(*f_.store, MediaType::video));
  ASSERT_TRUE(job) << job.error().full_text();
  EXPECT_EQ(job->presets.dump(), a_video_);
  EXPECT_EQ(job->settings, a_settings_);
  EXPECT_EQ(f_.text(StoreFixture::presets_key("a", MediaType::video)), a_video_);

  EXPECT_EQ(f_.run(media_presets_get_selected_processing_settings(*f_.store)),
            (common::CurrentFileParams{a_settings_.output_directory, a_settings_.output_file_name,
                                       a_settings_.input_file_behaviour, true}));
  auto presets = f_.run(media_presets_get_selected_reusable_preset(*f_.store, MediaType::gif));
  ASSERT_TRUE(presets);
  EXPECT_EQ(presets->dump(), predefined_of(kPredefinedV2, MediaType::gif).dump());
}

TEST_F(FileSettingsTest, ThePopoverTakesItsOwnPresetAndForAStaleOneTheSelectedPreset) {
  struct Case {
    std::optional<std::string> popover_row;
    ReusableMediaPresetsSettings expected;
    std::optional<std::string> row_after;
  };
  const Case cases[] = {
      {R"("b")", defaults_, R"("b")"},
      {R"("gone")", a_settings_, std::nullopt},
      {std::nullopt, a_settings_, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.popover_row.value_or("no pop-over row"));
    if (c.popover_row) f_.put(std::string(kPopoverIdKey), *c.popover_row);
    auto job = f_.run(media_presets_get_popover_presets_and_settings(*f_.store, MediaType::video));
    ASSERT_TRUE(job) << job.error().full_text();
    EXPECT_EQ(job->settings, c.expected);
    EXPECT_EQ(f_.text(std::string(kPopoverIdKey)), c.row_after);
  }
}

TEST_F(FileSettingsTest, WithoutASelectedRowOnlyAValidPopoverIdAnswers) {
  f_.run(service::kv_store::kv_store_delete(f_.table, std::string(kSelectedIdKey))).value();
  const auto key = "media-presets-selected-id-missing";
  EXPECT_EQ(f_.run(media_presets_get_selected_processing_settings(*f_.store)).error().full_text(),
            key);
  EXPECT_EQ(f_.run(media_presets_get_selected_presets_and_settings(*f_.store, MediaType::pdf))
                .error()
                .full_text(),
            key);
  EXPECT_EQ(f_.run(media_presets_get_selected_reusable_preset(*f_.store, MediaType::pdf))
                .error()
                .full_text(),
            key);
  EXPECT_EQ(f_.run(media_presets_get_popover_presets_and_settings(*f_.store, MediaType::pdf))
                .error()
                .full_text(),
            key);
  f_.put(std::string(kPopoverIdKey), R"("gone")");
  EXPECT_EQ(f_.run(media_presets_get_popover_presets_and_settings(*f_.store, MediaType::pdf))
                .error()
                .full_text(),
            key);
  f_.put(std::string(kPopoverIdKey), R"("b")");
  auto job = f_.run(media_presets_get_popover_presets_and_settings(*f_.store, MediaType::pdf));
  ASSERT_TRUE(job) << job.error().full_text();
  EXPECT_EQ(job->settings, defaults_);
  EXPECT_EQ(job->presets, predefined_of(kPredefinedV2, MediaType::pdf));
}

// The preset is looked up once for its four rows; a failure is still the first unreadable row in
// the order directory, name, behaviour, copy of metadata.
TEST_F(FileSettingsTest, AnUnreadableSettingFailsWithTheFirstUnreadableRowInTheSettingsOrder) {
  struct Case {
    std::vector<std::string> unreadable;
    std::string first;
  };
  const Case cases[] = {
      {{"enable_copy_fs_metadata", "output_file_name"}, "output_file_name"},
      {{"enable_copy_fs_metadata", "input_file_behaviour", "output_directory"}, "output_directory"},
      {{"enable_copy_fs_metadata"}, "enable_copy_fs_metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    for (const std::string& setting : c.unreadable)
      f_.put(StoreFixture::key("a", setting), R"({"type":"no such kind"})");
    auto settings = f_.run(media_presets_get_selected_processing_settings(*f_.store));
    ASSERT_FALSE(settings);
    EXPECT_TRUE(settings.error().full_text().starts_with("kv-store-get-deserialize key=" +
                                                         StoreFixture::key("a", c.first)))
        << settings.error().full_text();
    for (const std::string& setting : c.unreadable)
      f_.run(service::kv_store::kv_store_delete(f_.table, StoreFixture::key("a", setting))).value();
  }
}

}  // namespace
}  // namespace tw::features::mediapresets::file_settings_test
