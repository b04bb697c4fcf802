/*
 * Drives the preview provider through its public calls, with fakes for the settings, the ffmpeg
 * lookup and the file records, and with a shell script or the installed ffmpeg as the tool.
 * Requests only queue work on the fixture's io_context: nothing moves until the context is run,
 * and a run returns once the preview work on it has ended. The outcome is then read from the
 * recorded paths, the posted notices, the script's argument log and the preview directory. Tests
 * that act while a preview is under way run the context on a second thread, wait for the pid the
 * script writes, act, and join that thread before reading the results.
 */
#include "features/mediathumbs/provider.h"

#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"
#include "service/osexec/run_to_completion.h"
#include "support/file_tree.h"
#include "support/test_paths.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tw::features::mediathumbs {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace shell = platform::shell;
using common::MediaType;
using ::testing::ElementsAre;

// Acceleration is off unless a test sets `value`, which puts `-hwaccel auto` before the input on
// both command lines.
struct FakeSettings : usersettings::UserSettingsReader {
  std::atomic<bool> value = false;
  asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled() override {
    co_return value.load();
  }
};

struct FakeProvider : deps::ExecutablePathLookup {
  // Unset, the lookup succeeds without a path and the preview fails with
  // "ffmpeg-executable-not-found". A path to a missing file passes the lookup and fails only when
  // the run starts.
  std::optional<std::string> answer;
  // Lets a test show that a preview was made without asking for ffmpeg at all.
  std::atomic<int> calls = 0;
  asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
      std::string_view) override {
    ++calls;
    co_return answer;
  }
};

// The handler's records: file id to thumbnailPath.
struct FakeRecords : MediaFileThumbnailRecords {
  std::mutex mutex;
  // No entry means an untracked file, an entry holding nullopt a tracked file without a preview.
  // The transparent comparator lets `find` take a string_view without building a string.
  std::map<std::string, std::optional<std::string>, std::less<>> files;
  bool replace_thumbnail_path(std::string_view id, std::string path) override {
    std::lock_guard lock(mutex);
    auto it = files.find(id);
    // Inserting here instead would bring a removed file back; the false answer is also what keeps
    // the update notice from being posted.
    if (it == files.end()) return false;
    it->second = std::move(path);
    return true;
  }
  void add(const std::string& id) {
    std::lock_guard lock(mutex);
    // Inserts an empty entry only for a new id, so a repeated request under one id keeps a path
    // already recorded.
    files[id];
  }
  std::optional<std::string> thumbnail(const std::string& id) {
    std::lock_guard lock(mutex);
    // Throws for an id that was never added, so an untracked file cannot pass for one whose path
    // is still empty.
    return files.at(id);
  }
};

using tw::testing::read_file_bytes;

// Hands a coroutine's result to a caller that is not a coroutine. `out` is held by reference and
// must outlive the task; it stays empty when the task throws.
template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

// Runs `task` and everything it started on `io` until all of it has ended.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  runtime::spawn_reported(io.get_executor(), store_result(std::move(task), result),
                          "mediathumbs-test-task");
  // A context that has run out of work stays stopped, and `run` would return at once. The
  // fixture's context is passed here several times in one test, so each call needs the restart.
  io.restart();
  io.run();
  // Reached when the task never got to its `emplace`, for example because it threw. The exception
  // fails the test here instead of letting an empty optional be read.
  if (!result) throw std::runtime_error("mediathumbs-test-task ended without a result");
  return std::move(*result);
}

using tw::testing::wait_until;

