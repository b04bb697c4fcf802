// Watched folders end to end: real inotify on a folder in a temporary root, the watch-folder
// runtime with its real settle pass, the whole engine behind the media-file handler running the
// ffmpeg test extension with Debian's ffmpeg, and 5 s clips of ffmpeg's test pattern. The hand-over
// to the handler is the program's own, watched on its way through. Every wait is `wait_until`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "e2e/e2e_watch_runtime.h"
#include "features/analytics/report.h"
#include "features/mf/handler.h"
#include "features/mf/intake/door.h"
#include "features/usersettings/storage.h"
#include "features/usersettings/watch_directories_settings.h"
#include "features/watchdirectories/handler.h"
#include "features/watchdirectories/intake.h"
#include "features/watchdirectories/settle.h"
#include "features/watchdirectories/storage.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/app.h"
#include "service/sql/test_support.h"
#include "support/child_process.h"
#include "support/wait_until.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace engine = features::ext::engine;
namespace mf = features::mf;
namespace watch = features::watchdirectories;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using tw::testing::wait_until;

// The program's hand-over, with each item's path and size at the moment it was handed over and
// the id the handler gave it.
class WatchedHandOver final : public mf::Intake {
 public:
  struct Item {
    std::string path;
    std::uintmax_t size = 0;
    std::string id;
    std::chrono::steady_clock::time_point at;
  };
  explicit WatchedHandOver(std::shared_ptr<mf::Intake> real) : real_(std::move(real)) {}

  boost::asio::awaitable<std::expected<std::vector<mf::InputFile>, std::string>> check(
      std::vector<mf::ProcessFilesRequestItem> items) override {
    co_return co_await real_->check(std::move(items));
  }
  boost::asio::awaitable<Result<std::map<std::string, mf::FileAddStatus>>> hand_over(
      std::vector<mf::InputFile> items, mf::MediaFileSource source,
      mf::NewFilesMode mode) override {
    std::vector<Item> seen;
    for (const auto& item : items) {
      std::error_code ec;
      seen.push_back({item.absolute_path, fs::file_size(item.absolute_path, ec), "",
                      std::chrono::steady_clock::now()});
    }
    auto statuses = co_await real_->hand_over(std::move(items), std::move(source), mode);
    std::lock_guard lock(mutex_);
    for (auto& item : seen) {
      if (statuses) {
        const auto it = statuses->find(item.path);
        if (it != statuses->end())
          if (const auto* added = std::get_if<mf::add_status::Added>(&it->second))
            item.id = added->id;
      }
      items_.push_back(std::move(item));
    }
    co_return statuses;
  }
  std::vector<Item> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::vector<Item> items_of(const fs::path& path) const {
    std::vector<Item> out;
    for (auto& item : items())
      if (item.path == path.string()) out.push_back(item);
    return out;
  }

 private:
  std::shared_ptr<mf::Intake> real_;
  mutable std::mutex mutex_;
  std::vector<Item> items_;
};

