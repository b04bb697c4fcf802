// The outputs observer over the real media-file handler, whose files and engine jobs the test
// fills, a real user-settings store, the headless clipboard and the recording report sink: which
// finished batches put which outputs on the clipboard, that the monitor's skip list holds them
// before the clipboard announces the change, and a refused write.
#include "features/mediaclipboard/handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "features/analytics/report.h"
#include "features/ext/engine/job_table.h"
#include "features/frontend_events/rust_error_event.h"
#include "features/mf/handler_test_support.h"
#include "service/kv_store/kv_table.h"
#include "utils/wire/writer.h"

namespace mediaclipboard_observer_test {
namespace {

using namespace tw::features;
namespace engine = ext::engine;
namespace status = mf::processing_status;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;
using mf::MediaFilesProcessingStatus;

const MediaFilesProcessingStatus kProcessing = status::Processing{};
const MediaFilesProcessingStatus kDone = status::Completed{.all_shared_values = true};
const MediaFilesProcessingStatus kDoneUnshared = status::Completed{.all_shared_values = false};

struct TrackedFile {
  std::string id;
  common::MediaFileSource source;
};
struct FinishedJob {
  std::string file_id;
  bool completed = true;
  Paths outputs;  // names under the outputs folder
};

// One handler, engine, store and clipboard.
class Scene {
 public:
  Scene() {
    EXPECT_TRUE(f_.run(usersettings::storage::user_settings_store_init_table(settings())));
    fs::create_directories(outputs_);
  }

  usersettings::storage::Storage settings() { return f_.handler_->user_settings_storage; }
  void switches(bool general, bool clipboard_source) {
    const auto table = settings().table();
    EXPECT_TRUE(f_.run(tw::service::kv_store::kv_store_set(
        table, std::string(usersettings::kOutputFilesToClipboardOnCompleteKey), general)));
    EXPECT_TRUE(f_.run(tw::service::kv_store::kv_store_set(
        table, std::string(usersettings::kClipboardAutoCompressionOutputFilesToClipboardKey),
        clipboard_source)));
  }
  std::string output(const std::string& name) {
    const fs::path p = outputs_ / name;
    if (!fs::exists(p)) std::ofstream(p) << "out";
    return fs::canonical(p).string();
  }
  void fill(const std::vector<TrackedFile>& files, const std::vector<FinishedJob>& jobs) {
    for (const auto& file : files)
      f_.insert(mf::testing::file(file.id, "/in/" + file.id + ".mp4", file.source));
    for (const auto& job : jobs) {
      engine::JobSharedValues values;
      values.output_files.emplace();
      for (const auto& name : job.outputs)
        values.output_files->push_back({.path = output(name), .size = 3});
      engine::Job record =
          job.completed
              ? engine::Job(engine::JobCompleted{
                    .id = job.file_id, .input_file_path = "/in/x.mp4", .shared_values = values})
              : engine::Job(engine::JobError{
                    .id = job.file_id, .input_file_path = "/in/x.mp4", .error = "failed"});
      EXPECT_TRUE(engine::engine_jobs_insert(f_.handler_->engine_state, job.file_id, record));
    }
  }
  void observe(const std::vector<MediaFilesProcessingStatus>& statuses) {
    for (const auto& s : statuses)
      f_.run(mediaclipboard::media_clipboard_update(handler_, s));
  }
  std::optional<Paths> clipboard_files() { return clipboard_->content().file_list; }

  std::set<std::string> ignored() const {
    auto& shared = *handler_.auto_compression.runtime_state;
    std::lock_guard lock(shared.mutex);
    return {shared.state.ignore_next_paths.begin(), shared.state.ignore_next_paths.end()};
  }