// Previews run on an io_context of the test's own: `io_.run()` returns once every preview task,
// with its ffmpeg process, has ended.
class MediaThumbsTest : public ::testing::Test {
 protected:
  MediaThumbsTest() {
    std::random_device rd;
    // The random name keeps test processes running side by side out of each other's directories.
    dir_ = fs::temp_directory_path() / ("tw-thumbs-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "in");
    source_dir_ = tw::testing::source_root();
    // With the source tree as resource directory, "resources/images/thumbnail-audio.png" resolves
    // to the real picture in the tree.
    roots_ = {.identifier = "com.tarnwhistle.test",
              .data_home = dir_ / "data",
              .resource_dir = source_dir_};
    // The lookup's answer may be set after the provider is built, because the fake is shared and
    // reads `answer` at each call.
    make_app();
    provider_->answer = "/usr/bin/ffmpeg";
  }
  ~MediaThumbsTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Replaces app and provider, while records, notices and fakes carry over. Call it again after
  // changing `roots_`, since the path resolver takes the roots when it is built.
  void make_app(ProviderOptions options = {}) {
    // Overrides any executor in `options`: `run_all` can wait only for previews that run on `io_`.
    options.executor = io_.get_executor();
    shell::Builder b;
    b.options({.path_resolver = std::make_shared<shell::PathResolver>(roots_)});
    app_ = *b.build(shell::testing::test_context());
    thumbs_.emplace(
        app_, service::ffmpeg::Ffmpeg(settings_, provider_),
        [this](std::uint8_t kind) {
          // The notice can come from the thread that runs the context, which in some tests is not
          // the test's own.
          std::lock_guard lock(mutex_);
          notices_.push_back(kind);
        },
        rt_, options);
  }
  fs::path previews() const { return dir_ / "data" / "com.tarnwhistle.test" / "previews-media"; }
  std::vector<std::uint8_t> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  // The record is added first because a finished preview is recorded and announced only for a
  // tracked id.
  void request(const std::string& id, const fs::path& input, MediaType type) {
    records_->add(id);
    thumbs_->mediathumbs_request_preview(id, input.string(), type, records_);
  }
  Result<void> init() {
    // Runs on the runtime's workers, not on `io_`, so it neither needs `run_all` nor moves queued
    // previews along.
    return runtime::block_on(rt_.executor(), mediathumbs_provider_init(*thumbs_));
  }
  void run_all() {
    // With nothing to do, `run` returns at once; the tests of held and removed requests rely on
    // that.
    io_.restart();
    io_.run();
  }
  // Makes a media file with ffmpeg's lavfi sources.
  fs::path make_media(const std::string& name, const std::string& source,
                      std::vector<std::string> extra = {}) {
    const fs::path out = dir_ / "in" / name;
    std::vector<std::string> args{"-y", "-hide_banner", "-nostdin", "-f", "lavfi", "-i", source};
    // The extras land between input and output, where ffmpeg applies them to the output:
    // "-frames:v 1" makes the PNG a single picture.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(out.string());
    // A context of its own, so that making the input does not start previews already queued on
    // `io_`.
    asio::io_context io;
    auto made = run_on(io, service::osexec::executor_execute_command("/usr/bin/ffmpeg", args));
    (void)made;
    return out;
  }
  // A stand-in ffmpeg: appends its arguments to args.log, then runs `body`.
  void fake_ffmpeg(const std::string& body) {
    const fs::path script = dir_ / "ffmpeg";
    // `printf` repeats its format for each argument, so `-i a` is logged as `-i|a|`, one line per
    // run. The log is written before `body`, so a run that fails or is killed leaves its line too.
    // The temporary stream closes at the end of the statement, before the script can be started.
    std::ofstream(script) << "#!/bin/sh\n{ printf '%s|' \"$@\"; echo; } >> '"
                          << (dir_ / "args.log").string() << "'\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    provider_->answer = script.string();
  }
  // One line per started run, so the size doubles as a run count. The hold test calls this before
  // any run has created the log and expects no lines.
  std::vector<std::string> logged_args() {
    std::vector<std::string> lines;
    std::istringstream in(read_file_bytes(dir_ / "args.log"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  std::string video_args_line(const std::string& input, const std::string& id, bool hw) const {
    // ffmpeg applies options to the next file named, so the acceleration pair has to stand before
    // `-i`.
    return std::string("-y|-hide_banner|-nostdin|") + (hw ? "-hwaccel|auto|" : "") + "-i|" + input +
           "|-vf|thumbnail|-frames:v|1|" + (previews() / (id + ".jpg")).string() + "|";
  }

  fs::path dir_;
  fs::path source_dir_;
  shell::PathResolverRoots roots_;
  // The runtime and the context are declared before the provider, and so destroyed after it: the
  // provider keeps a plain pointer to the one and an executor of the other.
  runtime::Runtime rt_{{.worker_threads = 2, .blocking_threads = 2}};
  asio::io_context io_;
  // The provider holds the app only weakly, so this pointer is what keeps the path resolver
  // reachable.
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeRecords> records_ = std::make_shared<FakeRecords>();
  // Optional so that a test can drop the last handle outside the preview tasks with `reset`.
  std::optional<Provider> thumbs_;
  std::mutex mutex_;
  std::vector<std::uint8_t> notices_;
};

bool ffmpeg_installed() {
  return fs::exists("/usr/bin/ffmpeg") && fs::exists("/usr/bin/ffprobe");
}

// Gives for example "mjpeg,64,48\n": ffprobe prints the fields in its own order, codec first, not
// in the order asked for. On failure the error text is returned, so the failed comparison shows
// the cause.
std::string probe_size(const fs::path& file) {
  asio::io_context io;
  auto out = run_on(
      io, service::osexec::executor_execute_command(
              "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=width,height,codec_name",
                                   "-of", "csv=p=0", file.string()}));
  return out ? out->stdout : out.error().full_text();
}

TEST_F(MediaThumbsTest, InitCreatesThePreviewDirectoryAndKeepsEarlierPreviews) {
  auto r = init();
  ASSERT_TRUE(r) << r.error().full_text();
  ASSERT_TRUE(fs::is_directory(previews()));
  // The second init has to accept an existing directory and leave its content alone.
  std::ofstream(previews() / "old.jpg") << "x";
  r = init();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_TRUE(fs::exists(previews() / "old.jpg"));
}

TEST_F(MediaThumbsTest, InitFailsWhenTheDirectoryCannotBeResolvedOrMade) {
  // Without a data home the path cannot be resolved. The chain is listed from the outermost
  // context down to the resolver's own error.
  roots_.data_home.reset();
  make_app();
  auto r = init();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().chain(),
              ElementsAre("mediathumbs-provider-init", "resolve-path-error path=\"previews-media\"",
                          ::testing::StartsWith("unknown path")));

  roots_.data_home = dir_ / "data";
  make_app();
  // Now the path resolves, but the identifier's folder is a regular file, so creating the
  // directory below it fails: init's other error.
  std::ofstream(dir_ / "data" / "com.tarnwhistle.test") << "a file where the folder belongs";
  r = init();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "fs-create-dir-error");
}

TEST_F(MediaThumbsTest, AGifGetsAJpegFrameAndAPngAWebpWithin640x480) {
  if (!ffmpeg_installed()) GTEST_SKIP() << "ffmpeg not installed";
  // The real ffmpeg writes its output here and does not create missing directories; tests with the
  // script can skip init.
  ASSERT_TRUE(init());
  const auto gif = make_media("anim.gif", "testsrc=s=64x48:r=10:d=0.5");
  const auto png = make_media("big.png", "testsrc=s=1280x1024:d=1", {"-frames:v", "1"});
  request("gif-1", gif, MediaType::gif);
  request("png-1", png, MediaType::image);
  run_all();

  EXPECT_EQ(records_->thumbnail("gif-1"), (previews() / "gif-1.jpg").string());
  EXPECT_EQ(records_->thumbnail("png-1"), (previews() / "png-1.webp").string());
  EXPECT_EQ(read_file_bytes(previews() / "gif-1.jpg").substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(probe_size(previews() / "gif-1.jpg"), "mjpeg,64,48\n");
  const std::string webp = read_file_bytes(previews() / "png-1.webp");
  ASSERT_GE(webp.size(), 12u);
  EXPECT_EQ(webp.substr(0, 4), "RIFF");
  // A RIFF file starts with its tag and a four-byte size, so the form type stands at offset 8.
  EXPECT_EQ(webp.substr(8, 4), "WEBP");
  // The smaller of 640/1280 = 0.5 and 480/1024 = 0.46875 wins, and 1280 * 0.46875 = 600.
  EXPECT_EQ(probe_size(previews() / "png-1.webp"), "webp,600,480\n");  // 1280x1024 fitted
  EXPECT_THAT(notices(), ElementsAre(kUpdateNotice, kUpdateNotice));
}

TEST_F(MediaThumbsTest, AudioNamesAndPdfsAreRecordedWithoutFfmpeg) {
  // The name decides here: the request says video, and the extension is in capitals, yet the audio
  // picture is recorded. Neither input file exists, so neither preview can depend on reading it.
  request("song", dir_ / "in" / "song.MP3", MediaType::video);
  request("doc", dir_ / "in" / "paper.pdf", MediaType::pdf);
  run_all();
  const fs::path picture = source_dir_ / "resources" / "images" / "thumbnail-audio.png";
  EXPECT_EQ(records_->thumbnail("song"), picture.string());
  EXPECT_EQ(read_file_bytes(picture).substr(1, 3), "PNG");
  EXPECT_EQ(records_->thumbnail("doc"), "sips-error");
  EXPECT_EQ(provider_->calls, 0);
  // Init was not called, so a directory here would mean that one of these previews had made it.
  EXPECT_FALSE(fs::exists(previews()));
  EXPECT_THAT(notices(), ElementsAre(kUpdateNotice, kUpdateNotice));
}

TEST_F(MediaThumbsTest, HardwareAccelerationPrefixesBothCommandLines) {
  settings_->value = true;
  fake_ffmpeg("exit 0");
  request("v", dir_ / "in" / "clip.mp4", MediaType::video);
  // Finishing the video first fixes the order of the log lines; queued together, the two runs
  // could overlap.
  run_all();
  request("i", dir_ / "in" / "pic.jpg", MediaType::image);
  run_all();
  EXPECT_THAT(logged_args(),
              ElementsAre(video_args_line((dir_ / "in" / "clip.mp4").string(), "v", true),
                          "-y|-hide_banner|-nostdin|-hwaccel|auto|-i|" +
                              (dir_ / "in" / "pic.jpg").string() +
                              "|-vf|scale=w=640:h=480:force_original_aspect_ratio=decrease|-c:v|"
                              "libwebp|-pix_fmt|yuva420p|-compression_level|0|-quality|13|-update|"
                              "true|" +
                              (previews() / "i.webp").string() + "|"));
}

TEST_F(MediaThumbsTest, AFailedRunLeavesThePathEmptyAndPostsNothing) {
  fake_ffmpeg("echo 'Invalid data found when processing input' >&2; exit 1");
  request("v", dir_ / "in" / "broken.mp4", MediaType::video);
  request("i", dir_ / "in" / "broken.png", MediaType::image);
  run_all();
  EXPECT_EQ(records_->thumbnail("v"), std::nullopt);
  EXPECT_EQ(records_->thumbnail("i"), std::nullopt);
  EXPECT_THAT(notices(), ::testing::IsEmpty());

  // The error the task drops names the whole output.
  auto [keep, rx] = make_channel<FileRemoved>(1);
  // `keep` holds the sender to the end of the test. If it were released, the channel would close,
  // the watch would report the file as removed, and the calls below would not reach their errors.
  FileRemovalWatch open(std::move(rx));
  PreviewRequest req{"v", (dir_ / "in" / "broken.mp4").string(), MediaType::video};
  // Called directly, because the preview task drops the error that is checked here.
  auto r = run_on(io_, create_video_preview(*thumbs_, req, *records_, open));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(),
            "ffmpeg-create-video-preview-failed SimpleCommandOutput { code: 1, stdout: \"\", "
            "stderr: \"Invalid data found when processing input\\n\", success: false }");
  req.media_type = MediaType::image;
  r = run_on(io_, create_image_preview(*thumbs_, req, *records_, open));
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().full_text(), ::testing::StartsWith("ffmpeg-create-image-preview-failed "
                                                           "SimpleCommandOutput { code: 1"));