class E2eWatchDirectories : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ffmpeg = find_executable("ffmpeg");
    ASSERT_TRUE(ffmpeg) << ffmpeg.error().debug_text();
    fs::create_directories(clips_);
    fs::create_directories(watched_);
    auto clip = make_test_clip(clips_);
    ASSERT_TRUE(clip) << clip.error().debug_text();
    clip_ = *clip;
    auto harness = EngineHarness::create(dir_.path() / "engine");
    ASSERT_TRUE(harness) << harness.error().debug_text();
    harness_ = std::move(*harness);
    ASSERT_TRUE(harness_->store_variable(kFfmpegExtensionName, kFfmpegPathVariable, *ffmpeg));
    auto extension = extension_from_code(ffmpeg_video_extension_code());
    ASSERT_TRUE(extension) << extension.error().debug_text();
    ASSERT_TRUE(harness_->install_preferred(*extension));
    // Outputs go beside the watched folder unless a folder's own settings say otherwise.
    ASSERT_TRUE(harness_->select_output(outputs_, "{input} - out"));
    // The listener outlives the test's body: the harness's application may still emit while it
    // goes.
    harness_->listen("media-handler-files", [seen = input_sizes_](const nlohmann::json& payload) {
      const auto list = nlohmann::json::parse(payload.get<std::string>());
      std::lock_guard lock(seen->mutex);
      for (const auto& [id, file] : list.items())
        seen->sizes[file.at("inputPath").get<std::string>()] =
            file.at("inputFileSize").get<std::uint64_t>();
    });
    harness_->observe_jobs();

    auto watch = WatchRuntime::start(*harness_, watched_, [this](WatchRuntime::HandOver real) {
      hand_over_ = std::make_shared<WatchedHandOver>(std::move(real));
      return hand_over_;
    });
    ASSERT_TRUE(watch) << watch.error().debug_text();
    watch_ = std::move(*watch);
    watch_store_.emplace(*watch_->store);
    handler_.emplace(*watch_->handler);
    ASSERT_TRUE(wait_until([&] { return watching(); }, 20s));
  }
  void TearDown() override {
    handler_.reset();
    watch_.reset();
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(harness_->runtime().executor(), std::move(task));
  }
  bool watching() { return watch_->watching(); }
  bool watching_off() {
    std::lock_guard lock(handler_->runtime_state->mutex);
    return handler_->runtime_state->state.watcher == nullptr;
  }
  // The job of the one hand-over of `path` has completed with one output; its path.
  std::optional<fs::path> processed(const fs::path& path) {
    const auto items = hand_over_->items_of(path);
    if (items.size() != 1 || items[0].id.empty()) return std::nullopt;
    auto state = harness_->job_state(items[0].id);
    if (!state) return std::nullopt;
    const auto* done =
        std::get_if<engine::JobCompleted>(&static_cast<engine::Job::variant&>(*state));
    if (!done || !done->shared_values || !done->shared_values->output_files ||
        done->shared_values->output_files->size() != 1)
      return std::nullopt;
    auto rows = harness_->history(items[0].id);
    if (!rows || rows->empty()) return std::nullopt;
    return fs::path(done->shared_values->output_files->front().path);
  }
  fs::path wait_processed(const fs::path& path) {
    std::optional<fs::path> output;
    EXPECT_TRUE(wait_until([&] { return (output = processed(path)).has_value(); }, 120s))
        << path << ": " << hand_over_->items_of(path).size() << " hand-overs";
    return output.value_or(fs::path());
  }
  // A pass of the settle task has come and gone over everything pending.
  bool settled() {
    std::lock_guard lock(handler_->runtime_state->mutex);
    return handler_->runtime_state->state.pending_paths.empty() &&
           !handler_->runtime_state->state.settle_running;
  }
  std::string describe() {
    std::lock_guard lock(handler_->runtime_state->mutex);
    const auto& st = handler_->runtime_state->state;
    std::string out = "known:";
    for (const auto& [path, id] : st.files_by_path)
      out += " " + path;
    out += "; folders:";
    for (const auto& path : st.known_directories)
      out += " " + path;
    out += "; pending:";
    for (const auto& [path, p] : st.pending_paths)
      out += " " + path;
    out += "; handed over:";
    for (const auto& item : hand_over_->items())
      out += " " + item.path;
    return out;
  }
  bool known(const fs::path& path) {
    std::lock_guard lock(handler_->runtime_state->mutex);
    return handler_->runtime_state->state.files_by_path.contains(path.string());
  }

  // The input size the media-file list last showed for each input path.
  struct InputSizes {
    std::mutex mutex;
    std::map<std::string, std::uint64_t> sizes;
  };
  std::optional<std::uint64_t> input_size(const fs::path& path) {
    std::lock_guard lock(input_sizes_->mutex);
    const auto it = input_sizes_->sizes.find(path.string());
    if (it == input_sizes_->sizes.end()) return std::nullopt;
    return it->second;
  }

  std::shared_ptr<InputSizes> input_sizes_ = std::make_shared<InputSizes>();
  service::sql::testing::TempDir dir_{"e2e-watch"};
  fs::path clips_ = dir_.path() / "clips";
  fs::path watched_ = dir_.path() / "watched";
  fs::path outputs_ = dir_.path() / "outputs";
  fs::path clip_;
  features::analytics::ScopedRecordingReports reports_;
  std::unique_ptr<EngineHarness> harness_;
  std::unique_ptr<WatchRuntime> watch_;
  std::optional<watch::storage::Storage> watch_store_;
  std::optional<watch::Handler> handler_;
  std::shared_ptr<WatchedHandOver> hand_over_;
};

TEST_F(E2eWatchDirectories, AClipWrittenInSlowlyIsHandedOverOnceAfterItsLastWriteAtItsFullSize) {
  const fs::path target = watched_ / "slow.mp4";
  copy_slowly(clip_, target);
  const auto output = wait_processed(target);
  const auto items = hand_over_->items_of(target);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].size, fs::file_size(clip_));
  EXPECT_EQ(input_size(target), fs::file_size(clip_));
  EXPECT_EQ(output.parent_path(), outputs_);
  EXPECT_TRUE(fs::exists(output));
}

