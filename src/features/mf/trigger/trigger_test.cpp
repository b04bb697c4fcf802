// Starting media-file jobs through the real handler, engine and extension store: which files get
// a job and which start under the concurrency limits, the checks of inputs and output folders,
// the presets and settings a job starts with, the extension chosen for it, the counter, and how a
// failed start is reported.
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

const std::string kVideoA = test_extension_code("video-a", "video", {"mp4"});
const std::string kImageA = test_extension_code("image-a", "image", {"png"});

class TriggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = (f.f_.xdg.data() / "out").string();
    f.f_.put(StoreFixture::key("a", "output_directory"),
             nlohmann::json{{"type", "custom"}, {"directory", out_}}.dump());
    f.install(extension_record("video-a", MediaType::video, kVideoA));
    f.install(extension_record("image-a", MediaType::image, kImageA));
  }

  // Whether the job's task ran: its JobStarted trace was written.
  bool started(const std::string& id) { return !f.traces_of(id, "JobStarted").empty(); }
  std::optional<std::string> started_extension(const std::string& id) {
    auto rows = f.traces_of(id, "JobStarted");
    return rows.empty() ? std::nullopt : rows.front().extension_name;
  }
  nlohmann::json started_params(const std::string& id) {
    auto rows = f.traces_of(id, "JobStarted");
    return rows.empty() ? nlohmann::json() : rows.front().event.at("params");
  }
  std::vector<std::string> reports() { return f.f_.reports.keys(); }

  // Twenty queued videos with no place, more than a run checks itself whatever they passed
  // between runs, so that the files tracked after them are checked between runs.
  void track_videos_that_wait() {
    f.concurrency(MediaType::video, 0);
    for (int i = 0; i < 20; ++i)
      f.track(fmt::format("file_a{:02}", i), f.input(fmt::format("{:02}.mp4", i)));
  }
  // A run, and the checks of the files it left queued.
  bool run_and_checks_after() {
    return f.schedule(false) &&
           wait_until([&] { return media_files_trigger_checks_ahead_done(*f.handler_); });
  }

  StartFixture f;
  std::string out_;
};

TEST_F(TriggerTest, AStartWithoutFilesMarksItsTimeAndIsTrackedButQueuesAndCountsNothing) {
  analytics::ScopedRecordingEvents events;
  ASSERT_TRUE(f.trigger());
  EXPECT_TRUE(f.handler_->executor.trigger_time->with([](auto& t) { return t.has_value(); }));
  EXPECT_TRUE(engine::engine_jobs_get_raw(f.handler_->executor).empty());
  EXPECT_EQ(f.counter(), 1u);
  const auto sent = events.events();
  ASSERT_EQ(sent.size(), 1u);
  const auto* trigger = std::get_if<analytics::MediaFilesExecutionTrigger>(&sent[0]);
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->source,
            common::MediaFilesTriggerSource(common::trigger_source::WebBottomBarCompressButton{}));
}

TEST_F(TriggerTest, AStartWhoseAnalyticsFailIsReportedAndGoesOn) {
  analytics::ScopedRecordingEvents events;
  auto settings = std::make_shared<analytics::RecordingProcessingSettings>();
  settings->set_failing(true);
  analytics::install_processing_settings_source(settings);
  f.track("file_1", f.input("a.mp4"));
  ASSERT_TRUE(f.trigger());
  f.wait_jobs_settled();
  analytics::install_processing_settings_source(nullptr);
  EXPECT_TRUE(events.events().empty());
  EXPECT_THAT(reports(), ElementsAre(std::string(kTrackExecutionKey)));
  EXPECT_TRUE(started("file_1"));
}

TEST_F(TriggerTest, EveryFileRunsAsTriggeredAndEarlierCancellationsAreForgotten) {
  f.track("file_1", f.input("a.mp4"));
  f.handler_->execution_sources->with([](auto& sources) {
    sources["file_1"] = execution_source::QueuedWhileProcessing{source::AppMenu{}};
  });
  engine::keyed_id_set_add(*f.handler_->cancelled_ids, "file_1");
  engine::keyed_id_set_add(*f.handler_->restart_suppressed_ids, "file_1");

  ASSERT_TRUE(f.trigger());
  f.wait_jobs_settled();
  EXPECT_EQ(f.handler_->execution_sources->with([](auto& s) { return s.at("file_1"); }),
            MediaFileExecutionSource(
                execution_source::Triggered{common::trigger_source::WebBottomBarCompressButton{}}));
  EXPECT_TRUE(engine::keyed_id_set_copy(*f.handler_->cancelled_ids).empty());
  EXPECT_TRUE(engine::keyed_id_set_copy(*f.handler_->restart_suppressed_ids).empty());
  EXPECT_TRUE(started("file_1"));
}