  provider_->answer.reset();
  thumbs_.reset();
  make_app();
  r = run_on(io_, create_video_preview(*thumbs_, req, *records_, open));
  // The lookup's error comes back without the "ffmpeg-create-video-preview-error" context, unlike
  // the failed start below.
  EXPECT_EQ(r.error().full_text(), "ffmpeg-executable-not-found");
  provider_->answer = (dir_ / "no-such-ffmpeg").string();
  r = run_on(io_, create_image_preview(*thumbs_, req, *records_, open));
  ASSERT_FALSE(r);
  // Here the lookup succeeds and the start fails, so the preview's own key wraps the runner's
  // error, which is next in the chain.
  EXPECT_EQ(r.error().message(), "ffmpeg-create-image-preview-error");
  EXPECT_THAT(r.error().chain()[1], ::testing::StartsWith("executor-execute-command-failed"));
  EXPECT_EQ(run_on(io_, sips_create_preview(*thumbs_, req, *records_)).error().full_text(),
            "sips-unavailable-outside-macos");
}

TEST_F(MediaThumbsTest, ASecondRequestUnderTheSameIdReplacesTheFirst) {
  fake_ffmpeg("exit 0");
  request("same", dir_ / "in" / "first.mp4", MediaType::video);
  request("same", dir_ / "in" / "second.mp4", MediaType::video);
  // The context has not run until now, so the first request was still waiting when the second
  // replaced it: one run, one notice.
  run_all();
  EXPECT_THAT(logged_args(),
              ElementsAre(video_args_line((dir_ / "in" / "second.mp4").string(), "same", false)));
  // The path is recorded on the tool's success; the script writes no picture.
  EXPECT_EQ(records_->thumbnail("same"), (previews() / "same.jpg").string());
  EXPECT_THAT(notices(), ElementsAre(kUpdateNotice));
}

