// Jobs of the ffmpeg test extension through the whole engine, each started by the media-file
// handler's trigger for a tracked file, on a generated clip: the file it places, its name, its
// duration, the progress the job went through, and the output-size retry choosing a lower quality
// when "original" comes out larger.
// They need ffmpeg and ffprobe on PATH and fail naming the missing one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "features/appiconprogress/handler.h"
#include "features/ext/engine/job_table.h"
#include "features/l10n/test_bundle.h"
#include "features/mediaclipboard/auto_compression.h"
#include "features/mediaclipboard/test_support.h"
#include "features/medianotifications/handler.h"
#include "features/mf/handler.h"
#include "features/usersettings/prevent_app_sleep.h"
#include "features/usersettings/user_settings_readers.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/power/power_requests.h"
#include "platform/shell/app.h"
#include "platform/shell/plugins.h"
#include "service/sql/test_support.h"
#include "support/wait_until.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace engine = features::ext::engine;
using ::testing::ElementsAre;
using ::testing::Field;

// Copies out the events that hold the alternative E, in written order. An empty result is
// meaningful: tests use it to show that a step did not happen.
template <class E>
std::vector<E> all_of(const std::vector<engine::InnerEvent>& events) {
  // InnerEvent is cast to its variant base, the type std::get_if works on. E has to be one of that
  // variant's alternatives, or the call does not compile.
  std::vector<E> out;
  for (const engine::InnerEvent& e : events)
    if (const auto* x = std::get_if<E>(&static_cast<const engine::InnerEvent::variant&>(e)))
      out.push_back(*x);
  return out;
}

// Gives each test a fresh temporary directory, a generated clip and an engine of its own, so that
// counters, history rows and output names start anew in every test.
class E2eEngine : public ::testing::Test {
 protected:
  // Each step asserts before its result is dereferenced. A failed ASSERT leaves SetUp, and
  // googletest then skips the test's body, which is why the tests use harness_ and extension_
  // without checking them.
  void SetUp() override {
    auto ffmpeg = find_executable("ffmpeg");
    ASSERT_TRUE(ffmpeg) << ffmpeg.error().debug_text();
    // The clip lies directly in the temporary directory, outside the engine's data root, so an
    // output placed beside the input lands in dir_ as well.
    auto clip = make_test_clip(dir_.path());
    ASSERT_TRUE(clip) << clip.error().debug_text();
    clip_ = *clip;
    // The duration is measured on the finished clip rather than assumed, so expect_same_duration
    // compares two readings of the same probe.
    auto seconds = probe_duration_seconds(clip_);
    ASSERT_TRUE(seconds) << seconds.error().debug_text();
    input_seconds_ = *seconds;
    auto harness = EngineHarness::create(dir_.path() / "engine");
    ASSERT_TRUE(harness) << harness.error().debug_text();
    harness_ = std::move(*harness);
    // The job reads ffmpeg's path from this variable, so it is stored before a test can start one.
    auto stored = harness_->store_variable(kFfmpegExtensionName, kFfmpegPathVariable, *ffmpeg);
    ASSERT_TRUE(stored) << stored.error().debug_text();
    auto extension = extension_from_code(ffmpeg_video_extension_code());
    ASSERT_TRUE(extension) << extension.error().debug_text();
    extension_ = *extension;
  }

  // A failed read is reported without ending the test and gives an empty list. Tests that name
  // their own variable "events" have to call this as this->events, because the new variable
  // already hides the method in its own initializer.
  std::vector<engine::InnerEvent> events(const std::string& job_id) {
    auto events = harness_->events(job_id);
    EXPECT_TRUE(events) << events.error().debug_text();
    return events ? *events : std::vector<engine::InnerEvent>{};
  }
  // The job's final state, which must be Completed with one output.
  engine::OutputFileInfo completed_output(const std::string& job_id) {
    // The ASSERT macros need a function returning void, so this one reports with EXPECT and
    // ADD_FAILURE and guards each step itself. A missing state leads to a null pointer here and
    // not to a dereference.
    auto state = harness_->job_state(job_id);
    EXPECT_TRUE(state);
    const auto* completed =
        state ? std::get_if<engine::JobCompleted>(&static_cast<engine::Job::variant&>(*state))
              : nullptr;
    if (!completed) {
      // When the job ended in an error, its text goes into the failure message, so the log shows
      // why the engine gave up and not just that it did.
      const auto* error =
          state ? std::get_if<engine::JobError>(&static_cast<engine::Job::variant&>(*state))
                : nullptr;
      ADD_FAILURE() << "not completed" << (error ? ": " + error->error : "");
      // The empty value lets the caller go on; its comparison with the expected path then fails
      // too.
      return {};
    }
    // The shared values and the list of outputs inside them can each be absent, so both are
    // checked before front() is called. Exactly one output is accepted: none or two are failures.
    if (!completed->shared_values) {
      ADD_FAILURE() << "no shared values";
      return {};
    }
    const auto& outputs = completed->shared_values->output_files;
    if (!outputs || outputs->size() != 1) {
      ADD_FAILURE() << "expected one output";
      return {};
    }
    return outputs->front();
  }
  // Allows a tenth of a second either way: for an input of 3.0 s an output of 2.95 s passes and
  // one of 2.8 s fails. The ASSERT ends this helper only, so the calling test goes on after a
  // failed probe.
  void expect_same_duration(const fs::path& output) {
    auto seconds = probe_duration_seconds(output);
    ASSERT_TRUE(seconds) << seconds.error().debug_text();
    EXPECT_NEAR(*seconds, input_seconds_, 0.1);
  }

