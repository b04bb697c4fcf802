// The media preview over the headless shell and the real media-file handler: which command opens,
// reloads or only brings forward the window, what is refused and reported, and what the clean-up
// after a close stops and removes.
#include "features/filepreview/window_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/ext/engine/debug_event.h"
#include "features/ffmpegremote/executor.h"
#include "features/fsproxy/runtime_state.h"
#include "features/mf/cancel/cancel.h"
#include "features/mf/handler_test_support.h"
#include "zodovud/config/config.h"

namespace tw::features::filepreview {
namespace {

namespace shell = platform::shell;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using mf::testing::file;

class PreviewFixture {
 public:
  explicit PreviewFixture(std::optional<std::string> preview_label = std::nullopt)
      : binding_(std::make_shared<commands::AppBinding>()),
        f_({}, commands::make_command_dispatcher(commands::build_command_registry(), binding_)) {
    app = f_.f_.app;
    binding_->bind(app);
    config_ = *zodovud::config::read_app_config();
    if (preview_label) {
      std::visit([&](auto& w) { w.label = *preview_label; },
                 static_cast<std::variant<zodovud::config::WindowConfigDefault,
                                          zodovud::config::WindowConfigPopover>&>(
                     config_.app_windows.media_preview));
    }
    app->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(config_));
    app->manage(f_.handler_);
    f_.insert(file("file_A", "/in/a.mp4"));
    f_.insert(file("file_B", "/in/b.mp4"));
  }

  Result<Json> show(const std::string& id, bool trim) {
    auto reply =
        app->invoke("main", "feature_filepreview_show_window", {{"fileId", id}, {"trim", trim}});
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto r = reply.get();
    drain();
    return r;
  }
  void drain() { f_.f_.running->drain(); }
  std::optional<shell::WindowSnapshot> preview() {
    auto w = app->get_window("media_preview");
    if (!w || w->is_destroyed()) return std::nullopt;
    return w->snapshot();
  }
  void open_at(const std::string& address) {
    ASSERT_TRUE(app->create_window({.label = "media_preview", .url = address, .focused = false}));
  }

  analytics::ScopedRecordingReports& reports() { return f_.f_.reports; }
  std::vector<std::vector<std::string>> preview_reports() {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : reports().reports())
      if (r.key == kShowMediaPreviewKey) out.push_back(r.causes);
    return out;
  }

  std::shared_ptr<commands::AppBinding> binding_;
  mf::testing::HandlerFixture f_;
  zodovud::config::TarnwhistleConfig config_;
  std::shared_ptr<shell::App> app;
};

constexpr char kPage[] = "/media-preview";

TEST(FilePreviewTest, AWindowIsReloadedOnlyForAnotherFileTrimModeOrANativePreview) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // an open window's address; none: opened by a first call
    std::string id;
    bool trim;
    std::string address;
    bool reloaded;
  };
  const std::string a = std::string(kPage) + "?file_id=file_A&trim=false";
  const Case cases[] = {
      {"A, then A", std::nullopt, "file_A", false, a, false},
      {"A, then A in trim mode", std::nullopt, "file_A", true,
       std::string(kPage) + "?file_id=file_A&trim=true", true},
      {"A in trim mode, then A", std::string(kPage) + "?file_id=file_A&trim=true", "file_A", false,
       std::string(kPage) + "?file_id=file_A&trim=true", false},
      {"A, then B", std::nullopt, "file_B", false,
       std::string(kPage) + "?file_id=file_B&trim=false", true},
      {"a native preview of A, then A", a + "&native_preview=true", "file_A", false, a, true},
      {"the first file_id counts", std::string(kPage) + "?file_id=file_A&file_id=file_B&trim=false",
       "file_A", false, std::string(kPage) + "?file_id=file_A&file_id=file_B&trim=false", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewFixture p;
    if (c.before) {
      p.open_at(*c.before);
    } else {
      ASSERT_TRUE(p.show("file_A", false));
      const auto opened = p.preview();
      ASSERT_TRUE(opened);
      EXPECT_EQ(opened->url, a);
      EXPECT_TRUE(opened->visible);
    }
    const auto before = p.preview()->url;
    const auto r = p.show(c.id, c.trim);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, Json());
    const auto after = p.preview();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->url, c.address);
    EXPECT_EQ(after->url != before, c.reloaded);
    EXPECT_TRUE(after->visible);
    EXPECT_TRUE(after->focused);
    EXPECT_TRUE(p.reports().keys().empty());
  }
}