// What each file's job is after one run.
enum class After { started, queued, untouched, no_job, error };

struct ScheduleFile {
  std::string id;
  std::string name;  // empty: an input that was deleted
  MediaType type = MediaType::video;
  std::optional<engine::Job> job;
};

struct ScheduleRow {
  std::string name;
  std::uint64_t video_limit = 1;
  std::uint64_t image_limit = 1;
  std::vector<ScheduleFile> files;
  std::vector<std::string> cancelled;
  std::vector<std::string> suppressed;
  bool force = true;
  std::vector<After> after;
};

engine::Job running(const std::string& id) {
  return engine::JobRunning{id, "/in/running.mp4", engine::JobProgress{}, engine::JobStage{}};
}
engine::Job completed(const std::string& id) {
  return engine::JobCompleted{id, "/in/done.mp4", engine::JobStage{}, std::nullopt, 10};
}

// One fixture per row; only one may exist at a time (each sets the shell's run time).
TEST(TriggerScheduleTest, SchedulingHonoursLimitsBusyJobsRestartsAndCancellations) {
  const std::vector<ScheduleRow> rows = {
      {.name = "the smaller id of a type starts, another type has room of its own",
       .files = {{"file_a", "a.mp4"}, {"file_b", "b.mp4"}, {"file_c", "c.png", MediaType::image}},
       .after = {After::started, After::queued, After::started}},
      {.name = "a limit of 0 starts nothing and still checks every input",
       .video_limit = 0,
       .files = {{"file_a", "a.mp4"}, {"file_b", ""}},
       .after = {After::queued, After::error}},
      {.name = "a busy job is left alone and holds the place",
       .files = {{"file_a", "a.mp4", MediaType::video, running("file_a")}, {"file_b", "b.mp4"}},
       .after = {After::untouched, After::queued}},
      {.name = "a finished job is not restarted by an observer's run",
       .files = {{"file_a", "a.mp4", MediaType::video, completed("file_a")}},
       .force = false,
       .after = {After::untouched}},
      {.name = "a finished job is restarted by a forced run",
       .files = {{"file_a", "a.mp4", MediaType::video, completed("file_a")}},
       .after = {After::started}},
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
       .after = {After::queued, After::untouched, After::error, After::queued, After::queued}},
      {.name = "cancelled and suppressed files get no job from an observer's run",
       .video_limit = 3,
       .files = {{"file_a", "a.mp4"}, {"file_b", "b.mp4"}, {"file_c", "c.mp4"}},
       .cancelled = {"file_a"},
       .suppressed = {"file_b"},
       .force = false,
       .after = {After::no_job, After::no_job, After::started}},
  };
  for (const ScheduleRow& row : rows) {
    SCOPED_TRACE(row.name);
    StartFixture g;
    g.install(extension_record("video-a", MediaType::video, kVideoA));
    g.install(extension_record("image-a", MediaType::image, kImageA));
    g.f_.put(StoreFixture::key("a", "output_directory"),
             nlohmann::json{{"type", "custom"}, {"directory", (g.f_.xdg.data() / "out").string()}}
                 .dump());
    g.concurrency(MediaType::video, row.video_limit);
    g.concurrency(MediaType::image, row.image_limit);
    for (const ScheduleFile& file : row.files) {
      const std::string path =
          file.name.empty() ? (g.f_.xdg.data() / "gone.mp4").string() : g.input(file.name);
      g.track(file.id, path, file.type);
      if (file.job) (void)engine::engine_jobs_insert(g.handler_->executor, file.id, *file.job);
    }
    for (const auto& id : row.cancelled)
      engine::keyed_id_set_add(*g.handler_->cancelled_ids, id);
    for (const auto& id : row.suppressed)
      engine::keyed_id_set_add(*g.handler_->restart_suppressed_ids, id);

    ASSERT_TRUE(g.schedule(row.force));
    auto is_running = [](const ScheduleFile& file) {
      return file.job && std::holds_alternative<engine::JobRunning>(
                             static_cast<const engine::Job::variant&>(*file.job));
    };
    // A job that stays Running would never settle.
    if (std::ranges::none_of(row.files, is_running)) g.wait_jobs_settled();

    for (std::size_t i = 0; i < row.files.size(); ++i) {
      const ScheduleFile& file = row.files[i];
      SCOPED_TRACE(file.id);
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
    for (const ScheduleFile& file : row.files)
      if (is_running(file))
        (void)engine::engine_jobs_insert(g.handler_->executor, file.id, completed(file.id));
  }
}