TEST_F(MediaThumbsTest, AFileThatLeftTheListGetsNoRecordAndNoNotice) {
  fake_ffmpeg("exit 0");
  // Removed without the handler's hook: the record is gone when the path arrives.
  thumbs_->mediathumbs_request_preview("gone", (dir_ / "in" / "a.mp4").string(), MediaType::video,
                                       records_);
  run_all();
  // ffmpeg did run, but the records refused the path, and without a record there is no notice.
  EXPECT_EQ(logged_args().size(), 1u);
  EXPECT_THAT(notices(), ::testing::IsEmpty());

  // Removed through the hook before its task ran: nothing runs at all.
  request("early", dir_ / "in" / "b.mp4", MediaType::video);
  thumbs_->mediathumbs_file_removed("early");
  run_all();
  // Still the one line of the first half: the removed request never reached ffmpeg.
  EXPECT_EQ(logged_args().size(), 1u);
  EXPECT_THAT(notices(), ::testing::IsEmpty());
}

pid_t read_pid(const fs::path& file) {
  // Gives 0 for empty content, so callers wait for a value above 0 before they use the pid.
  return static_cast<pid_t>(std::atoi(read_file_bytes(file).c_str()));
}
bool process_gone(pid_t pid) {
  // A killed child is reaped in the background; until then it lingers as a zombie.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The line reads "pid (name) state ...", so the state follows the closing parenthesis. No line
  // at all means that the process has been reaped and its entry is gone.
  return line.empty() || line.find(") Z ") != std::string::npos;
}

