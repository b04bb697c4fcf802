// The checks of inputs and output folders before a media-file job starts, through the real
// handler, engine and extension store: what each failure reports, the files without a free place
// checked in their turn, and the checks made between runs.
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
#include "features/mf/trigger/input_checks.h"
#include "features/mf/trigger/trigger_test_support.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf::testing::trigger_test {
namespace {

using engine::JobErrorKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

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
    (void)engine::engine_jobs_insert(f.handler_->engine_state, id, completed(id));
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

// The checks made between two runs are taken for the files they were made for, also when the
// queue changed in between: a file ahead of the one that failed there left the queue (the tracked
// files unchanged) or joined it (the tracked files changed). The file that failed is checked by
// the run itself and reported, and its neighbours keep their passes.
TEST_F(TriggerTest, ChecksMadeBetweenRunsGoToTheirFilesWhenTheQueueChangesAheadOfThem) {
  struct Case {
    const char* name;
    // What happens between the runs, given the case's id of a file.
    std::function<void(const std::function<std::string(int)>&)> between;
  };
  const Case cases[] = {
      {"queue unchanged", [](const auto&) {}},
      {"a file ahead ended",
       [&](const auto& id) {
         (void)engine::engine_jobs_insert(
             f.handler_->engine_state, id(3),
             engine::JobCompleted{id(3), "/in/03.mp4", engine::JobStage{}, std::nullopt, 5});
       }},
      {"a file ahead was added",
       [&](const auto& id) { f.track(id(3) + "5", f.input(id(3) + "5.mp4")); }},
  };
  f.handler_->run_carry_over->passes_held_for = std::chrono::milliseconds(0);
  f.concurrency(MediaType::video, 0);
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's files come after the earlier cases' ones, which stay queued.
    const auto id = [round](int i) { return fmt::format("file_{}a{:02}", round, i); };
    ++round;
    std::string failing;
    for (int i = 0; i < 20; ++i) {
      failing = f.input(id(i) + ".mp4");
      f.track(id(i), failing);
    }
    std::atomic<int> stats{0};
    // Found missing from its second check on: the first is the first run's own, the second one
    // is made between the runs.
    zodovud::path::ScopedFsFault fault([&](std::string_view step, std::string_view path) {
      return step == "stat" && path == failing && ++stats >= 2 ? ENOENT : 0;
    });
    ASSERT_TRUE(run_and_checks_after());
    EXPECT_TRUE(f.job_is<engine::JobQueued>(id(19)));
    c.between(id);
    ASSERT_TRUE(f.schedule(false));

    EXPECT_EQ(f.job_error_kind(id(19)), JobErrorKind::input_file_unavailable);
    for (const int neighbour : {17, 18})
      EXPECT_TRUE(f.job_is<engine::JobQueued>(id(neighbour))) << id(neighbour);
    ASSERT_TRUE(wait_until([&] { return media_files_trigger_checks_ahead_done(*f.handler_); }));
  }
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
  // The first run's own whole check, which the checks after it take as their own.
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_EQ(looks.load(), 1);
  ASSERT_TRUE(run_and_checks_after());
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_EQ(looks.load(), 1);
  fs::remove(last);
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_z"));

  f.handler_->run_carry_over->passes_held_for = std::chrono::milliseconds(0);
  // This run takes the pass held before; the checks after it look again and find the file gone.
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_GT(looks.load(), 1);
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_z"));
  ASSERT_TRUE(run_and_checks_after());
  EXPECT_EQ(f.job_error_kind("file_z"), JobErrorKind::input_file_unavailable);
  EXPECT_TRUE(f.job_is<engine::JobQueued>("file_a19"));
}

// A run's check of a waiting file whose whole check is recent looks at its metadata alone: a file
// changed or gone since is still checked whole and reported, and a file taken to start is checked
// whole whatever the look found. Each case is the last of seventeen queued files, past the first
// ones a run always checks whole.
TEST_F(TriggerTest, ARecentWholeCheckLetsARunLookAtAWaitingFileByItsMetadata) {
  using trigger::CheckedInput;
  using trigger::InputChecks;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> after_whole_check;
    InputChecks::Waiting waiting;
    std::optional<JobErrorKind> failure;
    // The calls of the file-system hook for the file's path: three for a look, three for a whole
    // check that passes and two for one that fails at the open.
    int steps;
  };
  const auto unchanged = [](const std::string&) {};
  const auto rewritten = [](const std::string& path) { std::ofstream(path) << "longer content"; };
  const auto removed = [](const std::string& path) { fs::remove(path); };
  const Case cases[] = {
      {"unchanged, waits", unchanged, InputChecks::Waiting::only_waits, std::nullopt, 3},
      {"unchanged, may start", unchanged, InputChecks::Waiting::may_start, std::nullopt, 6},
      {"rewritten, waits", rewritten, InputChecks::Waiting::only_waits, std::nullopt, 6},
      {"removed, waits", removed, InputChecks::Waiting::only_waits,
       JobErrorKind::input_file_unavailable, 5},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tracked = std::make_shared<TrackedRunFiles>();
    std::vector<std::uint32_t> queued;
    for (std::uint32_t i = 0; i < 17; ++i) {
      const std::string path = f.input(fmt::format("look-{}-{:02}.mp4", round, i));
      tracked->files.push_back({fmt::format("file_{:02}", i), path, std::nullopt, MediaType::video,
                                common::source::AppMenu{}});
      queued.push_back(i);
    }
    ++round;
    auto files = std::make_shared<trigger::RunFiles>(tracked);
    for (std::uint32_t i = 0; i < 17; ++i)
      files->pick(i);
    const std::string path = tracked->files.back().input_path;
    struct stat seen {};
    ASSERT_EQ(::stat(path.c_str(), &seen), 0);
    const auto now = std::chrono::steady_clock::now();
    std::vector<CheckedInput> known(17);
    known.back() =
        CheckedInput{{seen.st_dev, seen.st_ino, seen.st_mode, seen.st_uid, seen.st_gid,
                      seen.st_size, seen.st_mtim.tv_sec * 1'000'000'000LL + seen.st_mtim.tv_nsec,
                      seen.st_ctim.tv_sec * 1'000'000'000LL + seen.st_ctim.tv_nsec},
                     now,
                     now};
    c.after_whole_check(path);

    std::atomic<int> steps{0};
    zodovud::path::ScopedFsFault fault([&](std::string_view, std::string_view at) {
      if (at == path) ++steps;
      return 0;
    });
    InputChecks checks(f.f_.rt, files, queued, std::vector<bool>(17, false), known);
    const auto answer = f.run(checks.take(16, c.waiting));
    EXPECT_EQ(answer ? std::optional(answer->kind) : std::nullopt, c.failure);
    EXPECT_EQ(steps.load(), c.steps);
  }
}

// A run reuses the last run's copy of the tracked files only while they are unchanged.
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

}  // namespace
}  // namespace tw::features::mf::testing::trigger_test
