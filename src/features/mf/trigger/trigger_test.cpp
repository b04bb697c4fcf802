// Starting media-file jobs through the real handler, engine and extension store: which files get
// a job and which start under the concurrency limits, the presets and settings a job starts with,
// the extension chosen for it, the counter, and how a failed start is reported.
#include "features/mf/trigger/trigger.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "features/analytics/media_events.h"
#include "features/ext/storage/variables.h"
#include "features/mf/analytics.h"
#include "features/mf/trigger/trigger_test_support.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf::testing::trigger_test {
namespace {

using engine::JobErrorKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A start with nothing tracked still succeeds: the time is set and one event is sent, while the
// engine's job table stays empty.
TEST_F(TriggerTest, AStartWithoutFilesMarksItsTimeAndIsTrackedButQueuesAndCountsNothing) {
  analytics::ScopedRecordingEvents events;
  ASSERT_TRUE(f.trigger());
  EXPECT_TRUE(f.handler_->engine_state.trigger_time->with([](auto& t) { return t.has_value(); }));
  EXPECT_TRUE(engine::engine_jobs_get_raw(f.handler_->engine_state).empty());
  // The counter reads 1 as long as no forced run has started anything, and 2 after the first that
  // has, so 1 here means it did not move.
  EXPECT_EQ(f.counter(), 1u);
  const auto sent = events.events();
  ASSERT_EQ(sent.size(), 1u);
  // get_if gives null when the event is of another kind, so the assertion below has to stand
  // before the source is read.
  const auto* trigger = std::get_if<analytics::MediaFilesExecutionTrigger>(&sent[0]);
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->source,
            common::MediaFilesTriggerSource(common::trigger_source::WebBottomBarCompressButton{}));
}

TEST_F(TriggerTest, AStartWhoseAnalyticsFailIsReportedAndGoesOn) {
  analytics::ScopedRecordingEvents events;
  auto settings = std::make_shared<analytics::RecordingProcessingSettings>();
  // From here the settings source fails, which makes the tracking of the start fail: no event is
  // recorded, one report is made, and the start itself still returns success.
  settings->set_failing(true);
  analytics::install_processing_settings_source(settings);
  f.track("file_1", f.input("a.mp4"));
  ASSERT_TRUE(f.trigger());
  f.wait_jobs_settled();
  // The source was installed through a free function and not through the fixture, so the test
  // takes it out itself, and only after the jobs have settled.
  analytics::install_processing_settings_source(nullptr);
  EXPECT_TRUE(events.events().empty());
  EXPECT_THAT(reports(), ElementsAre(std::string(kTrackExecutionKey)));
  EXPECT_TRUE(started("file_1"));
}

TEST_F(TriggerTest, EveryFileRunsAsTriggeredAndEarlierCancellationsAreForgotten) {
  f.track("file_1", f.input("a.mp4"));
  // The entry put here is of another kind than the one a trigger writes, so the comparison after
  // the run shows that it was replaced and not merely left in place.
  f.handler_->execution_sources->with([](auto& sources) {
    sources["file_1"] = execution_source::QueuedWhileProcessing{source::AppMenu{}};
  });
  // Either of these two sets is enough to keep a file out of a run that is not forced, as the
  // schedule table below shows. The trigger has to empty both and start the file all the same.
  engine::keyed_id_set_add(*f.handler_->cancelled_ids, "file_1");
  engine::keyed_id_set_add(*f.handler_->restart_suppressed_ids, "file_1");

  ASSERT_TRUE(f.trigger());
  f.wait_jobs_settled();
  // at() throws for a missing id, so an entry that was dropped instead of rewritten would fail
  // here too.
  EXPECT_EQ(f.handler_->execution_sources->with([](auto& s) { return s.at("file_1"); }),
            MediaFileExecutionSource(
                execution_source::Triggered{common::trigger_source::WebBottomBarCompressButton{}}));
  EXPECT_TRUE(engine::keyed_id_set_copy(*f.handler_->cancelled_ids).empty());
  EXPECT_TRUE(engine::keyed_id_set_copy(*f.handler_->restart_suppressed_ids).empty());
  EXPECT_TRUE(started("file_1"));
}

// What each file's job is after one run.
enum class After { started, queued, untouched, no_job, error };

// One tracked file of a row, with the job it already has when the run begins.
struct ScheduleFile {
  std::string id;
  std::string name;  // empty: an input that was deleted
  MediaType type = MediaType::video;
  // Put into the engine before the run; none means the file has no job yet. After::untouched
  // compares the job found afterwards with this same value.
  std::optional<engine::Job> job;
};

