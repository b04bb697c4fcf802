/*
 * Checks the media-file list's emission at three levels: a file's record built from its job, the
 * combined status over all or pop-over files, and the emission that writes these texts and sends
 * the changed ones. Expected texts are literal JSON for single records and statuses. Where an
 * emission reuses earlier work, its result is compared with one computed afresh from the same
 * state. The fixture's helpers change the tracked files and the job table directly, so nothing is
 * built or sent until a test asks for an emission. The last tests cover overlapping emissions and
 * those built in the background while workers are busy or changes keep coming.
 */
#include "features/mf/media_files_status.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "features/mf/handler_test_support.h"
#include "platform/shell/shell_testing.h"

namespace tw::features::mf {
namespace media_files_status_test {
namespace {

using namespace testing;
using engine::Job;
using engine::JobCompleted;
using engine::JobError;
using engine::JobPending;
using engine::JobProgressDeterminate;
using engine::JobProgressIndeterminate;
using engine::JobQueued;
using engine::JobRunning;
using engine::JobSharedValues;

// One stage of four lies behind this one, so a job here counts 25 percent before its own progress:
// the combined status tests expect 25 without a percentage and (1 + 0.5) / 4 = 37.5 at 50.
const JobStage kStage{"encode", 1, 4, "ext"};

// Goes through the generic JSON value, whose object keys are kept sorted. A `dump()` of it
// therefore has one fixed member order, which the literal texts in the tests rely on.
nlohmann::json dto_json(const MediaFile& f, std::optional<Job> job,
                        std::optional<nlohmann::json> presets_override = std::nullopt,
                        bool has_override = false) {
  return to_json_value(
      media_file_status_dto_build(f, job, std::move(presets_override), has_override));
}

TEST(MediaFileDtoBuild, StatusAndOutputsFollowTheJob) {
  const MediaFile f = file("file_1", "/in/a.mp4");
  // A completed job may have a list of outputs, shared values without a list, or no shared values.
  // Only the first gives the record output files; the second must give null, not an empty array.
  const JobSharedValues with_outputs{"/in/a.mp4", {{{"/out/a.mp4", 7}}}};
  const JobSharedValues without_list{"/in/a.mp4", std::nullopt};
  struct Row {
    const char* name;
    std::optional<Job> job;
    const char* status;
    const char* output_files;
  };
  // The members in the expected texts stand in ascending key order. 12.5 is exact in binary, so
  // the percentage's text does not depend on how a float is rounded when written.
  const Row rows[] = {
      {"no job", std::nullopt, R"({"type":"idle"})", "null"},
      {"queued", JobQueued{"file_1", "/in/a.mp4"}, R"({"type":"pending"})", "null"},
      {"pending", JobPending{"file_1", "/in/a.mp4"},
       R"({"progress":{"type":"indeterminate"},"stage":{"extensionName":null,"id":"pending",)"
       R"("stageIndex":0,"totalStages":0},"type":"processing"})",
       "null"},
      {"running with a percentage",
       JobRunning{"file_1", "/in/a.mp4", JobProgressDeterminate{12.5f}, kStage},
       R"({"progress":{"percentage":12.5,"type":"determinate"},"stage":{"extensionName":"ext",)"
       R"("id":"encode","stageIndex":1,"totalStages":4},"type":"processing"})",
       "null"},
      {"running without one", JobRunning{"file_1", "/in/a.mp4", JobProgressIndeterminate{}, kStage},
       R"({"progress":{"type":"indeterminate"},"stage":{"extensionName":"ext","id":"encode",)"
       R"("stageIndex":1,"totalStages":4},"type":"processing"})",
       "null"},
      {"completed with outputs", JobCompleted{"file_1", "/in/a.mp4", kStage, with_outputs, 40},
       R"({"durationMillis":40,"stage":{"extensionName":"ext","id":"encode","stageIndex":1,)"
       R"("totalStages":4},"type":"completed"})",
       R"([{"path":"/out/a.mp4","size":7}])"},
      {"completed, shared values without a list",
       JobCompleted{"file_1", "/in/a.mp4", kStage, without_list, std::nullopt},
       R"({"durationMillis":null,"stage":{"extensionName":"ext","id":"encode","stageIndex":1,)"
       R"("totalStages":4},"type":"completed"})",
       "null"},
      {"error", JobError{"file_1", "/in/a.mp4", "boom", std::nullopt, kStage, {}, {"e1"}, 3},
       R"({"durationMillis":3,"error":"boom","errorKind":null,"relevantStderr":["e1"],)"
       R"("relevantStdout":[],"stage":{"extensionName":"ext","id":"encode","stageIndex":1,)"
       R"("totalStages":4},"type":"error"})",
       "null"},
      {"classified error",
       JobError{"file_1",
                "/in/a.mp4",
                "boom",
                ext::engine::JobErrorKind::invalid_frame_rate,
                kStage,
                {"o"},
                {},
                std::nullopt},
       R"({"durationMillis":null,"error":"boom","errorKind":{"type":"invalidFrameRate"},)"
       R"("relevantStderr":[],"relevantStdout":["o"],"stage":{"extensionName":"ext",)"
       R"("id":"encode","stageIndex":1,"totalStages":4},"type":"error"})",
       "null"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto dto = dto_json(f, row.job);
    EXPECT_EQ(dto.at("status").dump(), row.status);
    EXPECT_EQ(dto.at("outputFiles").dump(), row.output_files);

    // The text written straight from the record is the generic value's text.
    const auto record = media_file_status_dto_build(f, row.job, std::nullopt, false);
    std::string direct;
    // A new cache for each row, so that no part's text comes from an earlier row and each one goes
    // through the writing being tested.
    SortedTextCache cache;
    media_file_dto_write_sorted(direct, record, cache);
    EXPECT_EQ(direct, media_files_sorted_text(record));
  }

  // The record's own members, without and with a thumbnail and an override.
  EXPECT_EQ(dto_json(f, std::nullopt).dump(),
            R"({"fileSource":{"type":"APP_MENU"},"hasSettingsOverride":false,"id":"file_1",)"
            R"("inputFileSize":10,"inputPath":"/in/a.mp4","isAudioOnly":false,"mediaType":"video",)"
            R"("outputFiles":null,"presetsOverride":{},"status":{"type":"idle"},)"
            R"("thumbnailPath":null})");
  // The optional members take their other form here: a thumbnail path instead of null, and the
  // override's own object instead of the `{}` written when there is none.
  MediaFile with_thumbnail = f;
  with_thumbnail.thumbnail_path = "/c/previews-media/file_1.jpg";
  const auto full = dto_json(with_thumbnail, std::nullopt, nlohmann::json{{"quality", 1}}, true);
  EXPECT_EQ(full.at("thumbnailPath"), "/c/previews-media/file_1.jpg");
  EXPECT_EQ(full.at("presetsOverride"), (nlohmann::json{{"quality", 1}}));
  EXPECT_EQ(full.at("hasSettingsOverride"), true);
}

// The direct writer puts the texts together itself, so it could differ from the generic value in
// escaping, number format or member order. The inputs are chosen to strain each of these, and the
// two texts must match byte for byte.
TEST(MediaFileDtoBuild, TheDirectTextEqualsTheGenericValuesTextForEveryKindOfRecord) {
  // Quotes and backslashes in the id and the path, with a tab, a control character and a letter
  // outside ASCII in the path, all go through the direct writer's escaping.
  MediaFile odd =
      file("file_\"x\\", "/in/\u00e4 \"quoted\"\\back\tslash\x01.mp4", source::MainWindow{true});
  odd.thumbnail_path = "/c/\u00fc.jpg";
  odd.media_type = MediaType::gif;
  // The first override has its keys out of order and an escaped letter, the second has numbers in
  // exponent form. The array and the null show that an override need not be an object to be
  // written alike on both paths.
  const nlohmann::json overrides[] = {
      nlohmann::json::parse(
          R"({"quality":{"type":"low","value":0.1},"b":[1,2.5,null],"a":"\u00e9"})"),
      nlohmann::json::parse(R"({"trim":{"start":1.25e-3,"end":1e21}})"),
      nlohmann::json::array({3, "x"}), nullptr};
  // One cache serves all eight records, four overrides by two sources, so later records meet parts
  // kept from earlier ones. A part found under the wrong text would show as a difference.
  SortedTextCache cache;
  for (const auto& presets : overrides) {
    SCOPED_TRACE(presets.dump());
    for (const common::MediaFileSource& from :
         {common::MediaFileSource(source::MainWindow{true}),
          common::MediaFileSource(source::DeeplinkCompressFiles{})}) {
      odd.source = from;
      // 100/3 has no finite decimal form, so both paths must also agree on how many digits a float
      // percentage gets.
      const auto record = media_file_status_dto_build(
          odd, JobRunning{odd.id, odd.input_path, JobProgressDeterminate{100.0f / 3}, kStage},
          presets, true);
      std::string direct;
      media_file_dto_write_sorted(direct, record, cache);
      EXPECT_EQ(direct, media_files_sorted_text(record));
    }
  }
}

// The extension is matched without regard to case, and only the last one counts: `a.flac.mp4` is
// an mp4. An audio extension on a file whose media type is image does not make it audio only.
TEST(MediaFileDtoBuild, OnlyAVideoWithAnAudioExtensionIsAudioOnly) {
  struct Row {
    MediaType type;
    const char* path;
    bool audio_only;
  };
  const Row rows[] = {{MediaType::video, "/in/song.MP3", true},
                      {MediaType::image, "/in/sound.wav", false},
                      {MediaType::video, "/in/a.flac.mp4", false},
                      {MediaType::video, "/in/clip.mp4", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    MediaFile f = file("file_1", row.path);
    f.media_type = row.type;
    EXPECT_EQ(media_file_status_dto_build(f, std::nullopt, std::nullopt, false).is_audio_only,
              row.audio_only);
  }
}

// Adds to the handler fixture the means to set jobs and times by hand, and to read what the
// emission sent or holds. A test can thus build states in any order and compare an emission with a
// fresh calculation.
class StatusTest : public ::testing::Test, public HandlerFixture {
 protected:
  // Replaces any job already held under the id. It emits nothing; a test calls the emission itself
  // when it wants the change seen.
  void job(const std::string& id, Job j) {
    engine::engine_jobs_insert(handler_->engine_state, id, j);
  }
  // Finish times are kept apart from the jobs, so a job can be completed here without one. `ms`
  // counts from the clock's epoch, which lets expected values be small plain numbers.
  void finished(const std::string& id, std::uint64_t ms) {
    handler_->engine_state.durations_finished->with([&](engine::JobTimes& t) {
      t[id] = engine::JobClock::time_point(std::chrono::milliseconds(ms));
    });
  }
  // Forgets every file, job, cancel mark and time.
  void reset() {
    // The settings layers, the preset overrides, the emission's kept records and texts, and the
    // events already sent all stay. A test that needs those gone clears them itself.
    handler_->state->with([](MediaFilesState& s) { s = {}; });
    handler_->engine_state.jobs->with([](auto& jobs) { jobs.clear(); });
    handler_->engine_state.durations_finished->with([](auto& t) { t.clear(); });
    handler_->engine_state.trigger_time->with([](auto& t) { t.reset(); });
    engine::keyed_id_set_clear(*handler_->cancelled_ids);
  }
  // The list's text as an emission that keeps nothing from the last one writes it; the kept
  // records and the cell are left as they were, so that the next change meets them.
  std::string files_text_afresh() {
    // With the records moved away the next emission has none to reuse and must write each one
    // anew.
    auto kept = std::move(handler_->emission_order->records);
    // A copy of the cell, not a reference, since the emission below replaces what the cell holds.
    const SerializedState held =
        handler_->serialized_files->state.with([](SerializedState& s) { return s; });
    // Puts the cell back to the text of an empty list, so that the emission meets it as if no list
    // had been sent.
    handler_->serialized_files->state.with(
        [](SerializedState& s) { s.text = std::make_shared<const std::string>("{}"); });
    // This is a full emission and sends its list as an event. Callers that check `sent` must
    // therefore do so before asking for the fresh text.
    media_files_handler_emit_state(*handler_, false);
    std::string text = media_files_handler_read_serialized_state(*handler_->serialized_files);
    // The cell and the records are put back together, so that the records kept still belong to the
    // text the cell holds.
    handler_->serialized_files->state.with([&](SerializedState& s) { s = held; });
    handler_->emission_order->records = std::move(kept);
    return text;
  }
  // Calculated from the state directly, without the emission or its cells, and so usable as the
  // reference for both.
  MediaFilesProcessingStatus all() {
    return media_files_handler_calculate_processing_status(*handler_, false);
  }
  // The payload is a JSON string whose content is itself JSON text, so what comes back is the
  // exact text sent, in order of sending.
  std::vector<std::string> sent(std::string_view event) {
    std::vector<std::string> out;
    for (const auto& e : f_.app->emitted())
      if (e.event == event) out.push_back(e.payload.get<std::string>());
    return out;
  }
};

// The default stage is index 0 of 1, the last one, so the job counts as truly completed. Its input
// path is made from the id and may differ from the tracked file's, which the records do not show.
JobCompleted done(const std::string& id, std::optional<JobSharedValues> shared = std::nullopt,
                  JobStage stage = {"encode", 0, 1, std::nullopt}) {
  return JobCompleted{id, "/in/" + id, stage, std::move(shared), 5};
}

// Each file made by `file` counts 10 bytes, so a total of 20 stands for two files. The expected
// values are compared through their sorted texts.
TEST_F(StatusTest, TheCombinedStatusFollowsTheJobs) {
  using namespace processing_status;
  const JobStage last{"encode", 0, 1, std::nullopt};
  // Two outputs of 100 and 50 bytes, while the completed rows below expect an output size of 100:
  // the sizes of one job's outputs are not added together.
  const JobSharedValues outputs{"/in/x", {{{"/out/x1", 100}, {"/out/x2", 50}}}};
  struct Row {
    const char* name;
    std::function<void()> setup;
    MediaFilesProcessingStatus expected;
  };
  const Row rows[] = {
      {"a running stage 1 of 4 without a percentage",
       [&] {
         // One of four stages is done and the running one adds nothing without a percentage: 1 / 4
         // gives 25.
         insert(file("file_1", "/in/1"));
         job("file_1", JobRunning{"file_1", "/in/1", JobProgressIndeterminate{}, kStage});
       },
       Processing{25.0f, 0, 1, 0}},
      {"a running stage 1 of 4 at 50",
       [&] {
         // Half of the second stage is done: (1 + 0.5) / 4 gives 37.5.
         insert(file("file_1", "/in/1"));
         job("file_1", JobRunning{"file_1", "/in/1", JobProgressDeterminate{50}, kStage});
       },
       Processing{37.5f, 0, 1, 0}},
      {"no total stages counts as one",
       [&] {
         // Taken as one stage, the job is at (0 + 0.5) / 1, or 50 percent; dividing by the stated
         // zero would give no usable number.
         insert(file("file_1", "/in/1"));
         job("file_1", JobRunning{"file_1", "/in/1", JobProgressDeterminate{50},
                                  JobStage{"s", 0, 0, std::nullopt}});
       },
       Processing{50.0f, 0, 1, 0}},
      {"one completed and one without a job",
       [&] {
         // No job is active and one file has not been processed at all, so the set is neither
         // processing nor completed. Idle still counts both files and their 20 bytes.
         insert(file("file_1", "/in/1"));
         insert(file("file_2", "/in/2"));
         job("file_1", done("file_1"));
       },
       Idle{2, 20}},
      {"one completed and one queued",
       [&] {
         // A waiting job is enough to make the set processing. It adds 0 to the average: (100 + 0)
         // / 2 gives 50, with one of two files completed.
         insert(file("file_1", "/in/1"));
         insert(file("file_2", "/in/2"));
         job("file_1", done("file_1"));
         job("file_2", JobQueued{"file_2", "/in/2"});
       },
       Processing{50.0f, 1, 2, 0}},
      {"a completed job short of its last stage is not completed",
       [&] {
         // Stage 0 of 2 finished is half of the file's work, so the set is at (50 + 0) / 2 = 25,
         // and the count of completed files stays 0.
         insert(file("file_1", "/in/1"));
         insert(file("file_2", "/in/2"));
         job("file_1", done("file_1", std::nullopt, JobStage{"s", 0, 2, std::nullopt}));
         job("file_2", JobPending{"file_2", "/in/2"});
       },
       Processing{25.0f, 0, 2, 0}},
      {"and never makes the set completed",
       [&] {
         // With no other job active there is nothing to process either, so the set falls back to
         // idle.
         insert(file("file_1", "/in/1"));
         job("file_1", done("file_1", std::nullopt, JobStage{"s", 0, 2, std::nullopt}));
       },
       Idle{1, 10}},
      {"the only running file cancelled",
       [&] {
         // The file has no job, only its cancel mark, and still counts as ended. It is neither a
         // success nor an error, so both counts and the completed sizes are 0 while the totals
         // keep the file.
         insert(file("file_1", "/in/1"));
         engine::keyed_id_set_add(*handler_->cancelled_ids, "file_1");
       },
       Completed{false, 0, 0, 1, 10, 0, 0, 0, std::nullopt}},
      {"every completed job with shared values and a finish time",
       [&] {
         // The failed job has no shared values, yet the leading flag is true: only completed jobs
         // need them. The failed file counts in the total of 20 bytes but not in the 10 bytes of
         // completed input.
         insert(file("file_1", "/in/1"));
         insert(file("file_2", "/in/2"));
         job("file_1", done("file_1", outputs, last));
         job("file_2", JobError{"file_2", "/in/2", "boom", std::nullopt, last, {}, {}, 1});
         // The later time is stored first, so the expected end of 3000 must come from comparing
         // the times, not from taking the one stored last.
         finished("file_2", 3000);
         finished("file_1", 2000);
         handler_->engine_state.trigger_time->with(
             [](auto& t) { t = engine::JobClock::time_point(std::chrono::milliseconds(1000)); });
       },
       Completed{true, 1, 1, 2, 20, 10, 100, 1000, 3000}},
      {"a completed job without shared values",
       [&] {
         // Both files count as completed with 20 bytes of input, but only the first has an output
         // size to give. No trigger time is set, so the start is 0, and the end is the one time
         // known.
         insert(file("file_1", "/in/1"));
         insert(file("file_2", "/in/2"));
         job("file_1", done("file_1", outputs, last));
         job("file_2", done("file_2", std::nullopt, last));
         finished("file_1", 2000);
       },
       Completed{false, 2, 0, 2, 20, 20, 100, 0, 2000}},
      {"no finish time known",
       [&] {
         // Shared values alone do not set the leading flag; without a finish time it stays false
         // and the end is none.
         insert(file("file_1", "/in/1"));
         job("file_1", done("file_1", outputs, last));
       },
       Completed{false, 1, 0, 1, 10, 10, 100, 0, std::nullopt}},
      {"nothing tracked", [] {}, Idle{0, std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows reuse the same ids, so a cancel mark or finish time left by one row would change
    // the result of the next.
    reset();
    row.setup();
    EXPECT_EQ(media_files_sorted_text(all()), media_files_sorted_text(row.expected));
  }
}

// The main window's file is left out of the pop-over status even while its job waits, so that
// status stays idle. With no file counted the total size is null, not 0.
TEST_F(StatusTest, ThePopoverStatusKeepsOnlyPopoverFiles) {
  insert(file("file_1", "/in/1", source::MainWindow{false}));
  job("file_1", JobQueued{"file_1", "/in/1"});
  EXPECT_EQ(
      media_files_sorted_text(media_files_handler_calculate_processing_status(*handler_, true)),
      R"({"filesCountTotal":0,"filesSizeTotal":null,"type":"idle"})");
  // A file from the MCP server counts as a pop-over file, although it was not added in the
  // pop-over window.
  insert(file("file_2", "/in/2", source::McpServer{}));
  EXPECT_EQ(
      media_files_sorted_text(media_files_handler_calculate_processing_status(*handler_, true)),
      R"({"filesCountTotal":1,"filesSizeTotal":10,"type":"idle"})");
}

// The combined status of an empty set. It differs from the `{}` that the cells start with, so the
// first unforced emission has to send it.
constexpr char kIdleEmpty[] = R"({"filesCountTotal":0,"filesSizeTotal":null,"type":"idle"})";

TEST_F(StatusTest, EachEventIsSentOnlyWhenItsTextChangedAndForcedAsKept) {
  // A forced emission sends the texts as the cells hold them and builds nothing new: the combined
  // events carry the starting `{}`, not the idle status.
  media_files_handler_emit_state(*handler_, true);
  EXPECT_EQ(sent(kFilesEvent), std::vector<std::string>{"{}"});
  EXPECT_EQ(sent(kCombinedAllEvent), std::vector<std::string>{"{}"});
  EXPECT_EQ(sent(kCombinedPopoverEvent), std::vector<std::string>{"{}"});
  f_.app->clear_emitted();

  // The empty list's text is again `{}` and so is not sent, while both combined statuses now have
  // their real text and are.
  media_files_handler_emit_state(*handler_, false);
  EXPECT_TRUE(sent(kFilesEvent).empty());
  EXPECT_EQ(sent(kCombinedAllEvent), std::vector<std::string>{kIdleEmpty});
  EXPECT_EQ(sent(kCombinedPopoverEvent), std::vector<std::string>{kIdleEmpty});

  insert(file("file_1", "/in/1"));
  f_.app->clear_emitted();
  media_files_handler_emit_state(*handler_, false);
  // The second emission finds every text equal to the one kept, so the counts of one below would
  // be two if it sent anything.
  media_files_handler_emit_state(*handler_, false);
  const auto files = sent(kFilesEvent);
  const auto combined = sent(kCombinedAllEvent);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(combined.size(), 1u);
  EXPECT_TRUE(sent(kCombinedPopoverEvent).empty());  // still no pop-over file

  f_.app->clear_emitted();
  // Forcing repeats all three texts, including the pop-over one that the emissions before it had
  // no reason to send.
  media_files_handler_emit_state(*handler_, true);
  EXPECT_EQ(sent(kFilesEvent), files);
  EXPECT_EQ(sent(kCombinedAllEvent), combined);
  EXPECT_EQ(sent(kCombinedPopoverEvent), std::vector<std::string>{kIdleEmpty});
}

// The order is by byte, not by alphabet: `B` is 0x42 and `a` is 0x61, so `file_B` comes before
// `file_a`. The files are inserted in another order, so insertion order cannot pass for it.
TEST_F(StatusTest, APayloadListsIdsAndMembersInAscendingByteOrder) {
  insert(file("file_b", "/in/b"));
  insert(file("file_B", "/in/B"));
  insert(file("file_a", "/in/a"));
  media_files_handler_emit_state(*handler_, false);
  const auto files = sent(kFilesEvent);
  ASSERT_EQ(files.size(), 1u);
  // An ordered value keeps the members as they stand in the text. The plain JSON type would sort
  // them while parsing and hide a wrong order.
  const auto ordered = nlohmann::ordered_json::parse(files[0]);
  std::vector<std::string> ids;
  for (const auto& [id, dto] : ordered.items())
    ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"file_B", "file_a", "file_b"}));
  const auto& dto = ordered.at("file_a");
  EXPECT_EQ(dto.begin().key(), "fileSource");
  EXPECT_EQ((--dto.end()).key(), "thumbnailPath");
  // The text is the generic value's text, byte for byte.
  EXPECT_EQ(files[0], nlohmann::json::parse(files[0]).dump());
}

// An emission writes again only the records whose values changed; whatever changed, the text it
// leaves is the one an emission writing every record anew leaves.
TEST_F(StatusTest, AChangedRecordIsWrittenAgainWhateverValueChanged) {
  // Changes the tracked file in place under the state's lock, with nothing telling the emission,
  // which has to notice the difference by itself. `at` throws if the id is not tracked.
  auto edit = [this](const std::string& id, std::function<void(MediaFile&)> change) {
    handler_->state->with([&](MediaFilesState& s) { change(s.files.at(id)); });
  };
  const JobSharedValues outputs{"/in/1", {{{"/out/1", 100}}}};
  // Each entry changes one value that the record is built from, or the set of files itself. A
  // value the emission failed to compare would leave an old record in the list.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"job queued",
       [&] {
         job("file_1", JobQueued{"file_1", "/in/1"});
       }},
      {"job running",
       [&] {
         job("file_1", JobRunning{"file_1", "/in/1", JobProgressDeterminate{50}, kStage});
       }},
      {"job completed", [&] { job("file_1", done("file_1")); }},
      {"outputs listed", [&] { job("file_1", done("file_1", outputs)); }},
      {"preview path",
       [&] { edit("file_1", [](MediaFile& f) { f.thumbnail_path = "/t/\"1\".png"; }); }},
      {"size", [&] { edit("file_1", [](MediaFile& f) { f.input_file_size = 11; }); }},
      {"media type",
       [&] { edit("file_1", [](MediaFile& f) { f.media_type = MediaType::image; }); }},
      {"source", [&] { edit("file_1", [](MediaFile& f) { f.source = source::PopoverWindow{}; }); }},
      {"source override",
       [&] { edit("file_1", [](MediaFile& f) { f.has_source_settings_override = true; }); }},
      {"settings layer",
       [&] { media_files_settings_params_set(*handler_->per_file_params, "file_1", kSelected); }},
      {"presets override",
       [&] {
         media_presets_override_set(*handler_->presets_override, "file_1",
                                    nlohmann::json{{"trim", {{"start", 1}}}});
       }},
      {"path of a file tracked again under its id",
       [&] {
         // The path index and the file map are cleared together, so that the id can be tracked
         // again with a new path and no old path still leads to it.
         handler_->state->with([](MediaFilesState& s) {
           s.ids_by_input_path.erase("/in/1");
           s.files.erase("file_1");
         });
         insert(file("file_1", "/in/\"1\".mp3"));
       }},
      {"file removed",
       [&] {
         handler_->state->with([](MediaFilesState& s) {
           s.ids_by_input_path.erase("/in/1");
           s.files.erase("file_1");
         });
       }},
      {"file added before the others", [&] { insert(file("file_0", "/in/0")); }},
  };
  // Each change once from files without jobs and once from files whose jobs wait, where an
  // emission that finds the files and the jobs as it left them keeps its records unless their
  // layers changed.
  for (const bool waiting : {false, true})
    for (const auto& [name, change] : changes) {
      // The jobs already wait in this round, so queueing one again changes nothing, and the check
      // that the text differs would fail.
      if (waiting && name == "job queued") continue;
      SCOPED_TRACE(name + (waiting ? ", jobs waiting" : ""));
      reset();
      // `reset` leaves the settings layers and the overrides alone; without these two lines one
      // change's layer would still be there for the next.
      handler_->per_file_params->with([](auto& layers) { layers.clear(); });
      handler_->presets_override->with([](auto& overrides) { overrides.clear(); });
      insert(file("file_1", "/in/1"));
      insert(file("file_2", "/in/2"));
      if (waiting) {
        job("file_1", JobQueued{"file_1", "/in/1"});
        job("file_2", JobQueued{"file_2", "/in/2"});
      }
      media_files_handler_emit_state(*handler_, false);
      if (waiting) {
        // A second emission over the same files and jobs, so that the change meets kept records.
        media_files_handler_emit_state(*handler_, false);
      }
      const std::string before =
          media_files_handler_read_serialized_state(*handler_->serialized_files);

      change();
      media_files_handler_emit_state(*handler_, false);
      const std::string after =
          media_files_handler_read_serialized_state(*handler_->serialized_files);
      // Shows that the change is visible in the list at all; without this, the comparison with a
      // full rewrite could pass on two unchanged texts.
      EXPECT_NE(after, before);

      // With the kept records dropped, this emission writes each record from the state. An equal
      // text means the emission before it reused none that was out of date.
      handler_->emission_order->records.reset();
      media_files_handler_emit_state(*handler_, false);
      EXPECT_EQ(media_files_handler_read_serialized_state(*handler_->serialized_files), after);
    }
}

// Over the same files, a job's change that no record shows leaves the list's text as it was and
// sends nothing; the changes after it are sent as a list built afresh has them, back to an earlier
// text too.
TEST_F(StatusTest, AJobsChangeNoRecordShowsSendsNoListAndTheNextChangeIsSentWhole) {
  insert(file("file_1", "/in/1"));
  insert(file("file_2", "/in/2"));
  job("file_1", JobRunning{"file_1", "/in/1", JobProgressDeterminate{50}, kStage});
  job("file_2", JobQueued{"file_2", "/in/2"});
  media_files_handler_emit_state(*handler_, false);
  // The second emission over an unchanged state makes the later changes meet kept records.
  media_files_handler_emit_state(*handler_, false);
  const std::string first = media_files_handler_read_serialized_state(*handler_->serialized_files);

  const std::vector<std::pair<std::string, std::function<void()>>> unseen = {
      {"a job's input path",
       [&] {
         // The record's input path comes from the tracked file, so another path in the job changes
         // the job but not the text.
         job("file_1", JobRunning{"file_1", "/moved/1", JobProgressDeterminate{50}, kStage});
       }},
      // Written as {}, as no override is.
      {"an empty presets override",
       [&] {
         media_presets_override_set(*handler_->presets_override, "file_2",
                                    nlohmann::json::object());
       }},
  };
  // The changes are not undone between rounds: the moved path and the empty override are still in
  // place when the visible changes below begin.
  for (const auto& [name, change] : unseen) {
    SCOPED_TRACE(name);
    f_.app->clear_emitted();
    change();
    media_files_handler_emit_state(*handler_, false);
    EXPECT_TRUE(sent(kFilesEvent).empty());
    EXPECT_EQ(media_files_handler_read_serialized_state(*handler_->serialized_files), first);
  }

  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"the other job starts",
       [&] {
         job("file_2", JobPending{"file_2", "/in/2"});
       }},
      {"a job's progress",
       [&] {
         job("file_1", JobRunning{"file_1", "/moved/1", JobProgressDeterminate{75}, kStage});
       }},
      {"back to the first state",
       [&] {
         // Both jobs return to the values behind `first`. The text equals one sent earlier but not
         // the last one, so it has to be sent again.
         job("file_1", JobRunning{"file_1", "/in/1", JobProgressDeterminate{50}, kStage});
         job("file_2", JobQueued{"file_2", "/in/2"});
       }},
      {"a job completes", [&] { job("file_1", done("file_1")); }},
  };
  std::string before = first;
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    f_.app->clear_emitted();
    change();
    media_files_handler_emit_state(*handler_, false);
    const std::string after =
        media_files_handler_read_serialized_state(*handler_->serialized_files);
    EXPECT_NE(after, before);
    // Read before the fresh text is asked for on the next line, because that emission sends a list
    // of its own.
    EXPECT_EQ(sent(kFilesEvent), std::vector<std::string>{after});
    EXPECT_EQ(after, files_text_afresh());
    before = after;
  }
}