  // Members are destroyed in reverse order, so the directory declared first goes last, after the
  // harness that keeps its databases inside it.
  service::sql::testing::TempDir dir_{"e2e-engine"};
  fs::path clip_;
  double input_seconds_ = 0;
  // Held by pointer so that a test can drop it early and create harnesses of its own.
  std::unique_ptr<EngineHarness> harness_;
  features::ext::storage::Extension extension_;
};

// The plain case, looked at from four sides that must agree: the job's state, the files on disk,
// the event traces and the history row.
TEST_F(E2eEngine, AJobCompressesTheClipIntoTheOutputDirectoryWithProgressFrom0To100) {
  const fs::path out_dir = dir_.path() / "out";
  const auto job = own_output("clip-1", clip_, out_dir, "clip-small", video_presets("medium"));
  // run_job returns once the job has ended and its instance's records are written, so everything
  // below can be read without waiting.
  auto ran = harness_->run_job(job, extension_);
  ASSERT_TRUE(ran) << ran.error().debug_text();

  // The name from the job's own settings plus the extension's suffix: "clip-small" becomes
  // "clip-small.mp4".
  const fs::path placed = out_dir / "clip-small.mp4";
  const engine::OutputFileInfo output = completed_output(job.id);
  EXPECT_EQ(output.path, placed.string());
  ASSERT_TRUE(fs::exists(placed));
  EXPECT_EQ(output.size, fs::file_size(placed));
  EXPECT_LT(fs::file_size(placed), fs::file_size(clip_));
  // The job's settings keep the input, so the clip must still be there after the output is placed.
  EXPECT_TRUE(fs::exists(clip_));
  expect_same_duration(placed);
  // Nothing is left beside the output.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_dir), fs::directory_iterator{}), 1);

  const auto events = this->events(job.id);
  const auto progress = job_progress_series(events);
  // The helper describes what is wrong with the series, so the empty text means there is nothing
  // wrong. The whole series is printed on a failure.
  EXPECT_EQ(progress_series_problem(progress), "") << ::testing::PrintToString(progress);
  const auto finished = all_of<engine::event::JobFinished>(events);
  // One element in ElementsAre also means that the job finished once: a second JobFinished would
  // fail here.
  EXPECT_THAT(finished, ElementsAre(engine::event::JobFinished{true, std::nullopt}));
  EXPECT_TRUE(all_of<engine::event::OutputSizeRetrySelected>(events).empty());

  auto rows = harness_->history(job.id);
  ASSERT_TRUE(rows) << rows.error().debug_text();
  // Stops the test before index 0 is read from an empty result, and shows that one job leaves one
  // row.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].status, "success");
  EXPECT_EQ((*rows)[0].output_file_path, placed.string());
}

// The steps of the job's own tasks in written order, as event types. The records that the
// instance's forwarding tasks write (hook calls, console entries) interleave with them as those
// tasks run, and how many output lines ffmpeg prints varies: the lines of a stage, each followed
// by its handling result and now and then by a progress update, count as one step "lines".
std::vector<std::string> job_steps(const std::vector<engine::DebugTrace>& traces) {
  // pending_line holds the type of an output line whose handling result has not come yet, and is
  // empty between such pairs.
  std::vector<std::string> out;
  std::string pending_line;
  for (const auto& t : traces) {
    auto type = nlohmann::json::parse(t.event).at("type").get<std::string>();
    // These records are dropped before the pairing check. They may fall between a line and its
    // handling result, where they would otherwise count as a missing result.
    if (type == "ExtensionJsMethodInvoked" || type.starts_with("ExtensionConsole")) continue;
    // The two flags exclude each other: a type ending in "LineHandlingResult" does not end in
    // "Line".
    const bool line = type.ends_with("Line");
    const bool handled = type.ends_with("LineHandlingResult");
    if (handled) {
      // A line's handling result follows that line.
      EXPECT_EQ(type, pending_line + "HandlingResult");
      pending_line.clear();
    } else {
      // Reached for a further line as well, so two lines in a row without a result between them
      // are reported too.
      EXPECT_EQ(pending_line, "") << "a line without its handling result before " << type;
    }
    if (line) pending_line = type;
    // A JobUpdated is folded in only directly after "lines". The one between ExtensionStageStarted
    // and ExtensionStageExecutablePrepared stays a step of its own.
    const bool progress = type == "JobUpdated" && !out.empty() && out.back() == "lines";
    if (line || handled || progress) type = "lines";
    // Only a repeated "lines" is dropped. A line, its result, a JobUpdated and another line give a
    // single "lines", while two other equal steps in a row would both stay and show up as a
    // difference.
    if (out.empty() || out.back() != type || type != "lines") out.push_back(std::move(type));
  }
  return out;
}