TEST_F(TriggerTest, AForcedRestartKeepsTheEarlierOutputsAndQueuesTheJobAgain) {
  fs::create_directories(out_);
  const std::string earlier = out_ + "/earlier.mp4";
  std::ofstream(earlier) << "old";
  const std::string input = f.input("a.mp4");
  f.track("file_1", input);
  (void)engine::engine_jobs_insert(
      f.handler_->executor, "file_1",
      engine::JobCompleted{
          "file_1", input, engine::JobStage{},
          engine::JobSharedValues{input, std::vector<engine::OutputFileInfo>{{earlier, 3}}}, 10});

  ASSERT_TRUE(f.trigger());
  f.wait_jobs_settled();
  EXPECT_TRUE(fs::exists(earlier));
  const auto types = f.trace_types("file_1");
  ASSERT_GE(types.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(types.begin(), types.begin() + 3),
              ElementsAre("JobCancelled", "JobEnqueued", "JobUpdated"));
  EXPECT_EQ(f.traces_of("file_1", "JobCancelled").front().event["reason"]["reason"],
            kForceRestartReason);
  EXPECT_TRUE(started("file_1"));
}

struct CheckRow {
  std::string name;
  // Makes the input of that name and returns its path.
  std::function<std::string(StartFixture&, const std::string&)> input;
  // What the file system refuses (step, path) -> errno.
  zodovud::path::FsFaultHook fault;
  std::optional<JobErrorKind> kind;  // none: the job starts
  std::string text_start;
  std::string text_contains;
  std::uint64_t limit = 1;
};

TEST_F(TriggerTest, InputsAndOutputFoldersAreCheckedBeforeAJobStarts) {
  const std::string probe_prefix = out_ + "/" + kWriteTestPrefix;
  const std::vector<CheckRow> rows = {
      {.name = "a deleted input, also without a free place",
       .input =
           [](StartFixture& g, const std::string& name) {
             const std::string path = g.input(name);
             fs::remove(path);
             return path;
           },
       .kind = JobErrorKind::input_file_unavailable,
       .text_start = "input-file-unavailable path=",
       .text_contains = "operation=metadata error=No such file or directory (os error 2)",
       .limit = 0},
      {.name = "a folder",
       .input =
           [](StartFixture& g, const std::string& name) {
             const std::string path = (g.f_.xdg.data() / name).string();
             fs::create_directories(path);
             return path;
           },
       .kind = JobErrorKind::input_file_unavailable,
       .text_start = "input-path-is-not-file path="},
      {.name = "a named pipe, which no writer holds open",
       .input =
           [](StartFixture& g, const std::string& name) {
             const std::string path = (g.f_.xdg.data() / name).string();
             ::mkfifo(path.c_str(), 0644);
             return path;
           },
       .kind = JobErrorKind::input_file_unavailable,
       .text_start = "input-path-is-not-file path="},
      {.name = "an empty file",
       .input = [](StartFixture& g, const std::string& name) { return g.input(name, 0); }},
      {.name = "an input that may not be opened",
       .input = [](StartFixture& g, const std::string& name) { return g.input(name); },
       .fault =
           [](std::string_view step, std::string_view path) {
             return step == "open" && path.ends_with(".mp4") ? EACCES : 0;
           },
       .kind = JobErrorKind::input_file_unreadable,
       .text_start = "input-file-unreadable path=",
       .text_contains = "operation=open"},
      {.name = "an input that cannot be read",
       .input = [](StartFixture& g, const std::string& name) { return g.input(name); },
       .fault =
           [](std::string_view step, std::string_view path) {
             return step == "read" && path.ends_with(".mp4") ? EIO : 0;
           },
       .kind = JobErrorKind::input_file_unreadable,
       .text_start = "input-file-access-error path=",
       .text_contains = "operation=read"},
      {.name = "an output folder that may not be written",
       .input = [](StartFixture& g, const std::string& name) { return g.input(name); },
       .fault =
           [probe_prefix](std::string_view step, std::string_view path) {
             return step == "open" && path.starts_with(probe_prefix) ? EACCES : 0;
           },
       .kind = JobErrorKind::output_directory_unavailable,
       .text_start = "output-directory-write-error path=" + out_ + " error="},
      {.name = "an output folder that cannot be created",
       .input = [](StartFixture& g, const std::string& name) { return g.input(name); },
       .fault = [this](
                    std::string_view step,
                    std::string_view path) { return step == "mkdir" && path == out_ ? EACCES : 0; },
       .kind = JobErrorKind::output_directory_unavailable,
       .text_start = "output-directory-create-error path=" + out_ + " error="},
  };
  for (const CheckRow& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(out_);
    const std::string id = "file_" + std::to_string(&row - rows.data());
    f.concurrency(MediaType::video, row.limit);
    f.track(id, row.input(f, id + ".mp4"));
    {
      std::optional<zodovud::path::ScopedFsFault> fault;
      if (row.fault) fault.emplace(row.fault);
      // Not forced, so the earlier rows' files, finished by now, are not examined again.
      ASSERT_TRUE(f.schedule(false));
    }
    f.wait_jobs_settled();
    if (!row.kind) {
      EXPECT_TRUE(started(id));
      // The missing output folder was made.
      EXPECT_TRUE(fs::is_directory(out_));
    } else {
      EXPECT_EQ(f.job_error_kind(id), row.kind);
      EXPECT_THAT(f.job_error(id), StartsWith(row.text_start));
      EXPECT_THAT(f.job_error(id), HasSubstr(row.text_contains));
      EXPECT_FALSE(started(id));
    }
    // No probe file stays behind.
    if (fs::exists(out_)) {
      for (const auto& entry : fs::directory_iterator(out_))
        EXPECT_FALSE(entry.path().filename().string().starts_with(kWriteTestPrefix));
    }
    // The next row's file is the only one examined.
    (void)engine::engine_jobs_insert(f.handler_->executor, id, completed(id));
  }
}