// One run and what it must leave behind. Unless a row says otherwise there is one place for
// videos, one for images, and the run is forced.
struct ScheduleRow {
  std::string name;
  std::uint64_t video_limit = 1;
  std::uint64_t image_limit = 1;
  std::vector<ScheduleFile> files;
  // Ids put into the handler's cancelled set before the run, and below them those put into its
  // restart-suppressed set.
  std::vector<std::string> cancelled;
  std::vector<std::string> suppressed;
  // Passed on to schedule(). A forced run restarts finished jobs; one that is not forced leaves
  // them alone, as well as the cancelled and suppressed files.
  bool force = true;
  // Read by the same index as `files`, so it needs one entry for each file, in the same order.
  std::vector<After> after;
  // The files whose job the run queued, in the order of their JobEnqueued traces.
  std::vector<std::string> enqueued;
};

// A job that only says it is running: no process stands behind it, so nothing will end it unless
// the test does.
engine::Job running(const std::string& id) {
  return engine::JobRunning{id, "/in/running.mp4", engine::JobProgress{}, engine::JobStage{}};
}
engine::Job completed(const std::string& id) {
  return engine::JobCompleted{id, "/in/done.mp4", engine::JobStage{}, std::nullopt, 10};
}

// One fixture per row; only one may exist at a time (each sets the shell's run time).
TEST(TriggerScheduleTest, SchedulingHonoursLimitsBusyJobsRestartsAndCancellations) {
  // The first row traced: with one video place, file_a takes it and file_b stays queued, while
  // file_c is an image and takes the image place. All three were queued first, so all three appear
  // in `enqueued`. In the second row the limit is 0, yet file_b ends in error because its input is
  // missing.
  const std::vector<ScheduleRow> rows = {
      {.name = "the smaller id of a type starts, another type has room of its own",
       .files = {{"file_a", "a.mp4"}, {"file_b", "b.mp4"}, {"file_c", "c.png", MediaType::image}},
       .after = {After::started, After::queued, After::started},
       .enqueued = {"file_a", "file_b", "file_c"}},
      {.name = "a limit of 0 starts nothing and still checks every input",
       .video_limit = 0,
       .files = {{"file_a", "a.mp4"}, {"file_b", ""}},
       .after = {After::queued, After::error},
       .enqueued = {"file_a", "file_b"}},
      {.name = "a busy job is left alone and holds the place",
       .files = {{"file_a", "a.mp4", MediaType::video, running("file_a")}, {"file_b", "b.mp4"}},
       .after = {After::untouched, After::queued},
       .enqueued = {"file_b"}},
      {.name = "a finished job is not restarted by an observer's run",
       .files = {{"file_a", "a.mp4", MediaType::video, completed("file_a")}},
       .force = false,
       .after = {After::untouched},
       .enqueued = {}},
      {.name = "a finished job is restarted by a forced run",
       .files = {{"file_a", "a.mp4", MediaType::video, completed("file_a")}},
       .after = {After::started},
       .enqueued = {"file_a"}},
      {.name = "jobs of files left out of the run lie between those without one: each of those "
               "is queued and checked, the others keep theirs",
       .video_limit = 0,
       .files = {{"file_a", "a.mp4"},
                 {"file_b", "b.mp4", MediaType::video, completed("file_b")},
                 {"file_c", ""},
                 {"file_d", "d.mp4", MediaType::video, engine::JobQueued{"file_d", "d.mp4"}},
                 {"file_e", "e.mp4"}},
       .cancelled = {"file_b"},
       .force = false,
       .after = {After::queued, After::untouched, After::error, After::queued, After::queued},
       .enqueued = {"file_a", "file_c", "file_e"}},
      {.name = "cancelled and suppressed files get no job from an observer's run",
       .video_limit = 3,
       .files = {{"file_a", "a.mp4"}, {"file_b", "b.mp4"}, {"file_c", "c.mp4"}},
       .cancelled = {"file_a"},
       .suppressed = {"file_b"},
       .force = false,
       .after = {After::no_job, After::no_job, After::started},
       .enqueued = {"file_c"}},
  };
  for (const ScheduleRow& row : rows) {
    SCOPED_TRACE(row.name);
    StartFixture g;
    g.install(extension_record("video-a", MediaType::video, kVideoA));
    g.install(extension_record("image-a", MediaType::image, kImageA));
    // Sends the outputs to a folder inside the fixture's own data directory.
    g.f_.put(StoreFixture::key("a", "output_directory"),
             nlohmann::json{{"type", "custom"}, {"directory", (g.f_.xdg.data() / "out").string()}}
                 .dump());
    g.concurrency(MediaType::video, row.video_limit);
    g.concurrency(MediaType::image, row.image_limit);
    std::map<std::string, std::string> paths;
    for (const ScheduleFile& file : row.files) {
      // An empty name gives a path at which nothing was created, so the input check ends that
      // file's job with input_file_unavailable.
      const std::string path =
          file.name.empty() ? (g.f_.xdg.data() / "gone.mp4").string() : g.input(file.name);
      paths[file.id] = path;
      g.track(file.id, path, file.type);
      // Set straight in the engine, before the run, so that the run meets the job as if an earlier
      // one had left it there.
      if (file.job) (void)engine::engine_jobs_insert(g.handler_->engine_state, file.id, *file.job);
    }
    for (const auto& id : row.cancelled)
      engine::keyed_id_set_add(*g.handler_->cancelled_ids, id);
    for (const auto& id : row.suppressed)
      engine::keyed_id_set_add(*g.handler_->restart_suppressed_ids, id);

    ASSERT_TRUE(g.schedule(row.force));
    // A file without a job counts as not running. The cast gives holds_alternative the plain
    // variant it needs to deduce its types from.
    auto is_running = [](const ScheduleFile& file) {
      return file.job && std::holds_alternative<engine::JobRunning>(
                             static_cast<const engine::Job::variant&>(*file.job));
    };
    // A job that stays Running would never settle.
    if (std::ranges::none_of(row.files, is_running)) g.wait_jobs_settled();
    // The traces must have reached the table before it is read. Rows with a running job skip the
    // wait above, so this cannot be left to the jobs' end.
    g.run(engine::debug_trace_flush(g.handler_->engine_state.database));

    // Each job queued has one JobEnqueued trace, naming its own file.
    auto rows = g.await_db(g.pool()->fetch_all(service::sql::Query(
        "SELECT job_id, input_file_path, event FROM debug_traces ORDER BY rowid")));
    ASSERT_TRUE(rows) << rows.error().full_text();
    std::vector<std::string> enqueued;
    for (const auto& trace : *rows) {
      const auto event = nlohmann::json::parse(std::get<std::string>(trace.at(2)));
      // An event without a type yields an empty string here and is skipped like the other kinds.
      if (event.value("type", "") != "JobEnqueued") continue;
      const std::string id = std::get<std::string>(trace.at(0));
      // An id that is not in the row gets an empty path from the map, which fails the comparison
      // instead of passing unnoticed.
      EXPECT_EQ(std::get<std::string>(trace.at(1)), paths[id]) << id;
      enqueued.push_back(id);
    }
    EXPECT_EQ(enqueued, row.enqueued);

    for (std::size_t i = 0; i < row.files.size(); ++i) {
      const ScheduleFile& file = row.files[i];
      SCOPED_TRACE(file.id);
      // Judged by the trace and not by the job's present state, since a job that started may have
      // ended by now.
      const bool ran = !g.traces_of(file.id, "JobStarted").empty();
      switch (row.after[i]) {
        case After::started:
          EXPECT_TRUE(ran);
          break;
        case After::queued:
          EXPECT_FALSE(ran);
          EXPECT_TRUE(g.job_is<engine::JobQueued>(file.id));
          break;
        case After::untouched:
          EXPECT_FALSE(ran);
          // Compares the whole job with the one put in before the run, so a change of any compared
          // part shows, not only a change of state.
          EXPECT_EQ(g.job(file.id), file.job);
          break;
        case After::no_job:
          EXPECT_FALSE(g.job(file.id).has_value());
          break;
        case After::error:
          EXPECT_EQ(g.job_error_kind(file.id), JobErrorKind::input_file_unavailable);
          break;
      }
    }
    // The jobs set to Running by hand are finished by hand, before the fixture goes out of scope
    // at the end of the row.
    for (const ScheduleFile& file : row.files)
      if (is_running(file))
        (void)engine::engine_jobs_insert(g.handler_->engine_state, file.id, completed(file.id));
  }
}

