#include "features/mf/per_file_params.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include "utils/wire/wire.h"

namespace tw::features::mf {
namespace per_file_params_test {
namespace {

using common::InputFileBehaviourParams;
using common::OutputFileDirectoryParams;
using common::OutputFileNameParams;

const CurrentFileParams kDirOnly{.output_directory = OutputFileDirectoryParams::Custom{"/out"}};
const CurrentFileParams kCopyOnly{.enable_copy_fs_metadata = true};

TEST(PerFileParams, LayersAreStoredMergedAndCleared) {
  struct Row {
    const char* name;
    std::optional<CurrentFileParams> source;
    std::vector<CurrentFileParams> settings_writes;
    std::optional<CurrentFileParams> settings;
    std::optional<CurrentFileParams> effective;
    std::optional<CurrentFileParams> output;
  };
  const CurrentFileParams dir_and_name{
      .output_directory = OutputFileDirectoryParams::Custom{"/a"},
      .output_file_name = OutputFileNameParams::BuildFromPattern{"{input}"}};
  const Row rows[] = {
      {"an empty record without a source removes the entry",
       std::nullopt,
       {kDirOnly, CurrentFileParams{}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"the copy flag over a source directory sets both",
       kDirOnly,
       {kCopyOnly},
       kCopyOnly,
       CurrentFileParams{.output_directory = OutputFileDirectoryParams::Custom{"/out"},
                         .enable_copy_fs_metadata = true},
       kDirOnly},
      {"the copy flag alone has no output settings",
       std::nullopt,
       {kCopyOnly},
       kCopyOnly,
       kCopyOnly,
       std::nullopt},
      {"an empty record keeps the source",
       kDirOnly,
       {kCopyOnly, CurrentFileParams{}},
       std::nullopt,
       kDirOnly,
       kDirOnly},
      {"settings win member by member",
       dir_and_name,
       {CurrentFileParams{.output_directory = OutputFileDirectoryParams::SameAsInput{}}},
       CurrentFileParams{.output_directory = OutputFileDirectoryParams::SameAsInput{}},
       CurrentFileParams{.output_directory = OutputFileDirectoryParams::SameAsInput{},
                         .output_file_name = OutputFileNameParams::BuildFromPattern{"{input}"}},
       CurrentFileParams{.output_directory = OutputFileDirectoryParams::SameAsInput{},
                         .output_file_name = OutputFileNameParams::BuildFromPattern{"{input}"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PerFileParamsStore store;
    if (row.source) media_files_source_params_set(store, "file_1", *row.source);
    for (const auto& write : row.settings_writes)
      media_files_settings_params_set(store, "file_1", write);
    EXPECT_EQ(media_files_settings_params_get(store, "file_1"), row.settings);
    EXPECT_EQ(media_files_source_params_get(store, "file_1"), row.source);
    EXPECT_EQ(media_files_handler_per_file_params(store, "file_1"), row.effective);
    EXPECT_EQ(media_files_per_file_output_params(store, "file_1"), row.output);
    const bool kept = store.with([](auto& entries) { return entries.contains("file_1"); });
    EXPECT_EQ(kept, row.source || row.settings);
  }
}

TEST(PerFileParams, ClearingBothLayersDropsTheEntryAndOtherFilesStay) {
  PerFileParamsStore store;
  media_files_source_params_set(store, "file_1", kDirOnly);
  media_files_settings_params_set(store, "file_1", kCopyOnly);
  media_files_settings_params_set(store, "file_2", kCopyOnly);
  media_files_source_params_set(store, "file_1", {});
  media_files_settings_params_set(store, "file_1", {});
  EXPECT_EQ(store.with([](auto& entries) { return entries.size(); }), 1u);
  EXPECT_EQ(media_files_settings_params_get(store, "file_2"), kCopyOnly);
}

TEST(PerFileParams, AnEmptyRecordIsWrittenAsFourNulls) {
  EXPECT_EQ(wire::write_json(CurrentFileParams{}),
            R"({"outputDirectory":null,"outputFileName":null,"inputFileBehaviour":null,)"
            R"("enableCopyFsMetadata":null})");
  EXPECT_TRUE(current_file_params_is_empty(CurrentFileParams{}));
  EXPECT_FALSE(current_file_params_is_empty(CurrentFileParams{.enable_copy_fs_metadata = false}));
}

TEST(PerFileParams, OverlappingUpdatesOfDifferentMembersBothSurvive) {
  PerFileParamsStore store;
  std::latch started(2);
  // Each change waits inside its read-change-write, so that a store that read and wrote in two
  // holds would let the other change's write be lost.
  auto slow = [&](std::function<void(CurrentFileParams&)> set) {
    return [&, set] {
      started.arrive_and_wait();
      media_files_settings_params_update(store, "file_1", [&](CurrentFileParams& p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        set(p);
      });
    };
  };
  std::thread a(slow([](CurrentFileParams& p) { p.enable_copy_fs_metadata = true; }));
  std::thread b(slow([](CurrentFileParams& p) {
    p.input_file_behaviour = InputFileBehaviourParams::MoveToTrash{};
  }));
  a.join();
  b.join();
  EXPECT_EQ(media_files_settings_params_get(store, "file_1"),
            (CurrentFileParams{.input_file_behaviour = InputFileBehaviourParams::MoveToTrash{},
                               .enable_copy_fs_metadata = true}));

  // A change that unsets the last member clears the layer.
  media_files_settings_params_update(store, "file_1", [](CurrentFileParams& p) { p = {}; });
  EXPECT_EQ(media_files_settings_params_get(store, "file_1"), std::nullopt);
}

TEST(PerFileParams, PresetsOverrideReplacesAndRemovesOnce) {
  PresetsOverrideStore store;
  EXPECT_EQ(media_presets_override_get(store, "file_1"), std::nullopt);
  media_presets_override_set(store, "file_1", {{"quality", {{"type", "low"}}}});
  media_presets_override_set(store, "file_1", {{"resolution", nullptr}});
  EXPECT_EQ(media_presets_override_get(store, "file_1"), (nlohmann::json{{"resolution", nullptr}}));
  EXPECT_EQ(media_presets_override_remove(store, "file_1"),
            (nlohmann::json{{"resolution", nullptr}}));
  EXPECT_EQ(media_presets_override_remove(store, "file_1"), std::nullopt);
  EXPECT_EQ(media_presets_override_remove(store, "never"), std::nullopt);
}

TEST(PerFileParams, OnlyAnOverrideBeyondTheTrimHasSettings) {
  struct Row {
    const char* json;
    bool has_settings;
  };
  const Row rows[] = {
      {R"({"trim":{"start":1}})", false},
      {R"({"trim":{"start":1},"quality":null})", false},
      {R"({"quality":{"type":"low"}})", true},
      {R"({"trim":{"start":1},"quality":{"type":"low"}})", true},
      {R"({})", false},
      {R"({"quality":null,"resolution":null})", false},
      {R"([{"quality":1}])", false},
      {R"("quality")", false},
      {R"(null)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(presets_override_has_settings(nlohmann::json::parse(row.json)), row.has_settings);
  }
}

TEST(PerFileParams, MergeTakesEachSetMemberOfTheUpperLayer) {
  const CurrentFileParams lower{.output_directory = OutputFileDirectoryParams::SameAsInput{},
                                .input_file_behaviour = InputFileBehaviourParams::Keep{},
                                .enable_copy_fs_metadata = true};
  EXPECT_EQ(current_file_params_merge(std::nullopt, lower), lower);
  EXPECT_EQ(current_file_params_merge(
                CurrentFileParams{.output_file_name = OutputFileNameParams::SpecificName{"x"},
                                  .enable_copy_fs_metadata = false},
                lower),
            (CurrentFileParams{.output_directory = OutputFileDirectoryParams::SameAsInput{},
                               .output_file_name = OutputFileNameParams::SpecificName{"x"},
                               .input_file_behaviour = InputFileBehaviourParams::Keep{},
                               .enable_copy_fs_metadata = false}));
}

}  // namespace
}  // namespace per_file_params_test
}  // namespace tw::features::mf
