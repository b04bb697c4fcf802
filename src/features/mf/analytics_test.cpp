/*
 * Checks the size, percentage and extension helpers with plain tables, and the gathering and
 * tracking functions through a handler whose files, jobs, times and sources are filled in
 * directly, without running any processing. The fixture installs a settings source that can be
 * told to fail, and scoped recorders collect the events and error reports sent while they live.
 * Each coroutine is run to its end before the recorders are examined. A tracker is therefore
 * judged by two lists: the events it sent and the keys it reported.
 */
#include "features/mf/analytics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "features/analytics/report.h"
#include "features/mf/handler_test_support.h"
#include "service/sql/test_support.h"

namespace tw::features::mf {
namespace mf_analytics_test {
namespace {

namespace engine = ext::engine;
namespace status = analytics::media_file_status;
using analytics::MediaFileInfo;
using analytics::ScopedRecordingEvents;
using analytics::ScopedRecordingReports;
using common::MediaType;
using testing::HandlerFixture;

TEST(FormatByteSizeText, DividesByThousandAtMostThreeTimes) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The steps are decimal, so 1'536'000 is 1.54 MB. 1005 gives "1.00 KB" because 1.005 is stored
  // as a double slightly below that value, and 5'000'000'000'000 stays in GB because no larger
  // unit follows.
  const Case cases[] = {
      {0, "0.00 B"},           {999, "999.00 B"},          {1000, "1.00 KB"},
      {1005, "1.00 KB"},       {1125, "1.12 KB"},  // an exact tie keeps the even digit
      {1'500'000, "1.50 MB"},  {1'536'000, "1.54 MB"},     {5'000'000'000'000, "5000.00 GB"},
      {999'999, "1000.00 KB"}, {2'345'678'901, "2.35 GB"}, {1'000'000'000'000, "1000.00 GB"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_byte_size_text(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(format_optional_byte_size_text(1000), "1.00 KB");
  // An unknown size stays unknown and does not turn into "0.00 B".
  EXPECT_EQ(format_optional_byte_size_text(std::nullopt), std::nullopt);
}

TEST(AnalyticsFileExtension, LowerCasedTextAfterTheLastFullStop) {
  // Three results lie close together here: a name without a full stop gives the whole name, one
  // ending in a full stop gives an empty text, and a path without a file name gives the
  // placeholder.
  const std::pair<const char*, const char*> cases[] = {
      {"/in/Clip.MP4", "mp4"}, {"/in/README", "readme"}, {"/in/name.", ""},
      {"/", "_empty"},         {"", "_empty"},
  };
  for (const auto& [path, extension] : cases)
    EXPECT_EQ(analytics_file_extension(path), extension) << path;
}

TEST(OutputSizeDifferencePercentage, SignedWholePercentOfTheInput) {
  struct Case {
    std::uint64_t input;
    std::uint64_t output;
    std::optional<std::int32_t> percent;
  };
  // 1000 to 1001 is 0.1 percent and rounds to 0, while an input of 0 has no percentage at all. The
  // row from 1 to the largest 64-bit size goes far beyond an int32 and must stop at its maximum.
  const Case cases[] = {
      {1000, 600, -40},
      {1000, 500, -50},
      {1000, 1500, 50},
      {1000, 1001, 0},
      {4'000'000'000, 1'000'000'000, -75},
      {600, 1000, 67},
      {1000, 1000, 0},
      {0, 600, std::nullopt},
      {5'000'000'000, 1'000'000'000, -80},  // the difference does not wrap at 32 bits
      {8, 9, 13},                           // 12.5 rounds away from zero
      {8, 7, -13},
      {1, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int32_t>::max()},
      {3, 0, -100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(output_size_difference_percentage(c.input, c.output), c.percent)
        << c.input << " -> " << c.output;
}

// Gives every test its own handler, temporary folder and settings source, with short helpers that
// put jobs and times straight into the engine's tables.
class MediaFilesAnalyticsTest : public ::testing::Test {
 protected:
  void SetUp() override { analytics::install_processing_settings_source(settings); }
  // The source is installed through a free function and not held by the handler, so it is taken
  // out again to keep one test's settings from answering in the next.
  void TearDown() override { analytics::install_processing_settings_source(nullptr); }

  Handler& handler() { return *h.handler_; }
  // The file holds exactly `bytes` characters, so the expected size is known. The stream is a
  // temporary that closes at the end of its statement, which puts the content on disk before the
  // path is returned.
  std::string write(const std::string& name, std::size_t bytes) {
    auto path = dir.path() / name;
    std::ofstream(path) << std::string(bytes, 'x');
    return path.string();
  }
  // The sizes of the items as the intake reads them, once for the whole batch.
  std::vector<Result<zodovud::path::FileMetadata>> metadata(const std::vector<InputFile>& items) {
    std::vector<std::string> paths;
    for (const InputFile& item : items)
      paths.push_back(item.absolute_path);
    return h.run(zodovud::path::fs_files_metadata(h.f_.rt, std::move(paths)));
  }
  // The finish test calls this repeatedly for one id and relies on the later job replacing the
  // earlier one.
  void job(const std::string& id, engine::Job j) {
    engine::engine_jobs_insert(handler().engine_state, id, std::move(j));
  }
  // Both times are offsets in milliseconds from one fixed instant, so 100 and 1600 make a duration
  // of 1500. An absent value writes no entry into its table, which stands for a job that has not
  // started or not finished.
  void times(const std::string& id, std::optional<int> start_ms, std::optional<int> finish_ms) {
    const auto base = engine::JobClock::time_point(std::chrono::seconds(1'700'000'000));
    if (start_ms)
      handler().engine_state.durations_started->with(
          [&](auto& m) { m[id] = base + std::chrono::milliseconds(*start_ms); });
    if (finish_ms)
      handler().engine_state.durations_finished->with(
          [&](auto& m) { m[id] = base + std::chrono::milliseconds(*finish_ms); });
  }
  // Without an output the shared values are still present and only their file list is unset. A job
  // that lost its shared values altogether has to be made by resetting them afterwards.
  static engine::JobCompleted completed(const std::string& id,
                                        std::optional<engine::OutputFileInfo> output) {
    engine::JobSharedValues shared{.input_file_path = "/in"};
    if (output) shared.output_files = std::vector{*output};
    return engine::JobCompleted{
        .id = id, .stage = {"s", 0, 1, "ext"}, .shared_values = std::move(shared)};
  }

  // The flag is set so that a test can recognise these settings inside an event.
  std::shared_ptr<analytics::RecordingProcessingSettings> settings =
      std::make_shared<analytics::RecordingProcessingSettings>(
          analytics::MediaProcessingSettings{.hardware_acceleration_enabled = true});
  service::sql::testing::TempDir dir{"mf-analytics"};
  // Members are destroyed in reverse order, so the handler goes before the temporary folder and
  // the settings declared above it.
  HandlerFixture h;
};

TEST_F(MediaFilesAnalyticsTest, FileInfoFromTheFileItsJobAndItsTimes) {
  const engine::JobStage failed_stage{"convert", 1, 2, "ext-a"};
  const execution_source::Triggered triggered{trigger_source::WebBottomBarCompressButton{}};
  struct Case {
    MediaFile file;
    std::optional<engine::Job> job;
    std::optional<int> start, finish;
    MediaFileInfo expected;  // source, media type and input size come from `file`
  };
  // Each row states only how it differs from the plain entry: `with` takes a copy, lets the
  // callback change it and returns it.
  auto with = [](MediaFileInfo info, auto change) {
    change(info);
    return info;
  };
  // The type is forced to image even for a path such as "/in/clip.MP4", which shows that the entry
  // copies the file's stored type and does not derive it from the extension.
  auto file = [](std::string id, std::string path, std::uint64_t size) {
    MediaFile f = testing::file(std::move(id), std::move(path));
    f.input_file_size = size;
    f.media_type = MediaType::image;
    return f;
  };
  // The plain entry is that of an idle file without output, duration or execution source; it is
  // also what a file without a job is expected to give.
  auto base = [](std::string ext, std::uint64_t size) {
    MediaFileInfo info;
    info.source = common::source::AppMenu{};
    info.media_type = MediaType::image;
    info.input_file_extension = std::move(ext);
    info.input_size = size;
    info.input_size_readable = format_byte_size_text(size);
    info.status = status::Idle{};
    return info;
  };
  // The rows must ascend by id as text, because results are compared by position and come in map
  // order. An id such as "file_10" would sort before "file_2" and shift the rows.
  const std::vector<Case> cases = {
      {file("file_1", "/in/clip.MP4", 1000),
       completed("file_1", engine::OutputFileInfo{"/out/clip.WebP", 600}), 100, 1600,
       with(base("mp4", 1000),
            [](MediaFileInfo& i) {
              // The format comes from the output's path, "/out/clip.WebP", lower-cased in the same
              // way as the input extension.
              i.output_format = "webp";
              i.output_size = 600;
              i.output_size_readable = "600.00 B";
              // (600 - 1000) / 1000 is -40 percent.
              i.output_size_difference_percentage = -40;
              i.duration_millis = 1500;
              i.status = status::Success{};
            })},
      // Input 0: no percentage; the finish lies before the start: no duration.
      {file("file_2", "/in/README", 0),
       completed("file_2", engine::OutputFileInfo{"/out/README", 10}), 500, 400,
       with(base("readme", 0),
            [](MediaFileInfo& i) {
              i.output_format = "readme";
              i.output_size = 10;
              i.output_size_readable = "10.00 B";
              i.status = status::Success{};
            })},
      // A completed job without outputs has no first output.
      {file("file_3", "/", 10), completed("file_3", std::nullopt), std::nullopt, 5,
       with(base("_empty", 10), [](MediaFileInfo& i) { i.status = status::Success{}; })},
      {file("file_4", "/in/a.png", 10),
       engine::JobRunning{.id = "file_4", .progress = engine::JobProgressIndeterminate{}}, 0,
       std::nullopt,
       with(base("png", 10),
            [](MediaFileInfo& i) { i.status = status::Progress{status::Indeterminate{}}; })},
      {file("file_5", "/in/b.png", 10),
       engine::JobRunning{.id = "file_5", .progress = engine::JobProgressDeterminate{42.5f}},
       std::nullopt, std::nullopt,
       with(base("png", 10),
            [](MediaFileInfo& i) { i.status = status::Progress{status::Determinate{42.5f}}; })},
      {file("file_6", "/in/c.png", 10),
       engine::JobError{
           .id = "file_6", .error = "tool failed on /tmp/in/c.PNG", .stage = failed_stage},
       0, 20,
       with(base("png", 10),
            [&](MediaFileInfo& i) {
              i.duration_millis = 20;
              // The path in the job's error is replaced by a neutral name with a lower-cased
              // extension, while the stage arrives unchanged.
              i.status = status::Error{"tool failed on file.png", failed_stage};
            })},
      {file("file_7", "/in/d.png", 10), engine::JobQueued{.id = "file_7"}, std::nullopt,
       std::nullopt,
       with(base("png", 10), [&](MediaFileInfo& i) { i.execution_source = triggered; })},
      {file("file_8", "/in/e.png", 10), engine::JobPending{.id = "file_8"}, std::nullopt,
       std::nullopt, base("png", 10)},
      {file("file_9", "/in/f.png", 10), std::nullopt, std::nullopt, std::nullopt, base("png", 10)},
  };
  std::vector<MediaFileInfo> expected;
  for (const Case& c : cases) {
    h.insert(c.file);
    if (c.job) job(c.file.id, *c.job);
    times(c.file.id, c.start, c.finish);
    expected.push_back(c.expected);
  }
  // Only one file in the middle of the list gets a source, so the other rows show that the walk
  // over the sources gives it to no neighbour.
  handler().execution_sources->with([&](auto& m) { m["file_7"] = triggered; });

  auto infos = media_files_handler_calculate_file_info(*handler().state, handler().engine_state,
                                                       *handler().execution_sources);
  ASSERT_TRUE(infos) << infos.error().full_text();
  ASSERT_EQ(infos->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ((*infos)[i], expected[i]) << cases[i].file.id;
}

TEST_F(MediaFilesAnalyticsTest, AddInputFilesTakeExtensionSizeTypeAndTheItemsParams) {
  // 1500 bytes are expected back both as the number and as "1.50 KB"; the upper-case extension
  // must still find the video type.
  const std::string clip = write("clip.MP4", 1500);
  const CurrentFileParams params{
      common::OutputFileDirectoryParams::Custom{"/o"},
      common::OutputFileNameParams::BuildFromPattern{mediapresets::testing::kDefaultPattern},
      common::InputFileBehaviourParams::MoveToTrash{}, true};
  // The first item carries parameters and global presets, the second names a file that was never
  // written and has only overriding presets, and the third has neither a file name nor any
  // parameters.
  std::vector<InputFile> items = {
      InputFile{
          .absolute_path = clip, .params = params, .presets_global = nlohmann::json::object()},
      InputFile{.absolute_path = (dir.path() / "README").string(),
                .params = CurrentFileParams{common::OutputFileDirectoryParams::SameAsInput{},
                                            std::nullopt, std::nullopt, std::nullopt},
                .presets_override = nlohmann::json::object()},
      InputFile{.absolute_path = "/"},
  };
  auto infos = h.run(
      media_files_add_analytics_input_files(items, metadata(items), handler().manifest_storage,
                                            std::string(mediapresets::testing::kDefaultPattern)));
  ASSERT_TRUE(infos) << infos.error().full_text();

  // The expected name tokens come from the same function the code under test calls, so this checks
  // that the name and the default pattern are passed on, not what the tokens look like.
  analytics::MediaFilesAddInputFileInfo with_params{
      .media_type = MediaType::video,
      .input_file_extension = "mp4",
      .input_size = 1500,
      .input_size_readable = "1.50 KB",
      .has_file_params = true,
      .has_presets_global = true,
      .output_file_directory = analytics::output_file_directory_analytics::Custom{},
      .output_file_name = analytics::analytics_output_file_name_tokens(
          params.output_file_name.value(), std::string(mediapresets::testing::kDefaultPattern)),
      .input_file_behaviour_params = common::InputFileBehaviourParams::MoveToTrash{},
      .enable_copy_fs_metadata = true};
  // The file cannot be read: its sizes are left out and the entry stays.
  analytics::MediaFilesAddInputFileInfo unreadable{
      .input_file_extension = "readme",
      .has_file_params = true,
      .has_presets_override = true,
      .output_file_directory = analytics::output_file_directory_analytics::SameAsInput{}};
  // Everything but the placeholder stays at its default, the size included: without parameters no
  // flag is set and no directory or name is given.
  analytics::MediaFilesAddInputFileInfo no_name{.input_file_extension = "_empty"};
  EXPECT_EQ(*infos, (std::vector{with_params, unreadable, no_name}));
}

TEST_F(MediaFilesAnalyticsTest, FilesAddedEventCountsTheRequestAndTheSupportedItems) {
  ScopedRecordingEvents events;
  ScopedRecordingReports reports;
  const std::string clip = write("clip.mp4", 10);
  const std::vector<InputFile> supported = {InputFile{.absolute_path = clip}};
  // Three items were handed in and one was supported, so the two counts in the event must differ.
  h.run(media_files_track_files_added(handler(), 3, supported, metadata(supported),
                                      common::source::WatchDirectories{}));
  ASSERT_EQ(events.events().size(), 1u);
  const auto add = std::get<analytics::MediaFilesAdd>(events.events()[0]);
  EXPECT_EQ(add.source, common::MediaFileSource(common::source::WatchDirectories{}));
  EXPECT_EQ(add.input_files_count, 3u);
  EXPECT_EQ(add.supported_input_files_count, 1u);
  ASSERT_EQ(add.input_files.size(), 1u);
  EXPECT_EQ(add.input_files[0].input_size, 10u);
  EXPECT_EQ(add.processing_settings,
            analytics::MediaProcessingSettings{.hardware_acceleration_enabled = true});
  EXPECT_TRUE(reports.keys().empty());

  // No items handed in: no event at all, even without a manifest.
  h.f_.set_manifest(std::nullopt);
  // With the manifest gone, reading the media types would fail and be reported. The empty report
  // list therefore shows that the tracker returns before it tries.
  h.run(media_files_track_files_added(handler(), 0, {}, {}, common::source::MainWindow{}));
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_TRUE(reports.keys().empty());
}

TEST_F(MediaFilesAnalyticsTest, AFailureWhileGatheringIsReportedInsteadOfTheEvent) {
  struct Case {
    const char* name;
    bool no_manifest;
    bool settings_fail;
  };
  // The two rows fail at different steps: without a manifest the file entries cannot be built, and
  // in the second row they succeed and collecting the settings fails.
  for (const Case& c : {Case{"no manifest", true, false}, Case{"settings", false, true}}) {
    ScopedRecordingEvents events;
    ScopedRecordingReports reports;
    h.f_.set_manifest(c.no_manifest
                          ? std::nullopt
                          : std::optional<std::string>(mediapresets::testing::kPredefinedV1));
    // Set on every turn, because the settings object is shared by both rows and keeps its last
    // state.
    settings->set_failing(c.settings_fail);
    const std::vector<InputFile> supported = {InputFile{.absolute_path = "/in/a.mp4"}};
    h.run(media_files_track_files_added(handler(), 1, supported, metadata(supported),
                                        common::source::MainWindow{}));
    EXPECT_TRUE(events.events().empty()) << c.name;
    // The comparison is with a list of one key, so a second report for the same call would fail it
    // as well.
    EXPECT_EQ(reports.keys(), std::vector<std::string>{kTrackFilesAddedKey}) << c.name;
  }
}

TEST_F(MediaFilesAnalyticsTest, TriggerEventCarriesTheSourceAndEveryFileOrTheMarkingFailure) {
  h.insert(testing::file("file_1", "/in/a.mp4"));
  const common::MediaFilesTriggerSource source = trigger_source::HandleNewFilesTriggerIfIdle{
      .no_new_files = true, .files_source = common::source::McpServer{}};
  // The tracker reads the execution sources but does not write them, so the one a start would have
  // set is put in by hand.
  handler().execution_sources->with(
      [&](auto& m) { m["file_1"] = execution_source::Triggered{source}; });
  {
    ScopedRecordingEvents events;
    ScopedRecordingReports reports;
    h.run(media_files_track_execution_trigger(handler(), source, Result<void>{}));
    ASSERT_EQ(events.events().size(), 1u);
    const auto trigger = std::get<analytics::MediaFilesExecutionTrigger>(events.events()[0]);
    EXPECT_EQ(trigger.source, source);
    ASSERT_EQ(trigger.media_files.size(), 1u);
    EXPECT_EQ(trigger.media_files[0].execution_source,
              MediaFileExecutionSource(execution_source::Triggered{source}));
    // The presets of the jobs belong to the finish event alone; at the trigger the list must still
    // be empty.
    EXPECT_TRUE(trigger.processing_settings.actual_media_presets.empty());
    EXPECT_TRUE(reports.keys().empty());
  }
  {
    ScopedRecordingEvents events;
    ScopedRecordingReports reports;
    h.run(media_files_track_execution_trigger(
        handler(), source, fail("ext-engine-jobs-durations-mark-triggered-poisoned-error")));
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(reports.keys(), std::vector<std::string>{kTrackExecutionKey});
    // The one call is that of the successful trigger above, since the source counts over the whole
    // test and not per block.
    EXPECT_EQ(settings->calls(), 1u);  // nothing gathered for the failed mark
  }
}

TEST_F(MediaFilesAnalyticsTest, ActualPresetsInAscendingIdOrderWithoutFilesLackingThem) {
  // The files go in out of order to show that the result is sorted by id and not by insertion.
  for (const char* id : {"file_c", "file_a", "file_b"})
    h.insert(testing::file(id, std::string("/in/") + id));
  // The second value is the iteration count, which comes out as the number of attempts. file_b
  // gets no presets and file_untracked is not in the list, so neither may appear in the result.
  engine::execution_presets_set(handler().engine_state, "file_c", {nlohmann::json{{"q", 3}}, 2});
  engine::execution_presets_set(handler().engine_state, "file_a", {nlohmann::json{{"q", 1}}, 1});
  engine::execution_presets_set(handler().engine_state, "file_untracked", {nlohmann::json{}, 1});
  auto presets = media_files_handler_actual_presets(media_files_handler_get_files(handler()),
                                                    handler().engine_state);
  EXPECT_EQ(presets, (std::vector<analytics::ActualMediaPresetsAnalytics>{
                         {"file_a", MediaType::video, 1, nlohmann::json{{"q", 1}}},
                         {"file_c", MediaType::video, 2, nlohmann::json{{"q", 3}}}}));
}

TEST_F(MediaFilesAnalyticsTest, FinishEventOnlyWhenEveryFileIsDoneWithSharedValues) {
  h.insert(testing::file("file_1", "/in/a.mp4"));
  h.insert(testing::file("file_2", "/in/b.mp4"));
  // The same instant that `times` counts from, so the offsets below are also the distances from
  // the start of the run.
  const auto trigger = engine::JobClock::time_point(std::chrono::seconds(1'700'000'000));
  handler().engine_state.trigger_time->with([&](auto& t) { t = trigger; });
  times("file_1", 0, 700);
  times("file_2", 0, 900);
  engine::execution_presets_set(handler().engine_state, "file_2", {nlohmann::json{{"q", 2}}, 3});
  job("file_1", completed("file_1", engine::OutputFileInfo{"/out/a.mp4", 5}));
  // The job counts as done, so the first check lets it through; it is the missing shared values
  // that must hold the event back.
  auto without_shared = completed("file_2", std::nullopt);
  without_shared.shared_values.reset();
  job("file_2", without_shared);
  {
    ScopedRecordingEvents events;
    h.run(track_execution_finished_if_completed(handler()));
    EXPECT_TRUE(events.events().empty());
  }
  // Now the file's job is busy again, and the tracker has to stop at its first check.
  job("file_2", engine::JobRunning{.id = "file_2"});
  {
    ScopedRecordingEvents events;
    h.run(track_execution_finished_if_completed(handler()));
    EXPECT_TRUE(events.events().empty());
  }
  job("file_2", completed("file_2", engine::OutputFileInfo{"/out/b.mp4", 5}));
  // A job still running for a file no longer tracked holds nothing back.
  job("file_0", engine::JobRunning{.id = "file_0"});
  ScopedRecordingEvents events;
  ScopedRecordingReports reports;
  h.run(track_execution_finished_if_completed(handler()));
  ASSERT_EQ(events.events().size(), 1u);
  const auto finish = std::get<analytics::MediaFilesExecutionFinish>(events.events()[0]);
  // The run lasts from the trigger to the later of the two finishes: 900, not the 700 of file_1
  // and not their sum.
  EXPECT_EQ(finish.duration_millis, 900u);
  EXPECT_TRUE(finish.processing_settings.hardware_acceleration_enabled);
  // Only file_2 had presets recorded, so file_1 is absent here although it still has its entry
  // among the media files.
  EXPECT_EQ(finish.processing_settings.actual_media_presets,
            (std::vector<analytics::ActualMediaPresetsAnalytics>{
                {"file_2", MediaType::video, 3, nlohmann::json{{"q", 2}}}}));
  ASSERT_EQ(finish.media_files.size(), 2u);
  EXPECT_EQ(finish.media_files[1].duration_millis, 900u);

  settings->set_failing(true);
  h.run(track_execution_finished_if_completed(handler()));
  // The run is still complete, so the second call gets as far as the settings and fails there: the
  // count stays at the one event sent before, and one report is added.
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_EQ(reports.keys(), std::vector<std::string>{kTrackExecutionKey});
}

}  // namespace
}  // namespace mf_analytics_test
}  // namespace tw::features::mf