// Files whose media type has no free place only have their input checked, and a failed one ends
// its job. Every queued file's input is read once, in the files' order, ahead of the run's other
// steps; what the checks decide is still reported in the files' order, before any job starts.
TEST_F(TriggerTest, FilesWithoutAFreePlaceAreCheckedInTheirTurnAmongTheOthers) {
  f.concurrency(MediaType::video, 0);
  f.concurrency(MediaType::image, 1);
  const std::string deleted = f.input("a.mp4");
  fs::remove(deleted);
  const std::string unopenable = f.input("c.mp4");
  f.track("file_a", deleted);
  f.track("file_b", f.input("b.png"), MediaType::image);
  f.track("file_c", unopenable);
  f.track("file_d", f.input("d.mp4"));

  // Whose path each file-system step touched, in the order the steps came.
  std::mutex mutex;
  std::vector<std::string> owners;
  const auto owner = [&](std::string_view path) -> std::string {
    if (path.starts_with(out_)) return "out";
    for (const char* name : {"a.mp4", "b.png", "c.mp4", "d.mp4"})
      if (path.ends_with(name)) return std::string(name, 1);
    return "";
  };
  {
    zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
      std::lock_guard lock(mutex);
      if (std::string who = owner(path); !who.empty() && (owners.empty() || owners.back() != who))
        owners.push_back(who);
      return step == "open" && path == unopenable ? EACCES : 0;
    });
    ASSERT_TRUE(f.schedule(false));
  }
  f.wait_jobs_settled();

  EXPECT_EQ(f.job_error_kind("file_a"), JobErrorKind::input_file_unavailable);
  EXPECT_TRUE(started("file_b"));
  EXPECT_EQ(f.job_error_kind("file_c"), JobErrorKind::input_file_unreadable);
  EXPECT_THAT(f.job_error("file_c"), HasSubstr("operation=open"));
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_d"));
  {
    // The started job's own steps come after every check of the run (the checks of the files
    // left queued, made again before the next run, come after them).
    std::lock_guard lock(mutex);
    const auto first_d = std::find(owners.begin(), owners.end(), "d");
    ASSERT_NE(first_d, owners.end());
    EXPECT_THAT(std::vector<std::string>(owners.begin(), first_d + 1),
                ElementsAre("a", "b", "c", "d"));
  }
  // The checks' ends in the files' order, then the started file going Pending.
  auto rows = f.await_db(f.pool()->fetch_all(
      service::sql::Query("SELECT job_id, event FROM debug_traces ORDER BY rowid")));
  ASSERT_TRUE(rows) << rows.error().full_text();
  std::vector<std::string> updates;
  for (const auto& row : *rows) {
    const auto event = nlohmann::json::parse(std::get<std::string>(row.at(1)));
    if (event.value("type", "") == "JobUpdated")
      updates.push_back(std::get<std::string>(row.at(0)) + " " + event.at("job").begin().key());
  }
  ASSERT_GE(updates.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(updates.begin(), updates.begin() + 3),
              ElementsAre("file_a Error", "file_c Error", "file_b Pending"));
}