TEST_F(E2eWatchDirectories, AClipRenamedInFromBesideTheFolderIsProcessed) {
  const fs::path beside = dir_.path() / "beside.mp4";
  fs::copy_file(clip_, beside);
  const fs::path target = watched_ / "renamed.mp4";
  fs::rename(beside, target);
  const auto output = wait_processed(target);
  EXPECT_TRUE(fs::exists(output));
}

TEST_F(E2eWatchDirectories, ALargeFileCopiedInWithCpIsHandedOverOnceAfterTheCopyEnds) {
  // 200 MB: the clip, then filler, so that the copy takes many passes of the settle task.
  const fs::path big = dir_.path() / "big.mp4";
  fs::copy_file(clip_, big);
  {
    std::ofstream out(big, std::ios::binary | std::ios::app);
    std::vector<char> filler(1 << 20, '\0');
    while (fs::file_size(big) < 200u * 1000 * 1000) {
      out.write(filler.data(), static_cast<std::streamsize>(filler.size()));
      out.flush();
    }
  }
  const fs::path target = watched_ / "big.mp4";
  tw::testing::ChildProcess cp({.args = {"/bin/cp", big.string(), target.string()}});
  ASSERT_EQ(cp.wait(), 0);
  // The job is let end: whatever the engine makes of the filler, nothing runs past the test.
  ASSERT_TRUE(wait_until(
      [&] {
        const auto items = hand_over_->items_of(target);
        if (items.empty() || items[0].id.empty()) return false;
        auto rows = harness_->history(items[0].id);
        return rows && !rows->empty();
      },
      120s));
  const auto items = hand_over_->items_of(target);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].size, fs::file_size(big));
  fs::remove(big);
}

TEST_F(E2eWatchDirectories, AFileInANewFolderIsLeftButOneWrittenLaterIsProcessed) {
  // The folder comes in with its file in one rename: made in place and then filled, a settle pass
  // between the two (a descheduled test thread on a loaded machine) saw it empty, and its file
  // then counted as written later.
  const fs::path sub = watched_ / "sub";
  const fs::path outside = dir_.path() / "sub";
  fs::create_directory(outside);
  fs::copy_file(clip_, outside / "at-once.mp4");
  fs::rename(outside, sub);
  ASSERT_TRUE(wait_until([&] { return known(sub / "at-once.mp4") && settled(); }, 30s))
      << describe();
  const fs::path later = sub / "later.mp4";
  fs::copy_file(clip_, later);
  const auto output = wait_processed(later);
  EXPECT_TRUE(fs::exists(output));
  EXPECT_TRUE(hand_over_->items_of(sub / "at-once.mp4").empty());
}

TEST_F(E2eWatchDirectories, AnOutputIntoTheWatchedFolderItselfIsNotProcessedAgain) {
  ASSERT_TRUE(run(watch::storage::set_output_directory(
      *watch_store_, watched_.string(),
      features::common::OutputFileDirectoryParams::Custom{watched_.string()})));
  const fs::path target = watched_ / "own.mp4";
  fs::copy_file(clip_, target);
  const auto output = wait_processed(target);
  EXPECT_EQ(output.parent_path(), watched_);
  EXPECT_TRUE(fs::exists(output));
  // The output and every temporary file the job wrote there are known and never handed over.
  ASSERT_TRUE(wait_until([&] { return known(output) && settled(); }, 30s));
  for (const auto& item : hand_over_->items()) {
    EXPECT_EQ(item.path, target.string());
    EXPECT_EQ(fs::path(item.path).filename().string().find(".tarnwhistle-tmp-"), std::string::npos);
  }
  EXPECT_THAT(reports_.keys(), ::testing::IsEmpty());
}

TEST_F(E2eWatchDirectories, TheFoldersOwnOutputNameNamesTheOutput) {
  ASSERT_TRUE(run(watch::storage::set_output_file_name(
      *watch_store_, watched_.string(),
      features::common::OutputFileNameParams::SpecificName{"named by the folder"})));
  const fs::path target = watched_ / "name.mp4";
  fs::copy_file(clip_, target);
  const auto output = wait_processed(target);
  EXPECT_EQ(output.stem().string().rfind("named by the folder", 0), 0u) << output;
}