// The emission's copy of the job table is brought up to date where it stands while the ids stay
// the same, and rebuilt when a job comes or goes; either way the list is what a fresh one is.
TEST_F(StatusTest, TheListFollowsJobsComingAndGoingAnywhereInTheTable) {
  for (const char* id : {"file_1", "file_2", "file_3", "file_4"})
    insert(file(id, std::string("/in/") + id));
  // The files and the job table start with the same four ids; from here each change moves the two
  // apart or together again.
  for (const char* id : {"file_1", "file_2", "file_3", "file_4"})
    job(id, done(id));
  media_files_handler_emit_state(*handler_, false);
  // Takes away the job alone. The file stays tracked, so its record must go back to idle rather
  // than keep the old job's status.
  auto remove = [this](const std::string& id) {
    handler_->engine_state.jobs->with([&](auto& jobs) { jobs.erase(id); });
  };
  // The changes build on each other. The ids in the job table go from 1, 2, 3 to 1, 3, back to 1,
  // 2, 3, then 1, 2, 3, 4, and so on, so that jobs leave and come at the end, in the middle and at
  // the front.
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"the last job leaves", [&] { remove("file_4"); }},
      {"a job in the middle leaves", [&] { remove("file_2"); }},
      {"a job comes in the middle",
       [&] {
         job("file_2", JobRunning{"file_2", "/in/2", JobProgressDeterminate{10}, kStage});
       }},
      {"a job comes at the end",
       [&] {
         job("file_4", JobQueued{"file_4", "/in/4"});
       }},
      {"the first job leaves and the one after it changes",
       [&] {
         // The row now in first place has another id and also a new state, so a copy updated by
         // position alone would give a wrong result.
         remove("file_1");
         job("file_2", done("file_2"));
       }},
      {"a job comes first",
       [&] {
         job("file_1", JobPending{"file_1", "/in/1"});
       }},
      {"a job without a file comes between",
       [&] {
         // As text, `file_25` sorts between `file_2` and `file_3`. It has no tracked file, so the
         // walk over the files must step past it and give it no record.
         job("file_25", JobQueued{"file_25", "/x"});
       }},
      {"a job changes after that one",
       [&] {
         // The job behind the one without a file must still be matched to its own file.
         job("file_3", JobPending{"file_3", "/in/3"});
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    media_files_handler_emit_state(*handler_, false);
    EXPECT_EQ(media_files_handler_read_serialized_state(*handler_->serialized_files),
              files_text_afresh());
    EXPECT_EQ(media_files_handler_read_serialized_state(*handler_->serialized_combined_all),
              media_files_sorted_text(all()));
  }
}