// Runs the same job without the trace writer and then with it. The writer may change how traces
// are committed, but neither their order nor the rule that the history row comes after them.
TEST_F(E2eEngine, TracesKeepTheirSequenceAndAreAllWrittenBeforeTheHistoryRow) {
  // The sequence of a job that needs no retry: the output's size is measured once, no second
  // candidate follows, and the job finishes. "lines" stands for all that ffmpeg printed in the
  // stage.
  const std::vector<std::string> expected = {"JobEnqueued",
                                             "JobUpdated",
                                             "JobStarted",
                                             "ExtensionTemporaryDirectoryCreated",
                                             "ExtensionOutputFilesPrepared",
                                             "ExtensionStageStarted",
                                             "JobUpdated",
                                             "ExtensionStageExecutablePrepared",
                                             "lines",
                                             "ExtensionStageProcessExit",
                                             "ExtensionStageProcessExitHandlingResult",
                                             "ExtensionStageFinished",
                                             "JobUpdated",
                                             "OutputSizeRetryCandidateMeasured",
                                             "OutputSizeRetryUnavailable",
                                             "JobUpdated",
                                             "JobFinished"};
  // Filled in loop order: index 0 is the run without the writer, index 1 the run with it.
  std::vector<std::vector<std::string>> runs;
  // One harness at a time: each holds the shell's run time.
  harness_.reset();
  // The harness is local to the loop body, so the first is gone before the second is created.
  for (const bool writer : {false, true}) {
    // Each run has its own data root and output directory. The second therefore starts with empty
    // tables and finds no "clip-small.mp4" that would affect its output's name.
    auto harness = EngineHarness::create(dir_.path() / (writer ? "with" : "without"), writer);
    ASSERT_TRUE(harness) << harness.error().debug_text();
    // A new harness has a new store, so the variable that SetUp stored is set again. SetUp has
    // already found ffmpeg, which is why the result is dereferenced directly.
    auto stored = (*harness)->store_variable(kFfmpegExtensionName, kFfmpegPathVariable,
                                             *find_executable("ffmpeg"));
    ASSERT_TRUE(stored);
    const auto job = own_output(writer ? "with" : "without", clip_,
                                dir_.path() / (writer ? "out-with" : "out-without"), "clip-small",
                                video_presets("medium"));
    auto ran = (*harness)->run_job(job, extension_);
    ASSERT_TRUE(ran) << ran.error().debug_text();
    auto traces = (*harness)->traces(job.id);
    ASSERT_TRUE(traces) << traces.error().debug_text();
    runs.push_back(job_steps(*traces));
    // The finish is the job's last row, after every hook-call and console record of its instance,
    // and every row is in the table before the history row.
    ASSERT_FALSE(traces->empty());
    EXPECT_EQ(nlohmann::json::parse(traces->back().event).at("type"), "JobFinished");
    auto at_history = (*harness)->traces_at_history(job.id);
    ASSERT_TRUE(at_history) << at_history.error().debug_text();
    // Compares the number of traces present when the history row was written with the number
    // present now. A trace written after the row would make the first number smaller.
    EXPECT_EQ(*at_history, static_cast<std::int64_t>(traces->size()));
    if (writer) {
      // Fewer commits than traces shows that the writer put several traces into one transaction.
      // With one transaction for each trace the two numbers would be equal.
      EXPECT_LT((*harness)->trace_commits(), traces->size());
    }
  }
  // The two runs are compared with each other first, so a failure tells whether the writer made
  // the difference or both runs left the expected sequence. An ASSERT failing in the loop ends the
  // test, so both entries exist here.
  EXPECT_EQ(runs[1], runs[0]);
  EXPECT_EQ(runs[1], expected) << ::testing::PrintToString(runs[1]);
}

// Follows a job through one rejected candidate: "original" comes out larger than the input, "high"
// comes out smaller and is kept.
TEST_F(E2eEngine, ALargerOutputAtOriginalIsRetriedAtTheNextQualityAndTheSmallerOneKept) {
  // The members are JSON5 texts, so keys may stand without quotes, and the adjacent raw strings
  // join into one text. The order tells which quality comes after "original"; with the empty skip
  // list no scenario is exempt from the retry.
  auto stored = harness_->store_manifest(
      {{"quality_size_retry_order", R"(["original", "high", "medium", "low"])"},
       {"presets_options",
        R"({video: {sections: [{id: "quality", options: [{id: "high"}, {id: "medium"}, )"
        R"({id: "low"}]}]}})"},
       {"quality_size_retry_skip_scenarios", "[]"}});
  ASSERT_TRUE(stored) << stored.error().debug_text();
  // The retry depends on a user setting, which has to be stored before the job runs.
  auto setting = harness_->store_setting(features::usersettings::kRetryLargerOutputsKey, "true");
  ASSERT_TRUE(setting) << setting.error().debug_text();

  const fs::path out_dir = dir_.path() / "out";
  // The flag makes the "original" encode come out larger than the clip, so the retry does not
  // depend on how well the clip happens to compress.
  const auto job = own_output("clip-retry", clip_, out_dir, "clip-small",
                              video_presets("original", /*larger_at_original=*/true));
  auto ran = harness_->run_job(job, extension_);
  ASSERT_TRUE(ran) << ran.error().debug_text();

  const auto events = this->events(job.id);
  const auto measured = all_of<engine::event::OutputSizeRetryCandidateMeasured>(events);
  // Two measurements mean that the search stopped at the first smaller candidate: "medium" and
  // "low" are in the order but were not encoded.
  ASSERT_EQ(measured.size(), 2u);
  EXPECT_EQ(measured[0].quality, "original");
  EXPECT_GT(measured[0].output_size, measured[0].input_size);
  EXPECT_EQ(measured[1].quality, "high");
  EXPECT_LT(measured[1].output_size, measured[1].input_size);
  // The single selection goes from "original" to "high", and the event below shows that the
  // rejected "original" candidate was cleaned up.
  EXPECT_THAT(all_of<engine::event::OutputSizeRetrySelected>(events),
              ElementsAre(engine::event::OutputSizeRetrySelected{0, "original", "high"}));
  EXPECT_THAT(all_of<engine::event::OutputSizeRetryCandidateCleaned>(events),
              ElementsAre(engine::event::OutputSizeRetryCandidateCleaned{0, "original", 1}));
  EXPECT_THAT(all_of<engine::event::JobFinished>(events),
              ElementsAre(engine::event::JobFinished{true, std::nullopt}));

  const fs::path placed = out_dir / "clip-small.mp4";
  const engine::OutputFileInfo output = completed_output(job.id);
  EXPECT_EQ(output.path, placed.string());
  ASSERT_TRUE(fs::exists(placed));
  // Equal sizes tie the placed file to the second candidate. A leftover of the first would be
  // larger than the input.
  EXPECT_EQ(fs::file_size(placed), measured[1].output_size);
  EXPECT_LT(fs::file_size(placed), fs::file_size(clip_));
  expect_same_duration(placed);
  // The rejected candidate must not stay in the output folder next to the kept one.
  EXPECT_EQ(std::distance(fs::directory_iterator(out_dir), fs::directory_iterator{}), 1);

  auto rows = harness_->history(job.id);
  ASSERT_TRUE(rows) << rows.error().debug_text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].status, "success");
  // The row records the quality that the job ended with, "high", and not the "original" it was
  // asked for.
  EXPECT_EQ((*rows)[0].presets_override, R"({"quality":{"type":"high"}})");
}