TEST_F(MediaThumbsTest, RemovingTheFileKillsItsRunningPreview) {
  // `exec` lets `sleep` take over the shell's pid, so the pid in the file is that of the process
  // that has to die, with no child left behind.
  fake_ffmpeg("echo $$ > '" + (dir_ / "pid").string() + "'\nexec sleep 30");
  request("busy", dir_ / "in" / "long.mp4", MediaType::video);
  // `run_all` blocks until the preview ends, so the removal has to come from another thread.
  std::thread runner([this] { run_all(); });
  ASSERT_TRUE(wait_until([&] { return read_pid(dir_ / "pid") > 0; }));
  const pid_t pid = read_pid(dir_ / "pid");
  thumbs_->mediathumbs_file_removed("busy");
  // Returns once the killed run's task has ended, long before the 30 s of sleep; from here on the
  // results are final.
  runner.join();
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
  EXPECT_EQ(records_->thumbnail("busy"), std::nullopt);
  EXPECT_THAT(notices(), ::testing::IsEmpty());
}

// Previews of a large drop must not take the processors from the jobs beside them.
TEST_F(MediaThumbsTest, APreviewRunsBelowTheProgramsPriority) {
  fake_ffmpeg("echo $$ > '" + (dir_ / "pid").string() + "'\nexec sleep 30");
  request("low", dir_ / "in" / "long.mp4", MediaType::video);
  std::thread runner([this] { run_all(); });
  ASSERT_TRUE(wait_until([&] { return read_pid(dir_ / "pid") > 0; }));
  const pid_t pid = read_pid(dir_ / "pid");
  // The nice value is raised to `run_nice` but not lowered: from 0 the run gets 10, while a test
  // process already at 15 expects 15.
  const int wanted = std::max(::getpriority(PRIO_PROCESS, 0), ProviderOptions{}.run_nice);
  // Polled, because the script may write its pid before the new priority is in place.
  EXPECT_TRUE(wait_until([&] {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid)) == wanted;
  })) << ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  // Ends the sleeping run, so that the join need not wait for it to finish or time out.
  thumbs_->mediathumbs_file_removed("low");
  runner.join();
}