// The emission adds up both combined statuses in one walk; each must be what the status of its
// own files alone is, whichever files and states are mixed.
TEST_F(StatusTest, BothCombinedStatusesOfAnEmissionAreThoseOfTheirOwnFiles) {
  const JobStage last{"encode", 0, 1, std::nullopt};
  const JobSharedValues outputs{"/in/x", {{{"/out/x", 7}}}};
  const std::vector<std::pair<std::string, std::function<void()>>> states = {
      {"pop-over files only running, main window files done",
       [&] {
         // Over all files this is (100 + 35 + 0) / 3 = 45 with one of three completed; over the
         // two pop-over files it is (35 + 0) / 2 = 17.5 with none completed.
         insert(file("file_1", "/in/1", source::MainWindow{false}));
         insert(file("file_2", "/in/2", source::PopoverWindow{}));
         insert(file("file_3", "/in/3", source::McpServer{}));
         job("file_1", done("file_1", outputs, last));
         finished("file_1", 2000);
         job("file_2", JobRunning{"file_2", "/in/2", JobProgressDeterminate{40}, kStage});
         job("file_3", JobQueued{"file_3", "/in/3"});
       }},
      {"pop-over files done, a main window file running",
       [&] {
         // The pop-over files have all ended while the whole set is still processing, so the two
         // statuses differ in kind and not just in numbers.
         insert(file("file_1", "/in/1", source::PopoverWindow{}));
         insert(file("file_2", "/in/2", source::MainWindow{false}));
         insert(file("file_3", "/in/3", source::EmbeddedWebServer{}));
         job("file_1", done("file_1", outputs, last));
         job("file_2", JobRunning{"file_2", "/in/2", JobProgressIndeterminate{}, kStage});
         job("file_3", JobError{"file_3", "/in/3", "boom", std::nullopt, last, {}, {}, 1});
         finished("file_3", 5000);
         handler_->engine_state.trigger_time->with(
             [](auto& t) { t = engine::JobClock::time_point(std::chrono::milliseconds(1000)); });
       }},
      {"a cancelled main window file beside an idle pop-over file",
       [&] {
         // The cancel mark belongs to a file outside the pop-over's set, so it may affect the
         // status of all files but not the other one.
         insert(file("file_1", "/in/1", source::MainWindow{false}));
         insert(file("file_2", "/in/2", source::ClipboardMonitor{}));
         engine::keyed_id_set_add(*handler_->cancelled_ids, "file_1");
       }},
      {"no pop-over file", [&] { insert(file("file_1", "/in/1", source::AppMenu{})); }},
  };
  for (const auto& [name, setup] : states) {
    SCOPED_TRACE(name);
    reset();
    setup();
    media_files_handler_emit_state(*handler_, false);
    EXPECT_EQ(media_files_handler_read_serialized_state(*handler_->serialized_combined_all),
              media_files_sorted_text(all()));
    EXPECT_EQ(
        media_files_handler_read_serialized_state(*handler_->serialized_combined_popover),
        media_files_sorted_text(media_files_handler_calculate_processing_status(*handler_, true)));
  }
}