TEST_F(E2eEngine, ATrackedFileIsNamedByItsOwnPatternWithItsOverrideAndPlacedBesideTheInput) {
  // Only the file name is set. The folder comes from the selected saved preset, which writes
  // beside the input, and the quality from the file's presets override.
  TrackedFile file{.id = "file_pattern",
                   .input = clip_,
                   .settings =
                       features::common::CurrentFileParams{
                           .output_file_name =
                               features::common::OutputFileNameParams::BuildFromPattern{
                                   "{input} {quality} - AUTO"}},
                   .presets_override = video_presets("low")};
  auto ran = harness_->run_job(file, extension_);
  ASSERT_TRUE(ran) << ran.error().debug_text();

  // The pattern "{input} {quality} - AUTO" filled in: the clip's stem "clip", then "low" from the
  // override, then the suffix ".mp4".
  const fs::path placed = clip_.parent_path() / "clip low - AUTO.mp4";
  EXPECT_EQ(completed_output(file.id).path, placed.string());
  ASSERT_TRUE(fs::exists(placed));
  expect_same_duration(placed);
  EXPECT_TRUE(fs::exists(clip_));
  const auto events = this->events(file.id);
  // front() below needs at least one event.
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(std::holds_alternative<engine::event::JobEnqueued>(
      static_cast<const engine::InnerEvent::variant&>(events.front())));
  // The start advanced the counter once.
  EXPECT_EQ(harness_->output_file_counter(), 2u);
}

TEST_F(E2eEngine, OnAFreshDataRootTheDefaultPatternNamesTheOutputAsItWasPredicted) {
  // With neither settings nor presets of its own, the file runs entirely on the selected saved
  // preset.
  TrackedFile file{.id = "file_default", .input = clip_};
  auto ran = harness_->run_job(file, extension_);
  ASSERT_TRUE(ran) << ran.error().debug_text();
  // The default pattern gives the input's stem and the output counter, which is 1 on a fresh data
  // root.
  const fs::path placed = clip_.parent_path() / "clip 1.mp4";
  EXPECT_EQ(completed_output(file.id).path, placed.string());
  EXPECT_TRUE(fs::exists(placed));
  // The handler has forgotten the file by now, but its job stays in the table, so the prediction
  // can still be compared with the real path.
  EXPECT_THAT(harness_->predicted_outputs(), ElementsAre(placed.string()));
  // One start has used the number 1, so the next output would get 2.
  EXPECT_EQ(harness_->output_file_counter(), 2u);
}