TEST_F(E2eWatchDirectories, WithWatchingSwitchedOffAFileSavedAfterwardsIsNotProcessed) {
  ASSERT_TRUE(harness_->store_setting(features::usersettings::kEnableWatchDirectoriesKey, "false"));
  ASSERT_TRUE(harness_->app()->emit(features::usersettings::kWatchDirectoriesChangedEvent,
                                    nlohmann::json::object()));
  ASSERT_TRUE(wait_until([&] { return watching_off(); }, 20s));
  fs::copy_file(clip_, watched_ / "off.mp4");
  // Switched on again: the next file is processed, and the one saved while off never was.
  ASSERT_TRUE(harness_->store_setting(features::usersettings::kEnableWatchDirectoriesKey, "true"));
  ASSERT_TRUE(harness_->app()->emit(features::usersettings::kWatchDirectoriesChangedEvent,
                                    nlohmann::json::object()));
  ASSERT_TRUE(wait_until([&] { return watching(); }, 20s));
  const fs::path on = watched_ / "on.mp4";
  fs::copy_file(clip_, on);
  wait_processed(on);
  EXPECT_TRUE(hand_over_->items_of(watched_ / "off.mp4").empty());
}

// One writer that keeps the file open and stops twice in the middle, as a slow disk or a network
// mount does: the clip is handed over once, whole, after the writer closes it.
TEST_F(E2eWatchDirectories, AClipWhoseWriterPausesIsTakenOnceWhole) {
  const auto whole = fs::file_size(clip_);
  for (const auto pause : {1s, 3s}) {
    const fs::path target = watched_ / fmt::format("paused-{}s.mp4", pause.count());
    {
      std::ifstream in(clip_, std::ios::binary);
      std::vector<char> bytes(whole);
      in.read(bytes.data(), static_cast<std::streamsize>(whole));
      std::ofstream out(target, std::ios::binary);
      for (std::size_t third = 0; third < 3; ++third) {
        const std::size_t from = whole * third / 3, to = whole * (third + 1) / 3;
        out.write(bytes.data() + from, static_cast<std::streamsize>(to - from));
        out.flush();
        if (third < 2) std::this_thread::sleep_for(pause);
      }
    }
    const auto output = wait_processed(target);
    const auto items = hand_over_->items_of(target);
    ASSERT_EQ(items.size(), 1u) << pause.count();
    EXPECT_EQ(items[0].size, whole) << pause.count();
    EXPECT_TRUE(fs::exists(output)) << pause.count();
  }
  EXPECT_THAT(reports_.keys(), ::testing::IsEmpty());
}

// A link loop arriving beside a clip: the clip is taken within a second of its copy, the loop is
// reported once however long it stays, and after it is gone a new clip is taken as well.
TEST_F(E2eWatchDirectories, ALinkLoopIsReportedOnceAndHoldsNoOtherFileBack) {
  // Installed after the harness, which installs its own.
  features::analytics::ScopedRecordingReports reports;
  fs::create_symlink(watched_ / "b.mp4", watched_ / "a.mp4");
  fs::create_symlink(watched_ / "a.mp4", watched_ / "b.mp4");
  const fs::path normal = watched_ / "normal.mp4";
  fs::copy_file(clip_, normal);
  const auto copied = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return !hand_over_->items_of(normal).empty(); }, 10s)) << describe();
  EXPECT_LT(hand_over_->items_of(normal)[0].at - copied, 1s);
  wait_processed(normal);
  // One report for each link the pass found in the loop (the first may have been looked at while
  // it still dangled), and no more however many turns pass.
  ASSERT_TRUE(wait_until([&] { return !reports.keys().empty(); }, 5s));
  std::this_thread::sleep_for(1s);
  const auto reported = reports.keys();
  EXPECT_THAT(reported.size(), ::testing::AllOf(::testing::Ge(1u), ::testing::Le(2u)));
  for (const auto& key : reported)
    EXPECT_EQ(key, watch::kSettlePendingPathsErrorKey);
  fs::remove(watched_ / "a.mp4");
  fs::remove(watched_ / "b.mp4");
  const fs::path after = watched_ / "after.mp4";
  fs::copy_file(clip_, after);
  wait_processed(after);
  EXPECT_EQ(reports.keys(), reported);
}