// The list is sent first and its text is already kept when the send fails. The failed emission
// therefore sends nothing more, and the next one sees the list as unchanged and goes on to the
// combined status.
TEST_F(StatusTest, AFailedSendEndsTheEmissionAndItsTextIsNotRepeated) {
  media_files_handler_emit_state(*handler_, false);
  insert(file("file_1", "/in/1"));
  f_.app->clear_emitted();
  {
    // Refuses just the list's event, and only until the end of this block, so the next emission
    // can send again.
    platform::shell::ScopedEmitFailure failing(*f_.app, "emit refused", kFilesEvent);
    media_files_handler_emit_state(*handler_, false);
  }
  EXPECT_TRUE(f_.app->emitted().empty());
  media_files_handler_emit_state(*handler_, false);
  EXPECT_TRUE(sent(kFilesEvent).empty());
  // The combined status was not reached by the failed emission, so its change is still waiting and
  // goes out now.
  EXPECT_EQ(sent(kCombinedAllEvent).size(), 1u);
}

TEST_F(StatusTest, TheProgramsListenersReadEveryCombinedPayload) {
  std::mutex mutex;
  std::vector<MediaFilesProcessingStatus> heard;
  std::vector<std::string> failures;
  for (const char* event : {kCombinedAllEvent, kCombinedPopoverEvent}) {
    f_.app->listen(event, [&](const nlohmann::json& payload) {
      // Two layers are checked: the read can fail, or succeed without giving a value. Either one
      // counts as a failure, and the payload is kept for the message.
      auto read = parse_event_payload_json<MediaFilesProcessingStatus>(payload);
      std::lock_guard lock(mutex);
      if (!read || !*read)
        failures.push_back(payload.dump());
      else
        heard.push_back(**read);
    });
  }
  // A pop-over file changes both combined statuses at each step. Three emissions, idle, processing
  // and completed, with two events each, give the six statuses expected below.
  insert(file("file_1", "/in/1", source::PopoverWindow{}));
  media_files_handler_emit_state(*handler_, false);
  job("file_1", JobRunning{"file_1", "/in/1", JobProgressDeterminate{50}, kStage});
  media_files_handler_emit_state(*handler_, false);
  // Shared values without a list are enough for the leading flag to be true, but there is no
  // output to count, so the expected output size is 0.
  job("file_1", done("file_1", JobSharedValues{"/in/1", std::nullopt}));
  finished("file_1", 10);
  media_files_handler_emit_state(*handler_, false);
  EXPECT_TRUE(failures.empty());
  // Stops the test here if any status is lacking, since the next check reads the sixth by its
  // index.
  ASSERT_EQ(heard.size(), 6u);
  EXPECT_EQ(
      heard[5],
      (MediaFilesProcessingStatus{processing_status::Completed{true, 1, 0, 1, 10, 10, 0, 0, 10}}));
}