TEST_F(TriggerTest, AForcedRestartKeepsTheEarlierOutputsAndQueuesTheJobAgain) {
  // No run has made the output folder yet, and an output stream does not create missing folders.
  fs::create_directories(out_);
  const std::string earlier = out_ + "/earlier.mp4";
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the run.
  std::ofstream(earlier) << "old";
  const std::string input = f.input("a.mp4");
  f.track("file_1", input);
  (void)engine::engine_jobs_insert(
      f.handler_->engine_state, "file_1",
      engine::JobCompleted{
          "file_1", input, engine::JobStage{},
          engine::JobSharedValues{input, std::vector<engine::OutputFileInfo>{{earlier, 3}}}, 10});

  ASSERT_TRUE(f.trigger());
  f.wait_jobs_settled();
  // The finished job listed this file as its output; restarting the job must not delete it.
  EXPECT_TRUE(fs::exists(earlier));
  const auto types = f.trace_types("file_1");
  // Keeps the range of the first three below within the vector. Later traces depend on how the job
  // goes on and are not compared.
  ASSERT_GE(types.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(types.begin(), types.begin() + 3),
              ElementsAre("JobCancelled", "JobEnqueued", "JobUpdated"));
  EXPECT_EQ(f.traces_of("file_1", "JobCancelled").front().event["reason"]["reason"],
            kForceRestartReason);
  EXPECT_TRUE(started("file_1"));
}