TEST_F(MediaThumbsTest, DroppingTheLastHandleEndsRunningAndWaitingPreviews) {
  // The tasks hold copies of the provider; without an end of their own they would wait forever
  // on the removal watches and run slots that those copies keep open.
  make_app({.max_concurrent_runs = 1});
  fake_ffmpeg("echo $$ > '" + (dir_ / "pid").string() + "'\nexec sleep 30");
  request("running", dir_ / "in" / "a.mp4", MediaType::video);
  request("waiting", dir_ / "in" / "b.mp4", MediaType::video);
  std::thread runner([this] { run_all(); });
  ASSERT_TRUE(wait_until([&] { return read_pid(dir_ / "pid") > 0; }));
  const pid_t pid = read_pid(dir_ / "pid");
  // This was the only handle outside the tasks; its end closes the shared state and releases the
  // removal watches.
  thumbs_.reset();
  runner.join();
  EXPECT_TRUE(wait_until([&] { return process_gone(pid); }));
  // With a single slot, the second request was still waiting, and it must end without starting
  // ffmpeg.
  EXPECT_EQ(logged_args().size(), 1u);
  EXPECT_EQ(records_->thumbnail("running"), std::nullopt);
  EXPECT_EQ(records_->thumbnail("waiting"), std::nullopt);
  EXPECT_THAT(notices(), ::testing::IsEmpty());
}

TEST_F(MediaThumbsTest, ARunPastItsLimitIsKilledAndQueuedRunsNeverTimeOut) {
  // 300 ms against a sleep of 30 s: only the deadline can end this run in time.
  make_app({.max_concurrent_runs = 1, .run_timeout = std::chrono::milliseconds(300)});
  fake_ffmpeg("echo $$ > '" + (dir_ / "pid").string() + "'\nexec sleep 30");
  request("slow", dir_ / "in" / "slow.mp4", MediaType::video);
  run_all();
  EXPECT_TRUE(wait_until([&] { return process_gone(read_pid(dir_ / "pid")); }));
  EXPECT_EQ(records_->thumbnail("slow"), std::nullopt);
  EXPECT_THAT(notices(), ::testing::IsEmpty());

  // One run at a time: the third run waits for two runs of 1.4 s each, longer than its 2.5 s
  // limit, and still completes, since its limit counts from its own start.
  make_app({.max_concurrent_runs = 1, .run_timeout = std::chrono::milliseconds(2500)});
  const std::string count = (dir_ / "count").string();
  // `cat` fails on the first run, so n = 0 + 1 = 1; the third reads 2 and gets n = 3, the short
  // sleep. Reading and then writing the count works because the limit of 1 keeps runs from
  // overlapping. The third run waits about 2.8 s in all, past the 2.5 s limit.
  fake_ffmpeg("n=$(( $(cat '" + count + "' 2>/dev/null || echo 0) + 1 )); echo $n > '" + count +
              "'\nif [ $n -lt 3 ]; then sleep 1.4; else sleep 0.1; fi");
  for (const char* id : {"q1", "q2", "q3"})
    request(id, dir_ / "in" / (std::string(id) + ".mp4"), MediaType::video);
  run_all();
  for (const char* id : {"q1", "q2", "q3"})
    EXPECT_EQ(records_->thumbnail(id), (previews() / (std::string(id) + ".jpg")).string()) << id;
  EXPECT_EQ(notices().size(), 3u);
}