// The inputs of the files a run leaves queued are checked again before the next run, which takes
// their passes instead of checking them itself: a file that takes a place is still checked in its
// own run, and a failure found between the runs is checked again before it is reported.
TEST_F(TriggerTest, ChecksMadeBetweenRunsNeitherStartAMissingFileNorEndAPresentOne) {
  // The checks after each run look at every queued file again.
  f.handler_->run_carry_over->passes_held_for = std::chrono::milliseconds(0);
  f.concurrency(MediaType::video, 0);
  f.concurrency(MediaType::image, 0);
  // More queued files ahead of the two below than a run checks itself whatever they passed.
  std::vector<std::string> first;
  for (int i = 0; i < 20; ++i) {
    first.push_back(f.input(fmt::format("{:02}.mp4", i)));
    f.track(fmt::format("file_a{:02}", i), first.back());
  }
  const std::string image = f.input("b.png");
  f.track("file_b", image, MediaType::image);
  const std::string flaky = f.input("c.mp4");
  f.track("file_c", flaky);

  std::mutex mutex;
  std::map<std::string, int> checks;
  zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
    std::lock_guard lock(mutex);
    if (step != "stat") return 0;
    // The second check of `flaky`, the one made between the runs, finds it missing.
    return ++checks[std::string(path)] == 2 && path == flaky ? ENOENT : 0;
  });
  const auto checked = [&](const std::string& path) {
    std::lock_guard lock(mutex);
    return checks[path];
  };

  ASSERT_TRUE(f.schedule(false));
  ASSERT_TRUE(wait_until([&] { return media_files_trigger_checks_ahead_done(*f.handler_); }));
  EXPECT_EQ(checked(flaky), 2);
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_c"));

  fs::remove(image);
  f.concurrency(MediaType::image, 1);
  ASSERT_TRUE(f.schedule(false));
  f.wait_jobs_settled();
  ASSERT_TRUE(wait_until([&] { return media_files_trigger_checks_ahead_done(*f.handler_); }));

  EXPECT_EQ(f.job_error_kind("file_b"), JobErrorKind::input_file_unavailable);
  EXPECT_FALSE(started("file_b"));
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_c"));
  // Each file was checked by the first run and after it, then after the second one; the second
  // run checked the first queued files and the one found missing, but took the others' passes.
  EXPECT_EQ(checked(first.front()), 4);
  EXPECT_EQ(checked(flaky), 4);
  EXPECT_EQ(checked(first.back()), 3);
}

// A queued file that passed its checks is checked between runs on its metadata until it changes:
// replaced by a folder, or failing its read, it is reported all the same by the run after the one
// that took its last pass.
TEST_F(TriggerTest, AQueuedFileThatChangesAfterItsChecksPassedIsStillReported) {
  f.handler_->run_carry_over->passes_held_for = std::chrono::milliseconds(0);
  track_videos_that_wait();
  const std::string replaced = f.input("x.mp4");
  f.track("file_x", replaced);
  const std::string unreadable = f.input("y.mp4");
  f.track("file_y", unreadable);
  std::atomic<bool> failing{false};
  zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
    return failing.load() && step == "read" && path == unreadable ? EIO : 0;
  });
  // The checks after the first run are whole ones, those after the second look at the metadata.
  ASSERT_TRUE(run_and_checks_after());
  ASSERT_TRUE(run_and_checks_after());
  fs::remove(replaced);
  fs::create_directory(replaced);
  failing = true;
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_x"));
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_y"));
  ASSERT_TRUE(run_and_checks_after());

  EXPECT_EQ(f.job_error_kind("file_x"), JobErrorKind::input_file_unavailable);
  EXPECT_THAT(f.job_error("file_x"), HasSubstr("input-path-is-not-file"));
  EXPECT_EQ(f.job_error_kind("file_y"), JobErrorKind::input_file_unreadable);
  EXPECT_THAT(f.job_error("file_y"), HasSubstr("operation=read"));
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_a19"));
}