TEST_F(TriggerTest, EachRunSeesTheTrackedFilesAsTheyAreWhenItBegins) {
  // With no places both files stay queued, so it is left to the second run to decide about them.
  f.concurrency(MediaType::video, 0);
  f.track("file_1", f.input("a.mp4"));
  f.track("file_2", f.input("b.mp4"));
  ASSERT_TRUE(f.schedule(false));
  ASSERT_TRUE(f.job_is<engine::JobQueued>("file_2"));

  f.handler_->state->with([](MediaFilesState& s) {
    s.files.at("file_1").presets_global = nlohmann::json{{"x", 1}};
    // The path is looked up through the file's own entry, so this line has to come before the
    // entry is erased; afterwards at() would throw.
    s.ids_by_input_path.erase(s.files.at("file_2").input_path);
    s.files.erase("file_2");
  });
  f.track("file_3", f.input("c.mp4"));
  // Room for more files than there are: file_2 not starting can then only come from its removal,
  // not from the limit.
  f.concurrency(MediaType::video, 5);
  ASSERT_TRUE(f.schedule(false));
  f.wait_jobs_settled();

  // The preset was set after the first run had queued the file, so finding it here shows that the
  // second run read the state afresh.
  EXPECT_EQ(started_params("file_1")["presetsGlobal"]["x"], 1);
  EXPECT_TRUE(started("file_3"));
  EXPECT_FALSE(started("file_2"));
}

// A run keeps its copy of the tracked files while only previews land; a file added alone, before,
// after or between them is still a candidate of the next run.
TEST_F(TriggerTest, PreviewsLandingBesideAChangeDoNotHideItFromTheNextRun) {
  // What happens between two runs, with the flags in the order in which the steps are taken.
  struct Case {
    const char* id;
    bool preview_before;
    bool add_file;
    bool preview_after;
  };
  f.concurrency(MediaType::video, 0);
  f.track("file_0", f.input("a.mp4"));
  // This run makes the copy of the tracked files that the next ones may keep using.
  ASSERT_TRUE(f.schedule(false));
  // Numbers the preview paths, so that each landing replaces the path with a different one.
  int previews = 0;
  const auto preview = [&] {
    ASSERT_TRUE(f.handler_->thumbnail_records()->replace_thumbnail_path(
        "file_0", (f.f_.xdg.data() / fmt::format("p{}.webp", ++previews)).string()));
  };
  // The file_1 case adds no file, only two previews, and so covers the run in which nothing but
  // previews changed.
  for (const Case& c : {Case{"file_1", true, false, true}, Case{"file_2", true, true, false},
                        Case{"file_3", false, true, true}, Case{"file_4", true, true, true},
                        Case{"file_5", false, true, false}}) {
    SCOPED_TRACE(c.id);
    if (c.preview_before) preview();
    if (c.add_file) f.track(c.id, f.input(std::string(c.id) + ".mp4"));
    if (c.preview_after) preview();
    ASSERT_TRUE(f.schedule(false));
    // Even with no places a tracked candidate gets a queued job, so having one tells whether the
    // run saw the file. file_1 was never tracked and must have none.
    EXPECT_EQ(engine::engine_jobs_contains(f.handler_->engine_state, c.id), c.add_file);
  }
  // Five places for the five files tracked by now, so one run can start them all.
  f.concurrency(MediaType::video, 5);
  ASSERT_TRUE(f.schedule(false));
  f.wait_jobs_settled();
  for (const char* id : {"file_0", "file_2", "file_3", "file_4", "file_5"})
    EXPECT_TRUE(started(id)) << id;
}