// One emission is held at a step of one event while the state changes and a second emission runs
// to its end; whichever way they interleave, the last text of every event is the newest state's.
TEST_F(StatusTest, OverlappingEmissionsLeaveTheNewestTextsLast) {
  // Six rounds: each of the three events is held once before its text is swapped in and once
  // before it is sent.
  for (const char* event : {kFilesEvent, kCombinedAllEvent, kCombinedPopoverEvent}) {
    for (EmissionStep step : {EmissionStep::before_swap, EmissionStep::before_send}) {
      SCOPED_TRACE(std::string(event) + (step == EmissionStep::before_swap ? " swap" : " send"));
      reset();
      insert(file("file_1", "/in/1", source::PopoverWindow{}));
      media_files_handler_emit_state(*handler_, false);
      // Queueing the job changes the list and both combined statuses, so the first emission
      // reaches both steps of whichever event is being held.
      job("file_1", JobQueued{"file_1", "/in/1"});

      std::mutex mutex;
      std::condition_variable cv;
      bool held = false, released = false;
      std::thread::id first_thread;
      // Holds the first emission's thread alone, at the chosen event and step, and once. The
      // second emission runs on the test's own thread and passes through the same hook without
      // stopping.
      handler_->emission_order->pause_for_tests = [&](std::string_view at, EmissionStep s) {
        if (at != event || s != step || std::this_thread::get_id() != first_thread) return;
        std::unique_lock lock(mutex);
        if (held) return;
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
      };
      std::thread first([&] {
        {
          std::lock_guard lock(mutex);
          // The thread notes its own id before it emits, so that the hook can already recognise it
          // at the first step.
          first_thread = std::this_thread::get_id();
        }
        media_files_handler_emit_state(*handler_, false);
      });
      {
        std::unique_lock lock(mutex);
        // Waits until the first emission really stands at the step; without this the changes below
        // could come before it had read the state, and nothing would overlap.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
      }
      // The held emission was built from a queued job and one file. The newer state has a running
      // job and a second file, so an old text sent last can be told from the new one.
      job("file_1", JobRunning{"file_1", "/in/1", JobProgressDeterminate{50}, kStage});
      insert(file("file_2", "/in/2", source::PopoverWindow{}));
      media_files_handler_emit_state(*handler_, false);
      {
        std::lock_guard lock(mutex);
        // Set under the mutex that the held thread waits with, so that the wake-up cannot fall
        // between its check and its wait.
        released = true;
      }
      cv.notify_all();
      first.join();
      // Taken away only after the join, as the first emission may still call the hook until then;
      // it also refers to variables that end with this round.
      handler_->emission_order->pause_for_tests = nullptr;

      // Both files come from the pop-over window, so the two combined statuses are the same and
      // one expected text serves both events.
      const auto newest_all = media_files_sorted_text(all());
      ASSERT_FALSE(sent(kCombinedAllEvent).empty());
      EXPECT_EQ(sent(kCombinedAllEvent).back(), newest_all);
      EXPECT_EQ(sent(kCombinedPopoverEvent).back(), newest_all);
      const auto files = nlohmann::json::parse(sent(kFilesEvent).back());
      EXPECT_TRUE(files.contains("file_2"));
      EXPECT_EQ(files.at("file_1").at("status").at("type"), "processing");
    }
  }
}