// A queued file found unchanged between runs is not looked at again by the checks after the runs
// that follow while its pass holds; once it no longer holds, the checks look again, and a file gone
// meanwhile is reported by the next run.
TEST_F(TriggerTest, AQueuedFileFoundUnchangedIsLookedAtAgainOnlyOnceItsPassNoLongerHolds) {
  f.handler_->run_carry_over->passes_held_for = std::chrono::hours(1);
  track_videos_that_wait();
  const std::string last = f.input("z.mp4");
  f.track("file_z", last);
  std::atomic<int> looks{0};
  zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
    if (step == "stat" && path == last) ++looks;
    return 0;
  });
  // The first run's own check, then the whole check after it.
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_EQ(looks.load(), 2);
  ASSERT_TRUE(run_and_checks_after());
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_EQ(looks.load(), 2);
  fs::remove(last);
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_z"));

  f.handler_->run_carry_over->passes_held_for = std::chrono::milliseconds(0);
  // This run takes the pass held before; the checks after it look again and find the file gone.
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_GT(looks.load(), 2);
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_z"));
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_EQ(f.job_error_kind("file_z"), JobErrorKind::input_file_unavailable);
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_a19"));
}

// A run reuses the last run's copy of the tracked files only while they are unchanged.
TEST_F(TriggerTest, EachRunSeesTheTrackedFilesAsTheyAreWhenItBegins) {
  f.concurrency(MediaType::video, 0);
  f.track("file_1", f.input("a.mp4"));
  f.track("file_2", f.input("b.mp4"));
  ASSERT_TRUE(f.schedule(false));
  ASSERT_TRUE(f.job_is<engine::JobQueued>("file_2"));

  f.handler_->state->with([](MediaFilesState& s) {
    s.files.at("file_1").presets_global = nlohmann::json{{"x", 1}};
    s.ids_by_input_path.erase(s.files.at("file_2").input_path);
    s.files.erase("file_2");
  });
  f.track("file_3", f.input("c.mp4"));
  f.concurrency(MediaType::video, 5);
  ASSERT_TRUE(f.schedule(false));
  f.wait_jobs_settled();

  EXPECT_EQ(started_params("file_1")["presetsGlobal"]["x"], 1);
  EXPECT_TRUE(started("file_3"));
  EXPECT_FALSE(started("file_2"));
}

// A long queue's checks are shared out; each answer still lands on its own file.
TEST_F(TriggerTest, EveryFileOfALongQueueGetsTheAnswerOfItsOwnInputCheck) {
  f.concurrency(MediaType::video, 0);
  const std::set<int> missing = {0, 377, 640, 1001, 1299};
  for (int i = 0; i < 1300; ++i) {
    const std::string path = f.input(fmt::format("{:04}.mp4", i));
    if (missing.contains(i)) fs::remove(path);
    f.track(fmt::format("file_{:04}", i), path);
  }
  ASSERT_TRUE(f.schedule(false));
  for (int i = 0; i < 1300; ++i) {
    const std::string id = fmt::format("file_{:04}", i);
    if (missing.contains(i)) {
      EXPECT_EQ(f.job_error_kind(id), JobErrorKind::input_file_unavailable) << id;
      EXPECT_THAT(f.job_error(id), HasSubstr(fmt::format("{:04}.mp4 operation=metadata", i)));
    } else {
      EXPECT_TRUE(f.job_is<engine::JobQueued>(id)) << id;
    }
  }
}