// A long queue's checks are shared out; each answer still lands on its own file.
TEST_F(TriggerTest, AFileRunsOnItsOwnPresetsOrOnItsSourcesSavedPresetWithTheOverrideOnTop) {
  // More places than files, so each of the four starts and leaves its start parameters to be read.
  f.concurrency(MediaType::video, 5);
  f.track("file_1", f.input("a.mp4"));
  // These presets belong to the file itself. The other three files have none and take theirs from
  // the presets saved for their source.
  f.handler_->state->with([](MediaFilesState& s) {
    s.files.at("file_1").presets_global = nlohmann::json{{"x", 1}};
  });
  f.track("file_2", f.input("b.mp4"), MediaType::video, source::PopoverWindow{});
  f.track("file_3", f.input("c.mp4"), MediaType::video, source::ClipboardMonitor{});
  f.track("file_4", f.input("d.mp4"));
  // Only file_4 gets an override, so the others show what is used without one.
  media_presets_override_set(*f.handler_->presets_override, "file_4",
                             {{"quality", {{"type", "low"}}}});

  ASSERT_TRUE(f.trigger());
  f.wait_jobs_settled();

  // Its own presets, completed with the predefined members; no settings snapshot.
  EXPECT_EQ(started_params("file_1")["presetsGlobal"],
            (nlohmann::json{{"x", 1}, {"quality", {{"type", "high"}}}}));
  EXPECT_EQ(started_params("file_1")["presetsOverride"], nlohmann::json::object());
  // A file with its own presets takes nothing from the saved settings, so no parameters are stored
  // for it.
  EXPECT_FALSE(media_files_source_params_get(*f.handler_->per_file_params, "file_1"));
  // The pop-over's preset for a pop-over file; the selected one otherwise, kept for the clipboard.
  EXPECT_EQ(media_files_source_params_get(*f.handler_->per_file_params, "file_2"), kPopover);
  CurrentFileParams clipboard = kSelected;
  clipboard.output_directory = OutputFileDirectoryParams::Custom{out_};
  // Copied before the input behaviour is changed on the next line: both share the custom output
  // folder, but only the clipboard's expectation is to keep the input.
  CurrentFileParams selected = clipboard;
  clipboard.input_file_behaviour = InputFileBehaviourParams::Keep{};
  EXPECT_EQ(media_files_source_params_get(*f.handler_->per_file_params, "file_3"), clipboard);
  EXPECT_EQ(media_files_source_params_get(*f.handler_->per_file_params, "file_4"), selected);
  EXPECT_EQ(started_params("file_4")["presetsOverride"],
            (nlohmann::json{{"quality", {{"type", "low"}}}}));
  // The override appears twice in the start parameters: as given, and here already applied to the
  // presets the job runs with.
  EXPECT_EQ(started_params("file_4")["presets"]["quality"], (nlohmann::json{{"type", "low"}}));
  EXPECT_EQ(started_params("file_4")["filesParams"]["outputDirectory"], out_);
}

TEST_F(TriggerTest, PresetsOfItsOwnThatCannotBeCompletedFailTheRun) {
  f.track("file_1", f.input("a.mp4"));
  f.handler_->state->with(
      [](MediaFilesState& s) { s.files.at("file_1").presets_global = nlohmann::json::array({1}); });
  auto r = f.schedule(true);
  // The whole run fails, with the file's id in the message, but the job is neither removed nor
  // ended in error: it is still queued.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "trigger-execution-normalize-presets-global file_1");
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_1"));
}

TEST(TriggerExtensionChoiceTest, ThePreferredExtensionWinsOnlyWhenItSupportsTheFile) {
  // Each row installs video-a and video-b and starts one mp4. In the last row video-b is preferred
  // but supports only mkv, so the choice falls back to video-a.
  struct Row {
    std::string name;
    std::string preferred;  // empty: none
    std::vector<std::string> b_supports;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"without a preference the first by name", "", {"mp4"}, "video-a"},
      {"the preferred one when it supports the file", "video-b", {"mp4"}, "video-b"},
      {"another one when the preferred does not", "video-b", {"mkv"}, "video-a"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartFixture g;
    g.install(extension_record("video-a", MediaType::video, kVideoA));
    g.install(extension_record("video-b", MediaType::video,
                               test_extension_code("video-b", "video", row.b_supports)));
    // The setting is stored as JSON text, hence the quotes around the name.
    if (!row.preferred.empty())
      g.setting(usersettings::preferred_extension_key(MediaType::video),
                "\"" + row.preferred + "\"");
    g.track("file_1", g.input("a.mp4"));
    ASSERT_TRUE(g.schedule(true));
    g.wait_jobs_settled();
    auto rows_started = g.traces_of("file_1", "JobStarted");
    // Must hold before the first element is read; it also rules out a second start of the same
    // file.
    ASSERT_EQ(rows_started.size(), 1u);
    EXPECT_EQ(rows_started[0].extension_name, row.expected);
  }
}