// The program's main road: two clips handed in as the automation API hands them in, processed
// one after the other under a concurrency of 1 by the observer's starts, placed in the selected
// preset's folder under its pattern, with the file list and the combined state the front end sees.
TEST_F(E2eEngine, TwoHandedInClipsRunOneAfterTheOtherIntoThePresetsFolderUnderItsPattern) {
  // Inputs and outputs have separate folders, so the count of files at the end sees outputs only.
  const fs::path in_dir = dir_.path() / "in";
  const fs::path out_dir = dir_.path() / "custom out";
  // The clips are written here, so the folder must exist first. The output folder is left for the
  // job to make.
  fs::create_directories(in_dir);
  std::vector<fs::path> clips;
  for (const char* name : {"first.mp4", "second.mp4"}) {
    // Two seconds is the length that the outputs are compared with further down.
    auto clip = make_test_clip(in_dir, {.seconds = 2, .file_name = name});
    ASSERT_TRUE(clip) << clip.error().debug_text();
    clips.push_back(*clip);
  }
  // This test does not go through run_job, so it selects the output, installs the extension and
  // starts the observer itself, all before the files are handed in.
  ASSERT_TRUE(harness_->select_output(out_dir, "{input} {quality} - AUTO"));
  ASSERT_TRUE(harness_->install_preferred(extension_));

  // Shared with the listeners, which the harness holds past the test's end: an emission still
  // waiting for its turn then may reach them.
  struct Seen {
    // Emissions arrive on the emitting thread, so the mutex guards both the list of snapshots and
    // the latest combined state.
    std::mutex mutex;
    std::vector<nlohmann::json> lists;
    std::optional<nlohmann::json> combined;
  };
  const auto seen = std::make_shared<Seen>();
  // These references point into the shared object and are for the test's body only. The listeners
  // capture the shared pointer itself and so do not depend on them.
  std::mutex& mutex = seen->mutex;
  std::vector<nlohmann::json>& lists = seen->lists;
  std::optional<nlohmann::json>& combined = seen->combined;
  harness_->listen("media-handler-files", [seen](const nlohmann::json& payload) {
    std::lock_guard lock(seen->mutex);
    // The payload is a JSON string that itself contains JSON text, so it is taken out as a string
    // and parsed once more. Every emission is kept, as the order of states is checked later.
    seen->lists.push_back(nlohmann::json::parse(payload.get<std::string>()));
  });
  harness_->listen("media-handler-combined-state-all", [seen](const nlohmann::json& payload) {
    std::lock_guard lock(seen->mutex);
    // Only the latest combined state is kept; the wait below looks at nothing else.
    seen->combined = nlohmann::json::parse(payload.get<std::string>());
  });
  // Started after both listeners are registered, so they hear the states from the first one on.
  // Without the observer the second file would not be started when the first job ends.
  harness_->observe_jobs();

  auto added = harness_->hand_in(
      {{.absolute_path = clips[0].string()}, {.absolute_path = clips[1].string()}},
      features::common::source::EmbeddedWebServer{}, features::mf::NewFilesMode::trigger_if_idle);
  ASSERT_TRUE(added) << added.error().debug_text();
  ASSERT_EQ(added->size(), 2u);
  std::map<std::string, std::string> ids;  // id -> clip
  for (const fs::path& clip : clips) {
    // The result is keyed by the path as it was handed in. Any status other than Added gives a
    // null pointer and fails the test.
    const auto* status = std::get_if<features::mf::add_status::Added>(&added->at(clip.string()));
    ASSERT_NE(status, nullptr) << clip;
    ids[status->id] = clip.stem().string();
  }

  // The lock is taken anew on each check and released in between, so the listeners can get in.
  // Until the first emission there is no combined state, which counts as not done.
  auto done = harness_->wait_for([&] {
    std::lock_guard lock(mutex);
    return combined && combined->value("type", "") == "completed";
  });
  ASSERT_TRUE(done) << done.error().debug_text();
  // Held to the end of the body, since a late emission could still append to the lists being read.
  // It is released before the fixture destroys the harness.
  std::lock_guard lock(mutex);
  EXPECT_EQ(combined->at("filesCountCompleted"), 2);
  EXPECT_EQ(combined->at("allSharedValues"), true);

  // Each file only moves forward; never are both processing; the second runs after the first.
  const std::map<std::string, int> rank = {
      {"idle", 0}, {"pending", 1}, {"processing", 2}, {"completed", 3}};
  // A missing id starts at 0, the rank of "idle", so the first sighting of a file passes in
  // whichever state it is.
  std::map<std::string, int> reached;
  std::vector<std::string> started;  // ids in the order they began processing
  for (const nlohmann::json& list : lists) {
    int processing = 0;
    for (const auto& [id, file] : list.items()) {
      const std::string type = file.at("status").at("type").get<std::string>();
      // A state outside the four ranks, such as a failed one, ends the test here instead of
      // throwing from at().
      ASSERT_TRUE(rank.contains(type)) << id << " went " << type;
      const int now = rank.at(type);
      // Ranks may repeat or rise from one list to the next. After "processing" (2) a list that
      // shows "pending" (1) fails.
      EXPECT_GE(now, reached[id]) << id << " went back to " << type;
      reached[id] = std::max(reached[id], now);
      if (type == "processing") {
        ++processing;
        // The order is taken from the first list that shows a file processing; later lists with
        // the same file add nothing.
        if (std::ranges::find(started, id) == started.end()) {
          // Whatever began before it has completed.
          for (const std::string& earlier : started)
            EXPECT_EQ(list.at(earlier).at("status").at("type"), "completed");
          started.push_back(id);
        }
      }
    }
    // Counted within one snapshot: with a concurrency of 1 no list may show two files processing.
    EXPECT_LE(processing, 1);
  }
  EXPECT_EQ(started.size(), 2u);
  for (const auto& [id, stem] : ids) {
    // 3 is the rank of "completed", so each file was seen reaching its end.
    EXPECT_EQ(reached[id], 3) << id;
    // For the first clip this is "first high - AUTO.mp4": its stem, then "high", the quality the
    // saved preset supplies.
    const fs::path placed = out_dir / (stem + " high - AUTO.mp4");
    ASSERT_TRUE(fs::exists(placed)) << placed;
    auto seconds = probe_duration_seconds(placed);
    ASSERT_TRUE(seconds) << seconds.error().debug_text();
    EXPECT_NEAR(*seconds, 2.0, 0.1);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(out_dir), fs::directory_iterator{}), 2);
  const fs::path intermediate = harness_->cache_dir() / "intermediate-output";
  std::size_t left = 0;
  // The folder may not exist, and iterating a missing one would throw. Empty directories may
  // remain; only regular files count as left over.
  if (fs::exists(intermediate))
    for (const auto& entry : fs::recursive_directory_iterator(intermediate))
      left += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(left, 0u);
}