TEST_F(TriggerTest, AFileRunsOnItsOwnPresetsOrOnItsSourcesSavedPresetWithTheOverrideOnTop) {
  f.concurrency(MediaType::video, 5);
  f.track("file_1", f.input("a.mp4"));
  f.handler_->state->with([](MediaFilesState& s) {
    s.files.at("file_1").presets_global = nlohmann::json{{"x", 1}};
  });
  f.track("file_2", f.input("b.mp4"), MediaType::video, source::PopoverWindow{});
  f.track("file_3", f.input("c.mp4"), MediaType::video, source::ClipboardMonitor{});
  f.track("file_4", f.input("d.mp4"));
  media_presets_override_set(*f.handler_->presets_override, "file_4",
                             {{"quality", {{"type", "low"}}}});

  ASSERT_TRUE(f.trigger());
  f.wait_jobs_settled();

  // Its own presets, completed with the predefined members; no settings snapshot.
  EXPECT_EQ(started_params("file_1")["presetsGlobal"],
            (nlohmann::json{{"x", 1}, {"quality", {{"type", "high"}}}}));
  EXPECT_EQ(started_params("file_1")["presetsOverride"], nlohmann::json::object());
  EXPECT_FALSE(media_files_source_params_get(*f.handler_->per_file_params, "file_1"));
  // The pop-over's preset for a pop-over file; the selected one otherwise, kept for the clipboard.
  EXPECT_EQ(media_files_source_params_get(*f.handler_->per_file_params, "file_2"), kPopover);
  CurrentFileParams clipboard = kSelected;
  clipboard.output_directory = OutputFileDirectoryParams::Custom{out_};
  CurrentFileParams selected = clipboard;
  clipboard.input_file_behaviour = InputFileBehaviourParams::Keep{};
  EXPECT_EQ(media_files_source_params_get(*f.handler_->per_file_params, "file_3"), clipboard);
  EXPECT_EQ(media_files_source_params_get(*f.handler_->per_file_params, "file_4"), selected);
  EXPECT_EQ(started_params("file_4")["presetsOverride"],
            (nlohmann::json{{"quality", {{"type", "low"}}}}));
  EXPECT_EQ(started_params("file_4")["presets"]["quality"], (nlohmann::json{{"type", "low"}}));
  EXPECT_EQ(started_params("file_4")["filesParams"]["outputDirectory"], out_);
}

TEST_F(TriggerTest, PresetsOfItsOwnThatCannotBeCompletedFailTheRun) {
  f.track("file_1", f.input("a.mp4"));
  f.handler_->state->with(
      [](MediaFilesState& s) { s.files.at("file_1").presets_global = nlohmann::json::array({1}); });
  auto r = f.schedule(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "trigger-execution-normalize-presets-global file_1");
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_1"));
}

TEST(TriggerExtensionChoiceTest, ThePreferredExtensionWinsOnlyWhenItSupportsTheFile) {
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
    if (!row.preferred.empty())
      g.setting(usersettings::preferred_extension_key(MediaType::video),
                "\"" + row.preferred + "\"");
    g.track("file_1", g.input("a.mp4"));
    ASSERT_TRUE(g.schedule(true));
    g.wait_jobs_settled();
    auto rows_started = g.traces_of("file_1", "JobStarted");
    ASSERT_EQ(rows_started.size(), 1u);
    EXPECT_EQ(rows_started[0].extension_name, row.expected);
  }
}