// Each run takes its candidates from the extension records as they are when it runs: a record
// written, changed or removed after one run is seen by the next, whoever wrote it.
TEST_F(TriggerTest, EachRunTakesTheExtensionsAsWrittenSinceTheRunBefore) {
  // "video-0" sorts before "video-a", so it is chosen whenever it supports mp4; its list of types
  // alone decides which extension each step expects.
  auto earlier = [](std::vector<std::string> supports) {
    return extension_record("video-0", MediaType::video,
                            test_extension_code("video-0", "video", std::move(supports)));
  };
  struct Step {
    const char* change;
    std::function<void()> write;
    std::string expected;
  };
  // The steps build on each other: each write changes what the one before left in the store, so
  // their order matters.
  const std::vector<Step> steps = {
      {"none", [] {}, "video-a"},
      {"an install that sorts first", [&] { f.install(earlier({"mp4"})); }, "video-0"},
      {"an update that drops the file's type", [&] { f.install(earlier({"mkv"})); }, "video-a"},
      {"a write of the table's own",
       [&] {
         // Goes to the table directly instead of through the install call, so a run relying on
         // being told of installs would miss it.
         StoreFixture::check(
             f.run(service::kv_store::kv_store_set(f.extensions_, "video-0", earlier({"mp4"}))));
       },
       "video-0"},
      {"a removal",
       [&] {
         StoreFixture::check(
             f.run(ext::storage::ext_store_delete_extension(*f.extension_store_, "video-0")));
       },
       "video-a"},
  };
  f.concurrency(MediaType::video, 5);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].change);
    steps[i].write();
    // A new file for each step, so that the extension read back belongs to this step's start
    // alone.
    const std::string id = fmt::format("file_{}", i);
    f.track(id, f.input(fmt::format("{}.mp4", i)));
    ASSERT_TRUE(f.schedule(true));
    f.wait_jobs_settled();
    EXPECT_EQ(started_extension(id), steps[i].expected);
  }
}

// A run that follows one which left files queued begins its candidates before the rest of it:
// it still takes the extensions as written when it begins, drops them with nothing reported when
// no file takes a place, and fails as any run does when one cannot be prepared.
TEST_F(TriggerTest, ARunAfterFilesWereLeftQueuedTakesTheExtensionsAsTheyAreWhenItBegins) {
  // One place for three files: each run can start one and leaves the rest queued for the next.
  f.concurrency(MediaType::video, 1);
  for (const char* id : {"file_1", "file_2", "file_3"})
    f.track(id, f.input(fmt::format("{}.mp4", id)));
  ASSERT_TRUE(f.schedule(false));
  f.wait_jobs_settled();
  EXPECT_EQ(started_extension("file_1"), "video-a");

  // Written while file_2 and file_3 are already queued; file_2 must still get the new extension,
  // which sorts first.
  f.install(extension_record("video-0", MediaType::video,
                             test_extension_code("video-0", "video", {"mp4"})));
  ASSERT_TRUE(f.schedule(false));
  f.wait_jobs_settled();
  EXPECT_EQ(started_extension("file_2"), "video-0");

  // With no place free nothing may start, and file_3 keeps its queued job without a cancellation
  // trace.
  f.concurrency(MediaType::video, 0);
  ASSERT_TRUE(f.schedule(false));
  EXPECT_FALSE(started("file_3"));
  EXPECT_TRUE(f.traces_of("file_3", "JobCancelled").empty());
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_3"));

  f.concurrency(MediaType::video, 1);
  // The code breaks off after the opening brace, so no instance can be made from it. It sorts last
  // and is not the one that would be chosen, yet it fails the run.
  f.install(extension_record("video-z", MediaType::video, "export default {"));
  expect_run_failed_preparing("file_3", f.schedule(false));
}

TEST_F(TriggerTest, AFileNoExtensionTakesOrWhoseCheckFailsEndsInErrorAndTheOthersGoOn) {
  // A place for each file, so that none is held back by the others and each outcome is its own.
  f.concurrency(MediaType::video, 3);
  f.track("file_1", f.input("a.mkv"));
  // Differs from file_3 in its name only; that name is what makes the extension's check fail.
  f.track("file_2", f.input("boom.mp4"));
  f.track("file_3", f.input("c.mp4"));
  ASSERT_TRUE(f.schedule(true));
  f.wait_jobs_settled();
  EXPECT_EQ(f.job_error("file_1"),
            "cli-extensions-store-extension-missing media-type MediaType::Video");
  EXPECT_THAT(f.job_error("file_2"), HasSubstr("check failed"));
  EXPECT_FALSE(started("file_2"));
  EXPECT_TRUE(started("file_3"));
}