// The most runs that overlapped, from the fake tool's "start" and "end" lines.
int most_at_once(const std::string& log) {
  int running = 0, most = 0;
  std::istringstream in(read_file_bytes(log));
  for (std::string line; std::getline(in, line);) {
    // The lines start, start, end, start give 1, 2, 1, 2, so the most is 2. Any line other than
    // "start" counts as an end.
    running += line == "start" ? 1 : -1;
    most = std::max(most, running);
  }
  return most;
}

TEST_F(MediaThumbsTest, NoMoreRunsAtOnceThanTheLimit) {
  // The fixture's provider leaves the limit at 0, which stands for one run per logical processor.
  EXPECT_EQ(thumbs_->max_concurrent_runs(), runtime::logical_processors());
  make_app({.max_concurrent_runs = 2});
  const std::string log = (dir_ / "runs.log").string();
  fake_ffmpeg("echo start >> '" + log + "'\nsleep 0.15\necho end >> '" + log + "'");
  for (int i = 0; i < 6; ++i)
    request("f" + std::to_string(i), dir_ / "in" / "x.mp4", MediaType::video);
  run_all();
  // Exactly 2, not at most 2: the second slot must be used as well.
  EXPECT_EQ(most_at_once(log), 2);
  EXPECT_EQ(notices().size(), 6u);
}

// An intake holds the starts until it has answered: nothing may run while any hold lives, and
// every request queued meanwhile must still run once the last ends, within the run limit.
TEST_F(MediaThumbsTest, HeldRequestsRunOnlyOnceTheLastHoldEndsAndWithinTheLimit) {
  make_app({.max_concurrent_runs = 2});
  const std::string log = (dir_ / "runs.log").string();
  fake_ffmpeg("echo start >> '" + log + "'\nsleep 0.1\necho end >> '" + log + "'");
  std::optional<Provider::StartHold> outer, inner;
  // Built in place, since a hold can be neither copied nor moved; the optionals let the test end
  // each hold at a chosen point.
  outer.emplace(*thumbs_);
  inner.emplace(*thumbs_);
  for (int i = 0; i < 5; ++i)
    request("f" + std::to_string(i), dir_ / "in" / "x.mp4", MediaType::video);
  // Returns at once: held requests sit in the provider's queue, and no task has been put on the
  // context.
  run_all();
  inner.reset();
  run_all();
  EXPECT_THAT(logged_args(), ::testing::IsEmpty());
  EXPECT_THAT(notices(), ::testing::IsEmpty());

  // The last hold starts two tasks for the five requests; each takes the next one until the queue
  // is empty.
  outer.reset();
  run_all();
  EXPECT_EQ(most_at_once(log), 2);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(records_->thumbnail("f" + std::to_string(i)),
              (previews() / ("f" + std::to_string(i) + ".jpg")).string());
  EXPECT_EQ(notices().size(), 5u);

  // Without a hold a request starts its preview at once again.
  request("after", dir_ / "in" / "y.mp4", MediaType::video);
  run_all();
  EXPECT_EQ(records_->thumbnail("after"), (previews() / "after.jpg").string());
}

}  // namespace
}  // namespace tw::features::mediathumbs