// A job's steps run on the run time's workers; the emission built behind the jobs' changes must
// not wait for one, or each change's steps queue behind a build over every tracked file.
TEST_F(StatusTest, ABackgroundEmissionIsBuiltWhileEveryWorkerIsBusy) {
  insert(file("file_1", "/in/1"));
  // Shared with the held workers, which may still be leaving it once the test has ended.
  struct Hold {
    std::mutex mutex;
    std::condition_variable cv;
    // How many workers are blocked right now. A blocked worker cannot take a second task, so when
    // this equals the number of workers, none is free.
    std::size_t holding = 0;
    bool released = false;
  };
  const auto hold = std::make_shared<Hold>();
  const std::size_t workers = f_.rt.worker_count();
  // One blocking task for each worker; with fewer, a free worker could build the emission and the
  // test would show nothing.
  for (std::size_t i = 0; i < workers; ++i) {
    boost::asio::post(f_.rt.executor(), [hold] {
      std::unique_lock lock(hold->mutex);
      ++hold->holding;
      hold->cv.notify_all();
      hold->cv.wait(lock, [&] { return hold->released; });
    });
  }
  const auto release = [&] {
    {
      std::lock_guard lock(hold->mutex);
      hold->released = true;
    }
    hold->cv.notify_all();
  };
  {
    std::unique_lock lock(hold->mutex);
    if (!hold->cv.wait_for(lock, std::chrono::seconds(10),
                           [&] { return hold->holding == workers; })) {
      // `release` locks the same mutex, so it has to be let go first or this thread would block
      // itself. The workers are released before `FAIL`, which leaves the test at once.
      lock.unlock();
      release();
      FAIL() << "the workers were not all held";
    }
  }
  media_files_handler_emit_state_in_background(handler_);
  // Looks for the list while all workers are still held. An emission that needed one could not
  // arrive before the wait ends.
  const bool emitted = tw::testing::wait_until(
      [&] {
        for (const std::string& text : sent(kFilesEvent))
          if (nlohmann::json::parse(text).contains("file_1")) return true;
        return false;
      },
      std::chrono::seconds(5));
  // Done before the result is checked, so that the workers are freed whether or not the list
  // arrived.
  release();
  EXPECT_TRUE(emitted);
}