  mf::testing::HandlerFixture f_;
  fs::path outputs_ = f_.f_.xdg.root() / "outputs";
  std::shared_ptr<tw::platform::clipboard::HeadlessClipboard> clipboard_ =
      std::make_shared<tw::platform::clipboard::HeadlessClipboard>();
  mediaclipboard::Handler handler_{.app = f_.f_.app,
                                   .auto_compression = {.app = f_.f_.app},
                                   .media_files = f_.handler_,
                                   .settings = f_.handler_->user_settings_storage,
                                   .clipboard = std::make_shared<clipboard::Handler>(
                                       clipboard::Handler{.clipboard = clipboard_})};
};

class ObserverTest : public ::testing::Test, public Scene {};

TEST(ObserverTableTest, AFinishedBatchPutsTheCountedOutputsOnTheClipboardOnce) {
  const common::MediaFileSource copied = common::source::ClipboardMonitor{};
  const common::MediaFileSource main_window = common::source::MainWindow{false};
  struct Row {
    const char* name;
    bool general, clipboard_source;
    std::vector<TrackedFile> files;
    std::vector<FinishedJob> jobs;
    std::vector<MediaFilesProcessingStatus> statuses;
    std::optional<Paths> listed;  // names under the outputs folder; none: the clipboard unchanged
  };
  const Row rows[] = {
      {"both switches off",
       false,
       false,
       {{"f1", main_window}, {"f2", copied}},
       {{"f1", true, {"a.mp4"}}, {"f2", true, {"b.mp4"}}},
       {kProcessing, kDone},
       std::nullopt},
      {"only the clipboard source, main-window files",
       false,
       true,
       {{"f1", main_window}},
       {{"f1", true, {"a.mp4"}}},
       {kProcessing, kDone},
       std::nullopt},
      {"only the clipboard source, copied files",
       false,
       true,
       {{"f1", main_window}, {"f2", copied}},
       {{"f1", true, {"a.mp4"}}, {"f2", true, {"b.mp4"}}},
       {kProcessing, kDone},
       Paths{"b.mp4"}},
      {"a file that has left the handler counts as general",
       true,
       false,
       {},
       {{"gone", true, {"a.mp4"}}},
       {kProcessing, kDone},
       Paths{"a.mp4"}},
      {"one output of two jobs, listed once and in order",
       true,
       false,
       {{"f1", main_window}, {"f2", main_window}},
       {{"f1", true, {"c.mp4", "a.mp4"}}, {"f2", true, {"a.mp4"}}},
       {kProcessing, kDone},
       Paths{"a.mp4", "c.mp4"}},
      {"no completed job",
       true,
       true,
       {{"f1", main_window}},
       {{"f1", false, {}}},
       {kProcessing, kDone},
       std::nullopt},
      {"not all values shared yet, then shared",
       true,
       false,
       {{"f1", main_window}},
       {{"f1", true, {"a.mp4"}}},
       {kProcessing, kDoneUnshared, kDone, kDone},
       Paths{"a.mp4"}},
      {"idle straight to completed",
       true,
       false,
       {{"f1", main_window}},
       {{"f1", true, {"a.mp4"}}},
       {status::Idle{}, kDone},
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scene scene;
    scene.switches(row.general, row.clipboard_source);
    scene.fill(row.files, row.jobs);
    analytics::ScopedRecordingReports reports;
    const auto before = scene.clipboard_->sequence();
    scene.observe(row.statuses);
    if (row.listed) {
      Paths expected;
      for (const auto& name : *row.listed)
        expected.push_back(scene.output(name));
      EXPECT_EQ(scene.clipboard_->sequence(), before + 1);  // written once
      EXPECT_EQ(scene.clipboard_files(), expected);
      EXPECT_EQ(scene.ignored(), std::set<std::string>(expected.begin(), expected.end()));
    } else {
      EXPECT_EQ(scene.clipboard_->sequence(), before);
      EXPECT_TRUE(scene.ignored().empty());
    }
    EXPECT_TRUE(reports.keys().empty());
  }
}

TEST_F(ObserverTest, EveryFinishedBatchListsTheCompletedJobsStillInTheTable) {
  switches(true, false);
  fill({{"f1", common::source::AppMenu{}}}, {{"f1", true, {"a.mp4"}}});
  observe({kProcessing, kDone});
  ASSERT_TRUE(tw::platform::clipboard::OtherProgram(clipboard_).copy_text("elsewhere"));
  fill({{"f2", common::source::AppMenu{}}}, {{"f2", true, {"b.mp4"}}});
  observe({kProcessing, kDone});
  EXPECT_EQ(clipboard_files(), (Paths{output("a.mp4"), output("b.mp4")}));
}

TEST_F(ObserverTest, TheSkipListHoldsTheOutputsBeforeTheClipboardAnnouncesThem) {
  switches(true, false);
  fill({{"f1", common::source::AppMenu{}}}, {{"f1", true, {"a.mp4", "b.mp4"}}});
  std::optional<std::set<std::string>> seen;
  const auto listener = clipboard_->add_change_listener([&](std::uint64_t) { seen = ignored(); });
  observe({kProcessing, kDone});
  clipboard_->remove_change_listener(listener);
  EXPECT_EQ(seen, (std::set<std::string>{output("a.mp4"), output("b.mp4")}));
}

TEST_F(ObserverTest, ARefusedWriteIsShownAndReportedAndEmptiesTheSkipList) {
  switches(true, false);
  fill({{"f1", common::source::AppMenu{}}}, {{"f1", true, {"a.mp4"}}});
  {
    auto& shared = *handler_.auto_compression.runtime_state;
    std::lock_guard lock(shared.mutex);
    shared.state.ignore_next_paths.insert("/earlier/x.mp4");
  }
  ASSERT_TRUE(tw::platform::clipboard::OtherProgram(clipboard_).copy_text("before"));
  clipboard_->refuse_next_placing();
  analytics::ScopedRecordingReports reports;
  frontend_events::ScopedRecordingRustErrors shown;
  observe({kProcessing, kDone});
  EXPECT_EQ(clipboard_->content().text, "before");
  EXPECT_TRUE(ignored().empty());
  EXPECT_EQ(shown.events(), (std::vector<frontend_events::RustFrontendError>{
                                {"media-clipboard-copy-error",
                                 "Failed to copy completed output files to the clipboard. "
                                 "media-clipboard-set-file-list"}}));
  EXPECT_EQ(reports.keys(), std::vector<std::string>{"media-clipboard-update-error"});
}

TEST_F(ObserverTest, TheListenerReportsAPayloadThatDoesNotReadAndSpawnsForOneThatDoes) {
  switches(true, false);
  fill({{"f1", common::source::AppMenu{}}}, {{"f1", true, {"a.mp4"}}});
  analytics::ScopedRecordingReports reports;
  mediaclipboard::media_clipboard_on_combined_state(handler_, nlohmann::json(3));
  mediaclipboard::media_clipboard_on_combined_state(handler_, "");  // nothing to read
  EXPECT_EQ(reports.keys(), std::vector<std::string>{"media-clipboard-parse-error"});
  mediaclipboard::media_clipboard_on_combined_state(
      handler_, nlohmann::json(tw::wire::write_json(kProcessing)));
  ASSERT_TRUE(tw::testing::wait_until([&] {
    std::lock_guard lock(handler_.last_observed->mutex);
    return handler_.last_observed->value == medianotifications::LastObservedState::Processing;
  }));
  mediaclipboard::media_clipboard_on_combined_state(handler_,
                                                    nlohmann::json(tw::wire::write_json(kDone)));
  EXPECT_TRUE(tw::testing::wait_until([&] { return clipboard_files().has_value(); }));
  EXPECT_EQ(clipboard_files(), Paths{output("a.mp4")});
}

TEST_F(ObserverTest, EveryBatchThroughTheListenerCopiesOnceWhateverOrderItsTasksRunIn) {
  switches(true, false);
  fill({{"f1", common::source::AppMenu{}}}, {{"f1", true, {"a.mp4"}}});
  analytics::ScopedRecordingReports reports;
  const auto before = clipboard_->sequence();
  // Back to back, as the handler emits a short batch: the copies run on the pool's workers while
  // the next events arrive.
  constexpr int kBatches = 5000;
  const auto processing = nlohmann::json(tw::wire::write_json(kProcessing));
  const auto done = nlohmann::json(tw::wire::write_json(kDone));
  for (int i = 0; i < kBatches; ++i) {
    mediaclipboard::media_clipboard_on_combined_state(handler_, processing);
    mediaclipboard::media_clipboard_on_combined_state(handler_, done);
  }
  EXPECT_TRUE(tw::testing::wait_until([&] { return clipboard_->sequence() >= before + kBatches; }))
      << clipboard_->sequence() - before << " copies";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // no copy beyond one per batch
  EXPECT_EQ(clipboard_->sequence(), before + kBatches);
  EXPECT_EQ(clipboard_files(), Paths{output("a.mp4")});
  EXPECT_TRUE(reports.keys().empty());
}

}  // namespace
}  // namespace mediaclipboard_observer_test