TEST_F(TriggerTest, AFileNoExtensionTakesOrWhoseCheckFailsEndsInErrorAndTheOthersGoOn) {
  f.concurrency(MediaType::video, 3);
  f.track("file_1", f.input("a.mkv"));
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

TEST_F(TriggerTest, ExtensionsThatCannotBePreparedRemoveEveryAcceptedJobAndFailTheRun) {
  f.install(extension_record("video-z", MediaType::video, "export default {"));
  f.track("file_1", f.input("a.mp4"));
  auto r = f.schedule(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "getting-extensions-mapped");
  EXPECT_FALSE(f.job("file_1").has_value());
  const auto cancelled = f.traces_of("file_1", "JobCancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].event["reason"]["reason"], kEnqueueJobsErrorReason);
  EXPECT_EQ(cancelled[0].event["reason"]["error"], r.error().debug_text());
  EXPECT_EQ(f.counter(), 1u);
}

// The candidates' instances are made side by side, but the run fails as if they were made one
// after another in name order: with the first failure, and without reading the variables of an
// extension after it (a missing one would be shown to the user).
TEST(TriggerCandidatesTest, TheFirstExtensionInNameOrderThatFailsDecidesTheRun) {
  ext::jsbridge::VariableSpecs missing;
  missing["ffmpegPath"] = ext::jsbridge::ExternalVariable{};
  struct Case {
    std::string first_code;
    ext::jsbridge::VariableSpecs first_variables;
    std::string second_code;
    ext::jsbridge::VariableSpecs second_variables;
    bool missing_variable;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"export default {", {}, kVideoA, missing, false, {}},
      {kVideoA, missing, "export default {", {}, true, {"video-b"}},
      {kVideoA, missing, kVideoA, missing, true, {"video-b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_code + " / " + std::to_string(c.first_variables.size()));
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
    if (!c.missing_variable) {
      EXPECT_THAT(r.error().debug_text(), HasSubstr("cli-extensions-new video-b"));
    }
    std::vector<std::string> shown;
    for (const auto& p : f.front_end_.state.pending()) {
      if (const auto* m = std::get_if<frontend_events::MissingExtensionVariable>(&p.event))
        shown.push_back(m->extension_name);
    }
    EXPECT_EQ(shown, c.shown);
    EXPECT_FALSE(f.job("file_1").has_value());
  }
}

TEST_F(TriggerTest, AMediaTypeWithoutExtensionsFailsTheRunAndLeavesNoJobPending) {
  f.concurrency(MediaType::gif, 2);
  f.track("file_1", f.input("a.gif"), MediaType::gif);
  f.track("file_2", f.input("b.gif"), MediaType::gif);
  auto r = f.schedule(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kNoExtensionsForMediaTypeKey);
  EXPECT_EQ(f.job_error("file_1"), kNoExtensionsForMediaTypeKey);
  EXPECT_EQ(f.job_error("file_2"), kNoExtensionsForMediaTypeKey);
  EXPECT_EQ(engine::engine_jobs_count_busy(f.handler_->executor), 0u);
  EXPECT_EQ(f.counter(), 1u);
}

TEST_F(TriggerTest, TheCounterMovesOncePerForcedRunThatStartedSomething) {
  f.concurrency(MediaType::video, 5);
  ASSERT_TRUE(f.schedule(true));  // nothing to start
  EXPECT_EQ(f.counter(), 1u);
  f.track("file_1", f.input("a.mp4"));
  f.track("file_2", f.input("b.mp4"));
  ASSERT_TRUE(f.schedule(true));
  f.wait_jobs_settled();
  EXPECT_EQ(f.counter(), 2u);
  f.track("file_3", f.input("c.mp4"));
  ASSERT_TRUE(f.schedule(false));
  f.wait_jobs_settled();
  EXPECT_TRUE(started("file_3"));
  EXPECT_EQ(f.counter(), 2u);
}

TEST_F(TriggerTest, AFailedStartIsReportedAndShownWhenAskedUnlessAVariableIsMissing) {
  auto toasts = [&] {
    std::vector<frontend_events::ShowErrorToast> out;
    for (const auto& p : f.front_end_.state.pending())
      if (const auto* t = std::get_if<frontend_events::ShowErrorToast>(&p.event)) out.push_back(*t);
    return out;
  };
  f.track("file_1", f.input("a.gif"), MediaType::gif);

  auto quiet = f.trigger(false);
  ASSERT_FALSE(quiet);
  EXPECT_THAT(reports(), ElementsAre(std::string(kTriggerErrorKey)));
  EXPECT_TRUE(toasts().empty());

  // The toast is queued even when telling the front end about it fails.
  f.f_.reports.sink().clear();
  f.front_end_.fail_emit = true;
  auto shown = f.trigger(true);
  ASSERT_FALSE(shown);
  EXPECT_THAT(reports(),
              ElementsAre(std::string(kTriggerErrorKey), std::string(kTriggerForwardErrorKey)));
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0].key, kTriggerToastKey);
  EXPECT_EQ(toasts()[0].details, shown.error().debug_text());
  EXPECT_EQ(f.front_end_.attention_requests, 1);
}

TEST_F(TriggerTest, AMissingExtensionVariableFailsTheStartWithoutReportOrToast) {
  ext::jsbridge::VariableSpecs variables;
  variables["ffmpegPath"] = ext::jsbridge::ExternalVariable{};
  f.install(extension_record("video-v", MediaType::video, kVideoA, variables));
  f.track("file_1", f.input("a.mp4"));
  auto r = f.trigger(true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ext::storage::kMissingExtensionVariableError));
  EXPECT_TRUE(reports().empty());
  for (const auto& p : f.front_end_.state.pending())
    EXPECT_FALSE(std::holds_alternative<frontend_events::ShowErrorToast>(p.event));
}

}  // namespace
}  // namespace tw::features::mf::testing::trigger_test