// With the keep-awake switch on, a handed-in clip's job holds one request from its start until
// the batch completes.
TEST_F(E2eEngine, WithTheKeepAwakeSwitchOnAJobHoldsOneRequestUntilTheBatchCompletes) {
  namespace keep_awake = features::usersettings::prevent_app_sleep;
  using Kind = platform::power::PowerCallKind;
  ASSERT_TRUE(harness_->select_output(dir_.path() / "out", "{input} - awake"));
  ASSERT_TRUE(harness_->install_preferred(extension_));
  // Stored before the observer starts and before the clip is handed in, so the switch is on for
  // the whole job.
  ASSERT_TRUE(harness_->store_setting("prevent_app_sleep_enabled", "true"));
  // Records the power calls instead of making them, so their order can be compared afterwards.
  auto power = std::make_shared<platform::power::RecordingPowerRequests>();
  const keep_awake::PreventAppSleepRuntime runtime(harness_->app(), harness_->user_settings(),
                                                   power);
  keep_awake::prevent_app_sleep_observe_combined_state(runtime);

  // The listener outlives the test's body: the harness's application may still emit while it
  // goes.
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> types;
  };
  auto seen = std::make_shared<Seen>();
  harness_->listen("media-handler-combined-state-all", [seen](const nlohmann::json& payload) {
    std::lock_guard lock(seen->mutex);
    seen->types.push_back(nlohmann::json::parse(payload.get<std::string>()).value("type", ""));
  });
  harness_->observe_jobs();
  auto added = harness_->hand_in({{.absolute_path = clip_.string()}},
                                 features::common::source::EmbeddedWebServer{},
                                 features::mf::NewFilesMode::trigger_if_idle);
  ASSERT_TRUE(added) << added.error().debug_text();
  ASSERT_EQ(added->size(), 1u);
  // Points into the result map, which lives as long as the test's body, so the id can be read
  // inside the wait.
  const auto* file = std::get_if<features::mf::add_status::Added>(&added->begin()->second);
  ASSERT_NE(file, nullptr);

  // Done once the batch is completed and the job's task has written its history row, its last
  // step.
  auto done = harness_->wait_for([&] {
    // Both conditions are needed: the combined state can turn to "completed" before the job's task
    // has written its history row.
    std::lock_guard lock(seen->mutex);
    if (seen->types.empty() || seen->types.back() != "completed") return false;
    auto rows = harness_->history(file->id);
    return rows && !rows->empty();
  });
  ASSERT_TRUE(done) << done.error().debug_text();
  // The request may be released a little after the last state was emitted, so the calls are waited
  // for separately.
  ASSERT_TRUE(tw::testing::wait_until([&] { return power->calls().size() >= 4; }));
  // The whole life of one request, in order. A request made anew for each progress update would
  // show more than one kCreate and fail.
  EXPECT_THAT(power->calls(), ElementsAre(Field(&platform::power::PowerCall::kind, Kind::kCreate),
                                          Field(&platform::power::PowerCall::kind, Kind::kSet),
                                          Field(&platform::power::PowerCall::kind, Kind::kClear),
                                          Field(&platform::power::PowerCall::kind, Kind::kClose)));
  EXPECT_FALSE(runtime.holds_request());
  std::lock_guard lock(seen->mutex);
  // Shows that the batch really went through processing, so the request covered a running job.
  EXPECT_NE(std::ranges::find(seen->types, "processing"), seen->types.end());
}