// One broken extension fails the run although a working one for the same media type is installed.
TEST_F(TriggerTest, ExtensionsThatCannotBePreparedRemoveEveryAcceptedJobAndFailTheRun) {
  f.install(extension_record("video-z", MediaType::video, "export default {"));
  f.track("file_1", f.input("a.mp4"));
  expect_run_failed_preparing("file_1", f.schedule(true));
  EXPECT_EQ(f.counter(), 1u);
}

// The candidates' instances and the values of most are made side by side, but the run fails as if
// they were made one after another in name order: with the first failure, and without reading the
// variables of an extension after it (a missing one would be shown to the user).
TEST(TriggerCandidatesTest, TheFirstExtensionInNameOrderThatFailsDecidesTheRun) {
  // An external variable that is given no value in these tests, and further down a tool that
  // cannot be found: only the first counts as a missing extension variable.
  ext::jsbridge::VariableSpecs missing;
  missing["ffmpegPath"] = ext::jsbridge::ExternalVariable{};
  ext::jsbridge::VariableSpecs no_tool;
  no_tool["toolPath"] = ext::jsbridge::EmbeddedDependencyExecutableVariable{"no-such-tool", "t"};
  const std::string broken = "export default {";
  // The first pair belongs to video-b and the second to video-c, so "first" is also first in name
  // order.
  struct Case {
    std::string name;
    std::string first_code;
    ext::jsbridge::VariableSpecs first_variables;
    std::string second_code;
    ext::jsbridge::VariableSpecs second_variables;
    bool missing_variable;
    // The extensions named in the events waiting for the front end, in their order.
    std::vector<std::string> shown;
    std::string reported;
  };
  // In the first row video-b has broken code and video-c lacks a value: the error names video-b,
  // and nothing is shown because video-c's variables were not read. With the two swapped,
  // video-b's missing value decides and is shown. The last row puts both faults in one extension,
  // where the missing tool comes before the instance.
  const std::vector<Case> cases = {
      {"an instance, then a missing value",
       broken,
       {},
       kVideoA,
       missing,
       false,
       {},
       "cli-extensions-new video-b"},
      {"a missing value, then an instance",
       kVideoA,
       missing,
       broken,
       {},
       true,
       {"video-b"},
       "extension=video-b"},
      {"two missing values",
       kVideoA,
       missing,
       kVideoA,
       missing,
       true,
       {"video-b"},
       "extension=video-b"},
      {"two missing tools",
       kVideoA,
       no_tool,
       kVideoA,
       no_tool,
       false,
       {},
       "dependency-not-found extension=video-b"},
      {"an instance, then a missing tool",
       broken,
       {},
       kVideoA,
       no_tool,
       false,
       {},
       "cli-extensions-new video-b"},
      {"a missing tool, then an instance",
       kVideoA,
       no_tool,
       broken,
       {},
       false,
       {},
       "dependency-not-found extension=video-b"},
      {"a missing tool and an instance of one extension",
       broken,
       no_tool,
       kVideoA,
       {},
       false,
       {},
       "dependency-not-found extension=video-b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartFixture f;
    f.f_.put(StoreFixture::key("a", "output_directory"),
             nlohmann::json{{"type", "custom"}, {"directory", (f.f_.xdg.data() / "out").string()}}
                 .dump());
    f.install(extension_record("video-b", MediaType::video, c.first_code, c.first_variables));
    f.install(extension_record("video-c", MediaType::video, c.second_code, c.second_variables));
    f.track("file_1", f.input("a.mp4"));
    auto r = f.schedule(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "getting-extensions-mapped");
    EXPECT_EQ(r.error().is(ext::storage::kMissingExtensionVariableError), c.missing_variable);
    // The message is the same for each case; what tells them apart is deeper in the error and
    // appears in its debug text.
    EXPECT_THAT(r.error().debug_text(), HasSubstr(c.reported));
    std::vector<std::string> shown;
    for (const auto& p : f.front_end_.state.pending()) {
      if (const auto* m = std::get_if<frontend_events::MissingExtensionVariable>(&p.event))
        shown.push_back(m->extension_name);
    }
    EXPECT_EQ(shown, c.shown);
    // The job accepted for the file is taken away again, not left queued or in error.
    EXPECT_FALSE(f.job("file_1").has_value());
  }
}

// Unlike extensions that cannot be prepared, a type without any extension leaves the jobs in
// place, each ended with the error that the run returns.
TEST_F(TriggerTest, AMediaTypeWithoutExtensionsFailsTheRunAndLeavesNoJobPending) {
  // Two places, so that both files are accepted before the missing extensions are noticed.
  f.concurrency(MediaType::gif, 2);
  f.track("file_1", f.input("a.gif"), MediaType::gif);
  f.track("file_2", f.input("b.gif"), MediaType::gif);
  auto r = f.schedule(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNoExtensionsForMediaTypeKey);
  EXPECT_EQ(f.job_error("file_1"), kNoExtensionsForMediaTypeKey);
  EXPECT_EQ(f.job_error("file_2"), kNoExtensionsForMediaTypeKey);
  // A job still busy would go on holding a place for its media type.
  EXPECT_EQ(engine::engine_jobs_count_busy(f.handler_->engine_state), 0u);
  EXPECT_EQ(f.counter(), 1u);
}

TEST_F(TriggerTest, TheCounterMovesOncePerForcedRunThatStartedSomething) {
  f.concurrency(MediaType::video, 5);
  ASSERT_TRUE(f.schedule(true));  // nothing to start
  EXPECT_EQ(f.counter(), 1u);
  f.track("file_1", f.input("a.mp4"));
  f.track("file_2", f.input("b.mp4"));
  // Two files start, but the counter goes from 1 to 2 only: it counts the run and not its files.
  ASSERT_TRUE(f.schedule(true));
  f.wait_jobs_settled();
  EXPECT_EQ(f.counter(), 2u);
  f.track("file_3", f.input("c.mp4"));
  // The same kind of start from a run that is not forced: file_3 runs and the counter stays at 2.
  ASSERT_TRUE(f.schedule(false));
  f.wait_jobs_settled();
  EXPECT_TRUE(started("file_3"));
  EXPECT_EQ(f.counter(), 2u);
}

TEST_F(TriggerTest, AFailedStartIsReportedAndShownWhenAskedUnlessAVariableIsMissing) {
  // Reads the events waiting for the front end without removing them, so it can be called again
  // after each start.
  auto toasts = [&] {
    std::vector<frontend_events::ShowErrorToast> out;
    for (const auto& p : f.front_end_.state.pending())
      if (const auto* t = std::get_if<frontend_events::ShowErrorToast>(&p.event)) out.push_back(*t);
    return out;
  };
  // No extension for gif files is installed here, so each start below fails.
  f.track("file_1", f.input("a.gif"), MediaType::gif);

  auto quiet = f.trigger(false);
  ASSERT_FALSE(quiet);
  EXPECT_THAT(reports(), ElementsAre(std::string(kTriggerErrorKey)));
  EXPECT_TRUE(toasts().empty());

  // The toast is queued even when telling the front end about it fails.
  f.f_.reports.sink().clear();
  // Makes the notice to the front end fail, which has to add a second report after that of the
  // start itself.
  f.front_end_.fail_emit = true;
  auto shown = f.trigger(true);
  ASSERT_FALSE(shown);
  EXPECT_THAT(reports(),
              ElementsAre(std::string(kTriggerErrorKey), std::string(kTriggerForwardErrorKey)));
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0].key, kTriggerToastKey);
  // The user sees the same text as the caller gets in the returned error.
  EXPECT_EQ(toasts()[0].details, shown.error().debug_text());
  EXPECT_EQ(f.front_end_.attention_requests, 1);
}

TEST_F(TriggerTest, AMissingExtensionVariableFailsTheStartWithoutReportOrToast) {
  ext::jsbridge::VariableSpecs variables;
  variables["ffmpegPath"] = ext::jsbridge::ExternalVariable{};
  // Its code is the working one, so the variable without a value is the only thing that can fail
  // it.
  f.install(extension_record("video-v", MediaType::video, kVideoA, variables));
  f.track("file_1", f.input("a.mp4"));
  // The toast is asked for, so its absence below comes from the kind of error and not from the
  // argument.
  auto r = f.trigger(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ext::storage::kMissingExtensionVariableError));
  EXPECT_TRUE(reports().empty());
  for (const auto& p : f.front_end_.state.pending())
    EXPECT_FALSE(std::holds_alternative<frontend_events::ShowErrorToast>(p.event));
}

}  // namespace
}  // namespace tw::features::mf::testing::trigger_test