TEST(FilePreviewTest, AudioFilesUnknownIdsAndFailedWindowsOpenNothing) {
  {
    PreviewFixture p;
    p.f_.insert(file("file_song", "/in/song.mp3"));
    p.f_.insert(file("file_track", "/in/TRACK.FLAC"));
    for (const char* id : {"file_song", "file_track"}) {
      const auto r = p.show(id, false);
      ASSERT_TRUE(r) << r.error().full_text();
      EXPECT_EQ(*r, Json());
    }
    EXPECT_FALSE(p.preview());

    const auto unknown = p.show("file_nope", true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(),
              commands::command_error_text(Error(kFileNotFound).context(kShowMediaPreviewKey)));
    EXPECT_FALSE(p.preview());
    // Removing the file without a trace database is reported too; only the preview's count here.
    EXPECT_EQ(p.preview_reports(),
              (std::vector<std::vector<std::string>>{{kShowMediaPreviewKey, kFileNotFound}}));
  }
  {
    // The file goes while the main thread is busy with something else: the task that dispatches
    // the command holds the main thread until the file is gone, so whatever the command posts to
    // the main thread runs after that. (Held before the invoke, the main thread could not
    // dispatch the command; a hold posted from the main thread would queue behind the command's
    // own post.)
    PreviewFixture p;
    std::promise<void> gate;
    auto open = gate.get_future().share();
    std::promise<std::optional<Result<Json>>> replied;
    p.app->run_on_main_thread([&p, &replied, open] {
      // On the main thread the invoke is dispatched at once; the command answers from the
      // run time's threads.
      auto reply = p.app->invoke("main", "feature_filepreview_show_window",
                                 {{"fileId", "file_A"}, {"trim", false}});
      if (reply.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        replied.set_value(reply.get());
      } else {
        replied.set_value(std::nullopt);
      }
      open.wait();
    });
    const auto reply = replied.get_future().get();
    ASSERT_TRUE(reply) << "no answer";
    EXPECT_TRUE(*reply);
    ASSERT_TRUE(p.f_.run(mf::media_files_handler_clear_idle_jobs(
        *p.f_.handler_, ext::engine::cancel_job_reason_new("test"))));
    gate.set_value();
    p.drain();
    EXPECT_FALSE(p.preview());
    // Removing the file without a trace database is reported too; only the preview's count here.
    EXPECT_EQ(p.preview_reports(),
              (std::vector<std::vector<std::string>>{{kShowMediaPreviewKey, kFileNotFound}}));
  }
  {
    // A window the shell refuses to build.
    PreviewFixture p("media preview");
    EXPECT_TRUE(p.show("file_A", false));
    EXPECT_EQ(p.app->windows().size(), 2u);  // main and settings only
    // The title of a window with an unknown label is reported too; only the preview's count here.
    const auto reported = p.preview_reports();
    ASSERT_EQ(reported.size(), 1u);
    const auto& causes = reported[0];
    ASSERT_GE(causes.size(), 2u);
    EXPECT_EQ(causes[0], kShowMediaPreviewKey);
    EXPECT_EQ(causes[1], kCreateWindowError);
  }
}

// The front end's ffmpeg executor with Debian's ffmpeg, and the exits it announces.
class CleanupFixture : public PreviewFixture {
 public:
  CleanupFixture() {
    executor_ = std::make_shared<ffmpegremote::Executor>(
        app,
        service::ffmpeg::Ffmpeg(std::make_shared<mf::testing::NoAcceleration>(),
                                std::make_shared<mf::testing::DebianFfmpeg>()),
        f_.f_.rt.executor());
    app->manage(executor_);
    app->listen(std::string(ffmpegremote::kOutputEventName), [this](const Json& payload) {
      if (payload.value("type", "") != "exit") return;
      std::lock_guard lock(mutex_);
      exits_.push_back(payload);
      changed_.notify_all();
    });
  }
  ~CleanupFixture() {
    f_.f_.run(executor_->kill_current_task());
    wait_exits(started_);
  }
  // A task that runs until it is killed.
  void start(const std::string& id) {
    executor_->start(id, {"-f", "lavfi", "-i", "sine=frequency=440", "-f", "null", "-"});
    ++started_;
    ASSERT_TRUE(tw::testing::wait_until([&] { return executor_->current_task_id() == id; }));
  }
  bool wait_exits(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return exits_.size() >= n; });
  }
  std::vector<Json> exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }
  fs::path cache(const char* name) { return f_.cache_dir() / name; }
  void fill(const char* name) {
    fs::create_directories(cache(name));
    std::ofstream(cache(name) / "frame-1.jpg") << "jpg";
  }
  void clean_up() { f_.f_.run(file_preview_cleanup_on_close(app)); }

  std::shared_ptr<ffmpegremote::Executor> executor_;
  std::size_t started_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> exits_;
};

TEST(FilePreviewCleanupTest, TheTrimmersTasksAreKilledAndItsFramesRemoved) {
  for (const char* task : {"thumbnails-video", "thumbnails-gif"}) {
    SCOPED_TRACE(task);
    CleanupFixture c;
    c.fill(fsproxy::kVideoTrimmerFramesDirectory);
    c.fill(fsproxy::kGifPlayerFramesDirectory);
    c.start(task);
    c.clean_up();
    ASSERT_TRUE(c.wait_exits(1));
    EXPECT_EQ(c.exits()[0]["killed"], true);
    EXPECT_FALSE(fs::exists(c.cache(fsproxy::kVideoTrimmerFramesDirectory)));
    EXPECT_TRUE(fs::exists(c.cache(fsproxy::kGifPlayerFramesDirectory) / "frame-1.jpg"));
    EXPECT_TRUE(c.reports().keys().empty());
  }
}

TEST(FilePreviewCleanupTest, OtherTasksRunOnAndAMissingFolderIsReported) {
  CleanupFixture c;
  c.start("waveform-1");
  c.clean_up();
  EXPECT_EQ(c.executor_->current_task_id(), "waveform-1");
  EXPECT_TRUE(c.exits().empty());
  ASSERT_EQ(c.reports().keys(), std::vector<std::string>{kCloseCleanupFsErrorKey});
  EXPECT_EQ(c.reports().reports()[0].causes.at(0),
            "fs-remove-dir-error path=" + c.cache(fsproxy::kVideoTrimmerFramesDirectory).string());
}

}  // namespace
}  // namespace tw::features::filepreview