// The main window's taskbar button follows a handed-in clip's job: normal bars that rise while it
// encodes, none once the batch has completed, through the one listener registered at start.
TEST_F(E2eEngine, TheMainWindowsTaskbarBarRisesWithTheJobAndGoesWhenTheBatchCompletes) {
  ASSERT_TRUE(harness_->select_output(dir_.path() / "out", "{input} - bar"));
  ASSERT_TRUE(harness_->install_preferred(extension_));
  auto app = harness_->app();
  // Listeners may already be registered on this event, so the later counts are compared with this
  // number and not with fixed ones.
  const auto before = app->listener_count("media-handler-combined-state-all");
  // Runs the registration to its end, so that the bar's listener is in place before this test adds
  // its own.
  runtime::block_on(harness_->runtime().executor(),
                    features::appiconprogress::taskbar_progress_listen(app, "main"));
  ASSERT_EQ(app->listener_count("media-handler-combined-state-all"), before + 1);

  // Heard after the bar's own listener, which was registered first.
  struct Seen {
    // types[i] and bars[i] belong to the same emission: both are appended under one lock and must
    // stay equally long.
    std::mutex mutex;
    std::vector<std::string> types;
    std::vector<std::optional<std::uint8_t>> bars;
  };
  auto seen = std::make_shared<Seen>();
  // The application keeps its listeners, so a listener holding it strongly would keep it alive. A
  // weak pointer leaves its lifetime to the harness.
  std::weak_ptr<platform::shell::App> weak = app;
  harness_->listen("media-handler-combined-state-all", [seen, weak](const nlohmann::json& payload) {
    auto app = weak.lock();
    auto main = app ? app->get_window("main") : std::nullopt;
    std::lock_guard lock(seen->mutex);
    seen->types.push_back(nlohmann::json::parse(payload.get<std::string>()).value("type", ""));
    // A missing application or window is recorded as no bar. During processing that fails the
    // check below, so it cannot pass unnoticed.
    seen->bars.push_back(main ? main->snapshot().taskbar_progress : std::nullopt);
  });
  harness_->observe_jobs();
  auto added = harness_->hand_in({{.absolute_path = clip_.string()}},
                                 features::common::source::EmbeddedWebServer{},
                                 features::mf::NewFilesMode::trigger_if_idle);
  ASSERT_TRUE(added) << added.error().debug_text();
  auto done = harness_->wait_for([&] {
    std::lock_guard lock(seen->mutex);
    return !seen->types.empty() && seen->types.back() == "completed";
  });
  ASSERT_TRUE(done) << done.error().debug_text();

  std::lock_guard lock(seen->mutex);
  std::vector<std::uint8_t> normal;
  for (std::size_t i = 0; i < seen->types.size(); ++i) {
    // Only emissions during processing must show a bar; idle or completed ones are not looked at
    // here.
    if (seen->types[i] != "processing") continue;
    ASSERT_TRUE(seen->bars[i].has_value()) << i;
    normal.push_back(*seen->bars[i]);
  }
  // With no entries there would be no maximum to dereference below.
  ASSERT_FALSE(normal.empty());
  // The encode rises to its end; a last stage after it may start again from 0.
  const auto top = std::ranges::max_element(normal);
  // Checks the series up to and including its first maximum. For 0, 40, 100, 0 the range is 0, 40,
  // 100, which is sorted, and the last 0 is left out. The values are printed as int because a
  // uint8_t would print as a character.
  EXPECT_TRUE(std::is_sorted(normal.begin(), top + 1))
      << ::testing::PrintToString(std::vector<int>(normal.begin(), normal.end()));
  // Requires at least one value strictly between the ends, so a bar that jumps from 0 to 100 does
  // not pass.
  EXPECT_TRUE(std::ranges::any_of(normal, [](std::uint8_t v) { return v > 0 && v < 100; }));
  EXPECT_LE(*top, 100);
  // The last emission is the completed one, and by then the bar must be gone.
  EXPECT_EQ(seen->bars.back(), std::nullopt);
  // One listener for the bar and one for this test: the job's run must not have registered more.
  EXPECT_EQ(app->listener_count("media-handler-combined-state-all"), before + 2);
}

// Shows the arguments each message was formatted with.
class ArgsBundle final : public features::l10n::MessageBundle {
 public:
  // Gives the key followed by " name=value" for each argument, so a test sees which message was
  // asked for and with what numbers. With failed = 0 a title key becomes "key failed=0".
  std::optional<std::string> format(std::string_view key, const features::l10n::FluentArgs* args,
                                    std::vector<std::string>&) const override {
    std::string out(key);
    // Null arguments are treated as an empty list. Values are read as double and cut to whole
    // numbers; an argument of another type would make std::get throw.
    for (const auto& a : args ? *args : features::l10n::FluentArgs())
      out += " " + a.name + "=" + std::to_string(static_cast<long>(std::get<double>(a.value)));
    return out;
  }
};

// A finished batch of one clip brings exactly one completion notification.
TEST_F(E2eEngine, ACompressedClipBringsOneCompletionNotification) {
  namespace notifications = features::medianotifications;
  ASSERT_TRUE(harness_->select_output(dir_.path() / "out", "{input} - notified"));
  ASSERT_TRUE(harness_->install_preferred(extension_));
  // The setting's value is a JSON text, so the quotation marks inside the raw string belong to it.
  ASSERT_TRUE(harness_->store_setting("notifications_on_complete_mode", R"("always")"));
  const auto app = harness_->app();
  // Put in place before any job runs, so that the notification is formatted by this bundle and
  // does not depend on a translation's wording.
  features::l10n::use_active_bundle(*app->state<features::l10n::Localiser>(),
                                    std::make_shared<ArgsBundle>());
  runtime::block_on(harness_->runtime().executor(),
                    notifications::media_notifications_observe(
                        {.app = app, .settings = harness_->user_settings()}));
  auto* plugin = app->plugin<platform::shell::NotificationPlugin>();
  ASSERT_NE(plugin, nullptr);
  harness_->observe_jobs();
  auto added = harness_->hand_in({{.absolute_path = clip_.string()}},
                                 features::common::source::EmbeddedWebServer{},
                                 features::mf::NewFilesMode::trigger_if_idle);
  ASSERT_TRUE(added) << added.error().debug_text();
  ASSERT_EQ(added->size(), 1u);
  // Waits for the notification itself, since it may be shown after the batch's state has changed.
  auto done = harness_->wait_for([&] { return !plugin->shown().empty(); });
  ASSERT_TRUE(done) << done.error().debug_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // no second one follows
  const auto shown = plugin->shown();
  ASSERT_EQ(shown.size(), 1u);
  // The title is formatted with the failures only, the body with both counts: one completed clip
  // and no failed one.
  EXPECT_EQ(shown[0].title, "media_notifications_completion_title failed=0");
  EXPECT_EQ(shown[0].body, "media_notifications_completion_body completed=1 failed=0");
}

