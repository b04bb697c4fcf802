// Cancelling and clearing media files through the real handler and engine: what cancel-all does
// with busy, queued and idle files with and without force, the reasons the engine records, what a
// removal deletes and keeps, clearing the list, and the storage-cache clean meeting a start.
#include "features/mf/cancel/cancel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "features/mf/trigger/trigger_test_support.h"

namespace tw::features::mf::testing {
namespace {

using engine::cancel_job_reason_new;
using ::testing::ElementsAre;

// SetUp installs this code under the name video-a, so each test begins with one video extension in
// place.
const std::string kVideoA = test_extension_code("video-a", "video", {"mp4"});

// A table record made by hand, with default progress and stage: the job counts as busy although no
// tool was started for it.
engine::Job running(const std::string& id, const std::string& input) {
  return engine::JobRunning{id, input, engine::JobProgress{}, engine::JobStage{}};
}

// Real handler and engine from StartFixture, with job states put straight into the engine's table,
// so a test picks busy, queued or completed without timing a run. Checks then read the table, the
// id sets and the written traces.
class CancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.install(extension_record("video-a", MediaType::video, kVideoA));
    out_ = (f.f_.xdg.data() / "out").string();
    fs::create_directories(out_);
  }
  // The reason chains of the file's `JobCancelled` traces in written order.
  std::vector<std::vector<std::string>> cancellations(const std::string& id) {
    std::vector<std::vector<std::string>> out;
    for (const auto& row : f.traces_of(id, "JobCancelled"))
      out.push_back(cancel_reason_chain(row.event.at("reason")));
    return out;
  }
  Result<void> cancel_all(bool force, std::string reason = "cancel-all-from-frontend") {
    return f.run(media_files_handler_cancel_all_files(*f.handler_, cancel_job_reason_new(reason),
                                                      force, true));
  }
  // restart_suppressed_ids is not tested here, as its outcome differs: it stays filled when the
  // files are kept and is empty when they are removed.
  void expect_run_state_cleared() {
    EXPECT_TRUE(engine::keyed_id_set_copy(*f.handler_->cancelled_ids).empty());
    EXPECT_FALSE(
        f.handler_->engine_state.trigger_time->with([](auto& t) { return t.has_value(); }));
    EXPECT_TRUE(
        f.handler_->engine_state.durations_started->with([](auto& t) { return t.empty(); }));
    EXPECT_TRUE(
        f.handler_->engine_state.durations_finished->with([](auto& t) { return t.empty(); }));
  }
  // A tracked file whose job completed with one output in the output folder.
  std::string completed_file(const std::string& id) {
    const std::string input = f.input(id + ".mp4");
    const std::string output = out_ + "/" + id + "-out.mp4";
    // Three bytes, the size given in the job's output record below.
    std::ofstream(output) << "out";
    f.track(id, input);
    (void)engine::engine_jobs_insert(
        f.handler_->engine_state, id,
        engine::JobCompleted{
            id, input, engine::JobStage{},
            engine::JobSharedValues{input, std::vector<engine::OutputFileInfo>{{output, 3}}}, 5});
    // Both marks give the cancel something to clear; without them the duration checks could pass
    // on maps that were empty from the start.
    engine::engine_jobs_durations_mark_started(f.handler_->engine_state, id);
    engine::engine_jobs_durations_mark_finished(f.handler_->engine_state, id);
    return output;
  }

  StartFixture f;
  std::string out_;
};

// The ids put in belong to no tracked file, so the loop over files never meets them; only the
// clearing at the end can take them out. With nothing busy the cancel takes the removing path, so
// the suppressed set is cleared too.
TEST_F(CancelTest, CancelAllOnAnEmptyListClearsTheRunState) {
  engine::keyed_id_set_add(*f.handler_->cancelled_ids, "file_x");
  engine::keyed_id_set_add(*f.handler_->restart_suppressed_ids, "file_y");
  engine::engine_jobs_durations_mark_triggered(f.handler_->engine_state);
  ASSERT_TRUE(cancel_all(false));
  expect_run_state_cleared();
  EXPECT_TRUE(engine::keyed_id_set_copy(*f.handler_->restart_suppressed_ids).empty());
}