// The watched folder removed, or moved away, and made again: watched again at once, and a clip
// copied in then is processed.
TEST_F(E2eWatchDirectories, AWatchedFolderRemovedOrMovedAwayAndMadeAgainIsWatchedAgain) {
  // Installed after the harness, which installs its own.
  features::analytics::ScopedRecordingReports reports;
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"removed", [&] { fs::remove_all(watched_); }},
      {"moved away", [&] { fs::rename(watched_, dir_.path() / "moved-away"); }},
  };
  int n = 0;
  for (const auto& [name, lose] : cases) {
    fs::copy_file(clip_, watched_ / fmt::format("before-{}.mp4", n));
    wait_processed(watched_ / fmt::format("before-{}.mp4", n));
    const auto reported = reports.keys().size();
    lose();
    fs::create_directory(watched_);
    // Reported, and taken in again as a new folder, by a scan, before the clip comes.
    ASSERT_TRUE(wait_until([&] { return reports.keys().size() > reported; }, 10s)) << name;
    ASSERT_TRUE(wait_until(
        [&] {
          std::lock_guard lock(handler_->runtime_state->mutex);
          return handler_->runtime_state->state.known_directories.contains(watched_.string());
        },
        10s))
        << name << ": " << describe();
    ASSERT_TRUE(wait_until([&] { return settled(); }, 10s)) << name;
    const fs::path again = watched_ / fmt::format("again-{}.mp4", n++);
    fs::copy_file(clip_, again);

    EXPECT_TRUE(fs::exists(wait_processed(again))) << name;
  }
  EXPECT_EQ(reports.keys(),
            (std::vector<std::string>{watch::kFolderGoneKey, watch::kFolderGoneKey}));
}

// A name that is not UTF-8 cannot travel on through the program: it is reported once, clearly,
// with its bytes replaced, and nothing else is held up.
TEST_F(E2eWatchDirectories, AFileWhoseNameIsNotUtf8IsReportedNotDroppedInSilence) {
  // Installed after the harness, which installs its own.
  features::analytics::ScopedRecordingReports reports;
  const fs::path bad = watched_ / "bad\377\376.mp4";
  fs::copy_file(clip_, bad);
  const fs::path good = watched_ / "good.mp4";
  fs::copy_file(clip_, good);
  wait_processed(good);
  ASSERT_TRUE(wait_until([&] { return !reports.keys().empty(); }, 5s));
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(reports.keys(), std::vector<std::string>{watch::kSettlePendingPathsErrorKey});
  EXPECT_THAT(reports.reports().front().causes.front(),
              ::testing::HasSubstr(std::string(watch::kNotUtf8Key) +
                                   " path=" + (watched_ / "bad\uFFFD\uFFFD.mp4").string()));
  EXPECT_TRUE(hand_over_->items_of(bad).empty());
}

// A clip handed over while another job runs queues behind it; written to again before its turn,
// it is looked at again and handed over once more at its new size, and its job then reads that.
TEST_F(E2eWatchDirectories, AFileWrittenAgainBeforeItsJobStartsIsHandedOverAgain) {
  const auto media_files = harness_->media_files();
  const std::string busy = "file_0000000000";
  mf::media_files_handler_insert_file(
      *media_files, mf::MediaFile{.id = busy,
                                  .input_path = clip_.string(),
                                  .media_type = features::common::MediaType::video,
                                  .source = features::common::source::AppMenu{}});
  engine::engine_jobs_insert(media_files->engine_state, busy,
                             engine::JobRunning{busy, clip_.string(), engine::JobProgress{},
                                                engine::JobStage{"encode", 0, 1, "ffmpeg"}});
  const fs::path target = watched_ / "again.mp4";
  const auto whole = fs::file_size(clip_);
  std::vector<char> bytes(whole);
  std::ifstream(clip_, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(whole));
  std::ofstream(target, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(whole / 2));
  ASSERT_TRUE(wait_until([&] { return hand_over_->items_of(target).size() == 1; }, 10s));
  const auto first = hand_over_->items_of(target)[0];
  EXPECT_EQ(first.size, whole / 2);
  ASSERT_TRUE(engine::engine_jobs_is_queued(media_files->engine_state, first.id));
  std::ofstream(target, std::ios::binary | std::ios::app)
      .write(bytes.data() + whole / 2, static_cast<std::streamsize>(whole - whole / 2));
  ASSERT_TRUE(wait_until([&] { return hand_over_->items_of(target).size() == 2; }, 10s))
      << describe();
  EXPECT_EQ(hand_over_->items_of(target)[1].size, whole);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(handler_->runtime_state->mutex);
    const auto& handed = handler_->runtime_state->state.handed_over;
    const auto it = handed.find(target.string());
    return it != handed.end() && it->second.job_seen;
  }));
  // Both jobs gone, the runtime no longer follows the file and lets the harness go.
  media_files->engine_state.jobs->with([&](auto& jobs) {
    jobs.erase(busy);
    jobs.erase(first.id);
  });
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard lock(handler_->runtime_state->mutex);
    return !handler_->runtime_state->state.following;
  }));
}

}  // namespace
}  // namespace tw::testing::e2e