// Hands over to the real handler and keeps what it was given.
class KeptHandOver final : public features::mf::Intake {
 public:
  explicit KeptHandOver(std::shared_ptr<features::mf::Intake> real) : real_(std::move(real)) {}
  boost::asio::awaitable<std::expected<std::vector<features::mf::InputFile>, std::string>> check(
      std::vector<features::mf::ProcessFilesRequestItem> items) override {
    // Passed on without a record: only files really handed over count as a batch.
    co_return co_await real_->check(std::move(items));
  }
  boost::asio::awaitable<Result<std::map<std::string, features::mf::FileAddStatus>>> hand_over(
      std::vector<features::mf::InputFile> items, features::mf::MediaFileSource source,
      features::mf::NewFilesMode mode) override {
    {
      // The paths are copied before the items are moved on to the real handler. The inner block
      // releases the lock before the co_await, because a coroutine may resume on another thread
      // and a mutex must be unlocked by the thread that locked it.
      std::lock_guard lock(mutex_);
      batches_.emplace_back();
      for (const auto& item : items)
        batches_.back().push_back(item.absolute_path);
    }
    co_return co_await real_->hand_over(std::move(items), std::move(source), mode);
  }
  std::vector<std::vector<std::string>> batches() const {
    // Returns a copy made under the lock, so a waiting test can compare it while another batch
    // arrives.
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  std::shared_ptr<features::mf::Intake> real_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> batches_;
};

// Clipboard auto-compression with the outputs copied back: the copied clip is compressed, its
// output alone goes to the clipboard and the monitor skips it once; a later copy of that output
// by another program is handed over as any copy (the media-file handler then keeps out an output
// its job table still predicts).
TEST_F(E2eEngine, ACopiedClipsOutputGoesToTheClipboardOnceWithoutBeingTakenInAgain) {
  namespace mediaclipboard = features::mediaclipboard;
  ASSERT_TRUE(harness_->select_output(dir_.path() / "out", "{input} - copied"));
  ASSERT_TRUE(harness_->install_preferred(extension_));
  ASSERT_TRUE(harness_->store_setting(
      "clipboard_auto_compression_output_files_to_clipboard_on_complete_enabled", "true"));
  const auto app = harness_->app();
  const auto media_files = app->state<features::mf::Handler>();
  // Stands between the clipboard monitor and the real intake, so the test sees what the monitor
  // hands over, whatever the handler then does with it.
  const auto kept = std::make_shared<KeptHandOver>(features::mf::handler_intake(media_files));
  mediaclipboard::testing::MonitorParts parts;
  // The monitor's side and the clipboard handler share parts.clipboard, so the output copied back
  // arrives on the same clipboard that is being watched.
  mediaclipboard::Handler handler{.app = app,
                                  .auto_compression = {.app = app,
                                                       .messages = parts.messages,
                                                       .clipboard = parts.clipboard,
                                                       .hand_over = kept},
                                  .media_files = media_files,
                                  .settings = harness_->user_settings(),
                                  .clipboard = std::make_shared<features::clipboard::Handler>(
                                      features::clipboard::Handler{.clipboard = parts.clipboard})};
  harness_->observe_jobs();
  runtime::block_on(harness_->runtime().executor(),
                    mediaclipboard::media_clipboard_observe(handler));
  auto listening =
      runtime::block_on(harness_->runtime().executor(),
                        mediaclipboard::clipboard_auto_compression_set_listening(handler, true));
  ASSERT_TRUE(listening) << listening.error().debug_text();
  // Stops the listening on every way out of the test, including a failed ASSERT. Declared after
  // the handler, it is destroyed before it, while the handler and the harness can still be used.
  struct Stop {
    mediaclipboard::Handler& handler;
    EngineHarness& harness;
    ~Stop() {
      EXPECT_TRUE(runtime::block_on(
          harness.runtime().executor(),
          mediaclipboard::clipboard_auto_compression_set_listening(handler, false)));
    }
  } stop{handler, *harness_};
  // The skip list is shared with the running monitor, so it is read under that state's own mutex.
  const auto ignored_empty = [&] {
    auto& shared = *handler.auto_compression.runtime_state;
    std::lock_guard lock(shared.mutex);
    return shared.state.ignore_next_paths.empty();
  };

  // Copies as another program would, which is what the monitor reacts to.
  ASSERT_TRUE(parts.other.copy_files({clip_.string()}));
  const std::string output = (dir_.path() / "out" / "clip - copied.mp4").string();
  // Compares the whole list, so it holds only when the output is there alone, without the input
  // beside it.
  auto copied_back = harness_->wait_for(
      [&] { return parts.clipboard->content().file_list == std::vector<std::string>{output}; });
  ASSERT_TRUE(copied_back) << copied_back.error().debug_text();
  expect_same_duration(output);
  // The monitor saw the program's own list and skipped it, which empties the skip list.
  ASSERT_TRUE(harness_->wait_for(ignored_empty));
  // Still the one batch with the input: the program's own copy of the output was not handed over.
  // The handler's single file and the engine's single job below confirm it.
  EXPECT_EQ(kept->batches(), std::vector<std::vector<std::string>>{{clip_.string()}});
  EXPECT_EQ(features::mf::media_files_handler_get_files(*media_files).size(), 1u);
  EXPECT_EQ(engine::engine_jobs_get_raw(media_files->engine_state).size(), 1u);

  // The same path as before, but now copied by another program and with the skip list empty, so it
  // arrives as a second batch.
  ASSERT_TRUE(parts.other.copy_files({output}));
  auto handed = harness_->wait_for([&] { return kept->batches().size() == 2; });
  ASSERT_TRUE(handed) << handed.error().debug_text();
  EXPECT_EQ(kept->batches().back(), std::vector<std::string>{output});
}

}  // namespace
}  // namespace tw::testing::e2e