// One running job is enough to keep all four files. The running job and the two queued ones leave
// the table, while the completed job of file_0 is neither busy nor queued and stays with its
// output.
TEST_F(CancelTest, WithoutForceWhileAJobRunsEveryJobGoesAndTheFilesStayUntilTheUsersStart) {
  const std::string done = completed_file("file_0");
  for (const char* id : {"file_1", "file_2", "file_3"})
    f.track(id, f.input(std::string(id) + ".mp4"));
  (void)engine::engine_jobs_insert(f.handler_->engine_state, "file_1",
                                   running("file_1", f.input("file_1.mp4")));
  for (const char* id : {"file_2", "file_3"})
    (void)engine::engine_jobs_insert(f.handler_->engine_state, id, engine::JobQueued{id, "/in"});

  ASSERT_TRUE(cancel_all(false));
  for (const char* id : {"file_1", "file_2", "file_3"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(f.job(id).has_value());
    EXPECT_TRUE(media_files_handler_get_file(*f.handler_, id).has_value());
  }
  EXPECT_TRUE(f.job_is<engine::JobCompleted>("file_0"));
  // Contains file_0 too: each tracked id is held back, not just those whose job was cancelled.
  EXPECT_EQ(engine::keyed_id_set_copy(*f.handler_->restart_suppressed_ids),
            (std::set<std::string>{"file_0", "file_1", "file_2", "file_3"}));
  expect_run_state_cleared();
  EXPECT_TRUE(fs::exists(done));
  // The running file's chain, as the engine stored it.
  EXPECT_THAT(cancellations("file_1"),
              ElementsAre(std::vector<std::string>{
                  kCancelBusyJobReason, kCancelAllBusyOrQueuedReason, "cancel-all-from-frontend"}));

  // An automatic start leaves them alone; the user's start queues them again.
  ASSERT_TRUE(f.schedule(false));
  EXPECT_FALSE(f.job("file_1").has_value());
  // No places for video, so the user's start leaves the jobs queued, a state that can be checked
  // without a race against running tools.
  f.concurrency(MediaType::video, 0);
  ASSERT_TRUE(f.trigger());
  for (const char* id : {"file_1", "file_2", "file_3"})
    EXPECT_TRUE(f.job_is<engine::JobQueued>(id)) << id;
}

// A queued job does not count as busy, so the cancel takes the removing path: file_1 loses its job
// first and then its record.
TEST_F(CancelTest, WithoutForceAndNothingBusyQueuedJobsAreCancelledAndEveryFileRemoved) {
  const std::string done = completed_file("file_0");
  f.track("file_1", f.input("file_1.mp4"));
  (void)engine::engine_jobs_insert(f.handler_->engine_state, "file_1",
                                   engine::JobQueued{"file_1", "/in"});
  ASSERT_TRUE(cancel_all(false));
  EXPECT_TRUE(media_files_handler_get_files(*f.handler_).empty());
  EXPECT_TRUE(engine::engine_jobs_get_raw(f.handler_->engine_state).empty());
  // Two traces for one file, as both steps go through engine_remove_job, which writes one even
  // when the first step has already taken the job away.
  EXPECT_THAT(
      cancellations("file_1"),
      ElementsAre(std::vector<std::string>{kCancelBusyJobReason, kCancelAllBusyOrQueuedReason,
                                           "cancel-all-from-frontend"},
                  std::vector<std::string>{kRemoveIdleJobReason, kCancelAllNotBusyReason,
                                           "cancel-all-from-frontend"}));
  EXPECT_THAT(cancellations("file_0"),
              ElementsAre(std::vector<std::string>{kRemoveIdleJobReason, kCancelAllNotBusyReason,
                                                   "cancel-all-from-frontend"}));
  EXPECT_TRUE(fs::exists(done));
  expect_run_state_cleared();
}

// Force removes the files in spite of the running job, and the second chain names force rather
// than not_busy.
TEST_F(CancelTest, WithForceARunningFileIsCancelledThenRemoved) {
  const std::string done = completed_file("file_0");
  f.track("file_1", f.input("file_1.mp4"));
  (void)engine::engine_jobs_insert(f.handler_->engine_state, "file_1", running("file_1", "/in"));
  ASSERT_TRUE(cancel_all(true, "terminate-veto-cleanup"));
  EXPECT_TRUE(media_files_handler_get_files(*f.handler_).empty());
  EXPECT_TRUE(engine::engine_jobs_get_raw(f.handler_->engine_state).empty());
  EXPECT_THAT(
      cancellations("file_1"),
      ElementsAre(std::vector<std::string>{kCancelBusyJobReason, kCancelAllBusyOrQueuedReason,
                                           "terminate-veto-cleanup"},
                  std::vector<std::string>{kRemoveIdleJobReason, kCancelAllForceReason,
                                           "terminate-veto-cleanup"}));
  EXPECT_TRUE(fs::exists(done));
  EXPECT_TRUE(engine::keyed_id_set_copy(*f.handler_->restart_suppressed_ids).empty());
  expect_run_state_cleared();
}

TEST_F(CancelTest, AJobThatCompletesWhileItIsCancelledKeepsItsOutputs) {
  const std::string input = f.input("file_1.mp4");
  const std::string output = out_ + "/fresh.mp4";
  f.track("file_1", input);
  (void)engine::engine_jobs_insert(f.handler_->engine_state, "file_1", running("file_1", input));
  // The hook runs after the input path is read and before the engine removes the job. It swaps the
  // running record for a completed one with a five-byte output, as if the job had finished between
  // the busy test and the removal.
  f.handler_->cancel_pause_for_tests = [&](const std::string& id) {
    std::ofstream(output) << "fresh";
    (void)engine::engine_jobs_insert(
        f.handler_->engine_state, id,
        engine::JobCompleted{
            id, input, engine::JobStage{},
            engine::JobSharedValues{input, std::vector<engine::OutputFileInfo>{{output, 5}}}, 5});
  };
  ASSERT_TRUE(f.run(cancel_busy_job(*f.handler_, "file_1",
                                    cancel_job_reason_new("cancel-single-from-frontend"), false)));
  EXPECT_TRUE(fs::exists(output));
  EXPECT_FALSE(f.job("file_1").has_value());
  EXPECT_EQ(engine::keyed_id_set_copy(*f.handler_->cancelled_ids),
            (std::set<std::string>{"file_1"}));
}

// Each row gives one placing of input and preview and says which of the two must go. Location
// decides, by whole path components, and for inputs the source too: the clipboard file stays
// although it lies in the screenshots folder.
TEST_F(CancelTest, RemovingAFileCleansItsStoresAndDeletesOnlyTheProgramsOwnCopies) {
  const fs::path cache = f.cache_dir();
  const fs::path previews = cache / "previews-media";
  const fs::path captures = cache / kScreenCaptureDirectory;
  fs::create_directories(previews);
  fs::create_directories(captures);
  auto make = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p.string();
  };
  struct Row {
    std::string name;
    std::string input;
    std::optional<std::string> thumbnail;
    common::MediaFileSource source;
    bool input_deleted;
    bool thumbnail_deleted;
  };
  const fs::path home = f.f_.xdg.data() / "user";
  // The fourth path has a folder named as the screenshots folder plus "-mine", which a plain
  // search for the name in the text would take for the folder itself.
  const std::vector<Row> rows = {
      {"a preview inside the preview folder", make(home / "a.mp4"), make(previews / "file_0.jpg"),
       source::AppMenu{}, false, true},
      {"a preview elsewhere", make(home / "b.mp4"), make(home / "b.jpg"), source::AppMenu{}, false,
       false},
      {"an input inside the screenshots folder", make(captures / "shot.png"), std::nullopt,
       source::AppMenu{}, true, false},
      {"a user's file that merely names the folder",
       make(home / (std::string(kScreenCaptureDirectory) + "-mine") / "shot.png"), std::nullopt,
       source::AppMenu{}, false, false},
      {"a clipboard file inside the screenshots folder", make(captures / "clip.png"), std::nullopt,
       source::ClipboardMonitor{}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = "file_" + std::to_string(&row - rows.data());
    f.track(id, row.input, MediaType::image, row.source);
    f.handler_->state->with(
        [&](MediaFilesState& s) { s.files.at(id).thumbnail_path = row.thumbnail; });
    // Both stores are filled first, so that the empty lookups after the removal prove something.
    media_presets_override_set(*f.handler_->presets_override, id, {{"quality", 1}});
    media_files_settings_params_set(*f.handler_->per_file_params, id,
                                    {.enable_copy_fs_metadata = true});
    ASSERT_TRUE(f.run(remove_idle_job(*f.handler_, id, cancel_job_reason_new("x"), false)));
    EXPECT_FALSE(media_files_handler_get_file(*f.handler_, id));
    EXPECT_FALSE(media_presets_override_get(*f.handler_->presets_override, id));
    EXPECT_FALSE(media_files_handler_per_file_params(*f.handler_->per_file_params, id));
    // Deletion runs in the background, hence the wait. For a file to be kept, the condition holds
    // at the first look, so a late deletion would not show here; the checks after the loop look
    // again at two of the kept inputs.
    EXPECT_TRUE(wait_until([&] { return fs::exists(row.input) != row.input_deleted; }));
    if (row.thumbnail) {
      EXPECT_TRUE(wait_until([&] { return fs::exists(*row.thumbnail) != row.thumbnail_deleted; }));
    }
  }
  // Nothing left to wait for: a kept file is still there after a deleted one has gone.
  EXPECT_TRUE(fs::exists(rows[1].input));
  EXPECT_TRUE(fs::exists(rows[4].input));
}

// The stores are cleared before the record is looked up, so an unknown id loses its preset
// override and still leaves one trace. The call then returns without a pop-over notice, although
// one was asked for.
TEST_F(CancelTest, RemovingAnUntrackedIdStillClearsWhatIsKeptForIt) {
  media_presets_override_set(*f.handler_->presets_override, "file_9", {{"quality", 1}});
  ASSERT_TRUE(f.run(remove_idle_job(*f.handler_, "file_9", cancel_job_reason_new("x"), true)));
  EXPECT_FALSE(media_presets_override_get(*f.handler_->presets_override, "file_9"));
  const auto rows = f.traces_of("file_9", "JobCancelled");
  ASSERT_EQ(rows.size(), 1u);
}

// Goes through three answers: busy, which changes nothing; present, after the files were removed
// but a job is left; and the same refusal seen through the storage-cache clean.
TEST_F(CancelTest, ClearingIdleFilesIsRefusedWhileAJobIsBusyAndChecksNothingIsLeft) {
  f.track("file_1", f.input("file_1.mp4"));
  (void)engine::engine_jobs_insert(f.handler_->engine_state, "file_1", running("file_1", "/in"));
  auto busy = f.run(media_files_handler_clear_idle_jobs(
      *f.handler_, cancel_job_reason_new("storage-cache-clean")));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), kClearIdleJobsBusyKey);
  EXPECT_TRUE(f.job_is<engine::JobRunning>("file_1"));
  EXPECT_TRUE(media_files_handler_get_file(*f.handler_, "file_1"));

  // A job left for a file the handler does not track.
  (void)engine::engine_jobs_insert(f.handler_->engine_state, "file_1",
                                   engine::JobQueued{"file_1", "/in"});
  (void)engine::engine_jobs_insert(
      f.handler_->engine_state, "file_stray",
      engine::JobError{
          "file_stray", "/in", "e", std::nullopt, engine::JobStage{}, {}, {}, std::nullopt});
  // The insert above puts file_1 back to queued, so nothing is busy and the clearing goes ahead.
  // It walks tracked files, so the failed job of file_stray stays and brings the present key.
  auto present = f.run(media_files_handler_clear_idle_jobs(
      *f.handler_, cancel_job_reason_new("settings-remove-all-data")));
  ASSERT_FALSE(present);
  EXPECT_EQ(present.error().message(), kClearIdleJobsPresentKey);
  EXPECT_TRUE(media_files_handler_get_files(*f.handler_).empty());

  // The storage cache's clean answers over it.
  auto cleaned = f.run(storagecache::feature_storagecache_clean(f.f_.app));
  // The stray job is still in the table, so the clean fails for the same cause; its own key comes
  // first in the chain.
  ASSERT_FALSE(cleaned);
  EXPECT_THAT(cleaned.error().chain(),
              ElementsAre("storage-cache-clean-clear-media-files", kClearIdleJobsPresentKey));
}

// A start holds the processing lock and then waits for the guard, so a clean that took the two in
// the other order could block it for good. Twenty rounds give the two threads different chances to
// meet.
TEST_F(CancelTest, ACleanAndAStartThatMeetBothFinish) {
  f.concurrency(MediaType::video, 2);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string id = "file_" + std::to_string(round);
    f.track(id, f.input(id + ".mp4"));
    auto start = std::async(std::launch::async, [&] { return f.trigger(); });
    auto clean = std::async(std::launch::async, [&] {
      return f.run(storagecache::feature_storagecache_clean(f.f_.app));
    });
    // The thirty seconds turn a pair that waits on each other into a failed check.
    ASSERT_EQ(start.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(clean.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    f.wait_jobs_settled();
    // Either the clean came first and cleared the file, or the start did and the clean was
    // refused while its job was busy, or found the job's end.
    (void)start.get();
    (void)clean.get();
  }
}

}  // namespace
}  // namespace tw::features::mf::testing