// While the jobs keep changing the state, the emissions built behind them begin a spacing apart,
// so that building the whole list does not take the jobs' own time; the last change still comes.
TEST_F(StatusTest, BackgroundEmissionsUnderSteadyChangesAreSpacedAndTheLastChangeIsSent) {
  constexpr auto kChanging = std::chrono::milliseconds(400);
  const auto began = std::chrono::steady_clock::now();
  int inserted = 0;
  // A new file about every 2 ms, each followed by a request for an emission, which is far more
  // often than the spacing allows one to begin.
  while (std::chrono::steady_clock::now() - began < kChanging) {
    ++inserted;
    insert(file(fmt::format("file_{}", inserted), fmt::format("/in/{}", inserted)));
    media_files_handler_emit_state_in_background(handler_);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string last = fmt::format("file_{}", inserted);
  EXPECT_TRUE(tw::testing::wait_until(
      [&] {
        // Looks at the newest text alone: the last file must be in the list sent last, even though
        // its request may have come within the spacing after another emission.
        const auto texts = sent(kFilesEvent);
        return !texts.empty() && nlohmann::json::parse(texts.back()).contains(last);
      },
      std::chrono::seconds(5)));
  // One every 50 ms at most, and the first at once: without the spacing each of the changes
  // would have had a build of its own, a few hundred.
  const auto elapsed = std::chrono::steady_clock::now() - began;
  // The time is taken after the wait, so emissions sent during it are allowed for as well. The
  // division rounds down, and the 2 added covers the first emission and the part of a spacing
  // lost: 400 ms gives 8 + 2 = 10.
  const auto most = elapsed / std::chrono::milliseconds(50) + 2;
  EXPECT_LE(static_cast<std::int64_t>(sent(kFilesEvent).size()), most) << inserted << " changes";
  // Makes sure there were more changes than the limit allows emissions; on a very slow run the
  // check above could otherwise pass without any spacing.
  EXPECT_GT(inserted, most);
}

}  // namespace
}  // namespace media_files_status_test
}  // namespace tw::features::mf
