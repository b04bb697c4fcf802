// The automation HTTP API end to end: its router over the real media-file handler and the whole
// engine, served on a loopback port behind the bearer check with the secret in the harness's
// encrypted settings store, driven by Debian's curl. A clip is posted and compressed by the ffmpeg
// test extension; its status is polled on "/v1/files", or followed on "/v1/files-updates".
// They need ffmpeg, ffprobe and curl on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "e2e/served_harness.h"
#include "features/ext/engine/job_table.h"
#include "features/mf/handler.h"
#include "features/mf/httpapi/media_files_api.h"
#include "features/mf/httpapi/router.h"
#include "features/mf/per_file_params.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/usersettings/storage.h"
#include "features/webserver/server.h"
#include "features/webserver/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/app.h"
#include "service/sql/test_support.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace webserver = features::webserver;
namespace usersettings = features::usersettings;
using ::testing::HasSubstr;
using Json = nlohmann::json;
using webserver::testing::CurlAnswer;
using namespace std::chrono_literals;

constexpr char kSecret[] = "tarnwhistle_e2e0123456789abcdefghijABCDEFGH";
constexpr char kFilesEvent[] = "media-handler-files";

// A file's status types in the order a run goes through them.
int rank_of(const std::string& type) {
  static const std::map<std::string, int> kRank = {
      {"idle", 0}, {"pending", 1}, {"processing", 2}, {"completed", 3}};
  const auto found = kRank.find(type);
  return found == kRank.end() ? -1 : found->second;
}

// The data frames' JSON texts in a stream's body; keep-alives and an unfinished frame left out.
std::vector<Json> data_frames(const std::string& body) {
  std::vector<Json> out;
  std::size_t at = 0;
  for (std::size_t end; (end = body.find("\n\n", at)) != std::string::npos; at = end + 2) {
    const std::string frame = body.substr(at, end - at);
    if (frame == ":") continue;
    EXPECT_TRUE(frame.starts_with("data: ")) << frame;
    out.push_back(Json::parse(frame.substr(6)));
  }
  return out;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class E2eHttpApi : public ::testing::Test {
 protected:
  void SetUp() override {
    auto served = ServedHarness::create(dir_.path(), kSecret);
    ASSERT_TRUE(served) << served.error().debug_text();
    s_ = std::move(*served);
    clip_ = s_->clip;
    harness_ = s_->harness.get();
    app_ = s_->app;
    auto serving = s_->serve([&](std::uint16_t) {
      return std::move(features::mf::httpapi::mf_httpapi_build_router(
                           app_, features::mf::httpapi::handler_media_files_api(app_))
                           .router);
    });
    ASSERT_TRUE(serving) << serving.error().debug_text();
    port_ = s_->port;
  }
  void TearDown() override {
    stop_server();
    // Let the jobs' instances finish forwarding before the harness goes.
    if (harness_) {
      EXPECT_TRUE(harness_->wait_for([] { return true; }));
    }
  }

  void stop_server() {
    if (!s_) return;
    auto served = s_->stop();
    EXPECT_TRUE(served) << served.error().debug_text();
  }

  std::string url(const std::string& path) const { return webserver::testing::url(port_, path); }
  std::vector<std::string> with_token(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-H", std::string("Authorization: Bearer ") + kSecret});
    return args;
  }
  CurlAnswer post_files(const Json& body, bool token = true) const {
    std::vector<std::string> args = {
        "-X",        "POST",          "-H", "Content-Type: application/json", "--data-binary",
        body.dump(), url("/v1/files")};
    return webserver::testing::curl(token ? with_token(std::move(args)) : std::move(args));
  }
  Json files() const {
    const CurlAnswer a = webserver::testing::curl(with_token({url("/v1/files")}));
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? Json::parse(a.body).at("files") : Json::object();
  }
  // One clip with its own output folder and name; posts it and returns the id it was added as.
  std::string post_clip(const fs::path& clip, const fs::path& out_dir, const std::string& name) {
    const CurlAnswer a = post_files(
        {{"files",
          {{{"inputFileAbsolutePath", clip.string()},
            {"outputDirectory", {{"type", "CustomDirectory"}, {"absolutePath", out_dir.string()}}},
            {"outputFileName", {{"type", "CustomName"}, {"name", name}}}}}}});
    EXPECT_EQ(a.status, 200) << a.body;
    if (a.status != 200) return "";
    const Json added = Json::parse(a.body);
    EXPECT_EQ(added.at("files").size(), 1u) << a.body;
    const Json& status = added.at("files").at(clip.string());
    EXPECT_EQ(status.at("type"), "Added") << a.body;
    return status.value("id", "");
  }
  // Polls "/v1/files" until the file's status is "completed" or "error"; that file's status.
  Json poll_until_ended(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + 2min;
    for (;;) {
      const Json all = files();
      if (all.contains(id)) {
        const auto type = all.at(id).at("status").at("type").get<std::string>();
        if (type == "completed" || type == "error") return all.at(id);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "not ended: " << all.dump();
        return Json::object();
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  static std::size_t regular_files_under(const fs::path& dir) {
    std::size_t n = 0;
    if (fs::exists(dir))
      for (const auto& entry : fs::recursive_directory_iterator(dir))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

  service::sql::testing::TempDir dir_{"e2e-httpapi"};
  std::unique_ptr<ServedHarness> s_;
  fs::path clip_;
  EngineHarness* harness_ = nullptr;
  std::shared_ptr<platform::shell::App> app_;
  std::uint16_t port_ = 0;
};

TEST_F(E2eHttpApi, APostedClipIsCompressedAndPolledToCompletedAndNoTokenIsRefused) {
  const fs::path out_dir = dir_.path() / "out";
  // Without the token neither route answers, and the refused POST adds nothing.
  const CurlAnswer get = webserver::testing::curl({url("/v1/files")});
  EXPECT_EQ(get.status, 401) << get.body;
  EXPECT_EQ(get.header("www-authenticate"), "Bearer");
  const CurlAnswer refused =
      post_files({{"files", {{{"inputFileAbsolutePath", clip_.string()}}}}}, false);
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_EQ(files(), Json::object());

  const std::string id = post_clip(clip_, out_dir, "clip-small");
  ASSERT_FALSE(id.empty());
  const Json file = poll_until_ended(id);
  ASSERT_EQ(file.at("status").at("type"), "completed") << file.dump();
  EXPECT_TRUE(file.at("status").contains("durationMillis")) << file.dump();
  EXPECT_EQ(file.at("fileSource"), Json({{"type", "EMBEDDED_WEB_SERVER"}}));
  EXPECT_EQ(file.at("inputPath"), clip_.string());

  const fs::path placed = out_dir / "clip-small.mp4";
  ASSERT_EQ(file.at("outputFiles").size(), 1u) << file.dump();
  EXPECT_EQ(file.at("outputFiles").at(0).at("path"), placed.string());
  ASSERT_TRUE(fs::exists(placed));
  EXPECT_EQ(file.at("outputFiles").at(0).at("size"), fs::file_size(placed));
  auto seconds = probe_duration_seconds(placed);
  ASSERT_TRUE(seconds) << seconds.error().debug_text();
  EXPECT_NEAR(*seconds, 5.0, 0.1);
  EXPECT_TRUE(fs::exists(clip_));
}

// A name from the request reaches the handler unchanged; where it becomes a path the checked join
// refuses anything but one component, so the job ends in error and nothing is written anywhere.
TEST_F(E2eHttpApi, ACustomNameThatClimbsOutOfItsFolderEndsInErrorAndWritesNothing) {
  const fs::path parent = dir_.path() / "outputs";
  const fs::path out_dir = parent / "inner";
  fs::create_directories(out_dir);

  const std::string id = post_clip(clip_, out_dir, "../escape");
  ASSERT_FALSE(id.empty());
  const Json file = poll_until_ended(id);
  ASSERT_EQ(file.at("status").at("type"), "error") << file.dump();
  EXPECT_THAT(file.at("status").at("error").get<std::string>(),
              HasSubstr("checked-file-name-refused"));
  EXPECT_EQ(regular_files_under(parent), 0u);
  EXPECT_FALSE(fs::exists(parent / "escape.mp4"));
  EXPECT_EQ(regular_files_under(harness_->cache_dir() / "intermediate-output"), 0u);
}

// A path from the request is quoted cut to its first 200 characters and its length: a 2 MB path
// makes neither a 2 MB answer nor a 2 MB log line, and a 2 MB output folder is refused as the
// system refuses it.
TEST_F(E2eHttpApi, ALongPathIsQuotedCutInTheAnswerAndInTheLog) {
  tw::testing::LogCapture log;
  const std::string cut = "\u2026(2000000 bytes)";
  // A folder of a million parts, which the system refuses as too long.
  std::string parts;
  for (int i = 0; i < 1'000'000; ++i)
    parts += "/a";
  struct Row {
    Json item;
    std::string error;
  };
  const Row rows[] = {
      {{{"inputFileAbsolutePath", "/" + std::string(1'999'999, 'p')}},
       "Path does not exist: '/" + std::string(199, 'p') + "'" + cut},
      {{{"inputFileAbsolutePath", std::string(2'000'000, 'r')}},
       "Path is not absolute: '" + std::string(200, 'r') + "'" + cut},
      {{{"inputFileAbsolutePath", clip_.string()},
        {"outputDirectory", {{"type", "CustomDirectory"}, {"absolutePath", parts}}}},
       "Couldn't create dir: '" + parts.substr(0, 200) + "'" + cut +
           ", error: fs-create-dir-error: File name too long (os error 36)"},
  };
  const fs::path body = dir_.path() / "long-path-body";
  for (const Row& row : rows) {
    std::ofstream(body, std::ios::binary) << Json{{"files", {row.item}}}.dump();
    const CurlAnswer a = webserver::testing::curl(
        with_token({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                    "@" + body.string(), url("/v1/files")}));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, Json({{"error", row.error}}).dump());
  }
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);)
    EXPECT_LT(line.size(), 1'000u) << line.substr(0, 100);
  EXPECT_EQ(files(), Json::object());
}

// Presets of a shape the saved presets never hold are refused naming the member, and nothing of
// the request is taken in.
TEST_F(E2eHttpApi, PresetsOfTheWrongShapeAreRefusedNamingTheMember) {
  const struct {
    Json presets;
    std::string error;
  } rows[] = {
      {"low", "Invalid presets: files[1].presets must be an object"},
      {{{"quality", {{"type", 1}}}},
       "Invalid presets: files[1].presets.quality.type must be a string"},
  };
  for (const auto& row : rows) {
    const Json body = {{"files",
                        {{{"inputFileAbsolutePath", clip_.string()}},
                         {{"inputFileAbsolutePath", clip_.string()}, {"presets", row.presets}}}}};
    const CurlAnswer a =
        webserver::testing::curl(with_token({"-X", "POST", "-H", "Content-Type: application/json",
                                             "-d", body.dump(), url("/v1/files")}));
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_EQ(a.body, Json({{"error", row.error}}).dump());
  }
  EXPECT_EQ(files(), Json::object());
}

// A stream of every file, opened before the POST, follows the posted clip: its status only moves
// forward, through "processing", and the last frame shows it completed with its outputs.
TEST_F(E2eHttpApi, AStreamOfEveryFileFollowsAPostedClipForwardToCompleted) {
  const fs::path out_dir = dir_.path() / "out";
  const fs::path body = dir_.path() / "stream-body";
  const std::size_t listeners = app_->listener_count(kFilesEvent);
  using webserver::testing::shell_quote;
  const std::string command =
      "curl -sS -N --max-time 120 -o " + shell_quote(body.string()) + " -H " +
      shell_quote(std::string("Authorization: Bearer ") + kSecret) +
      " -H 'Content-Type: application/json' -X GET --data-binary '{\"ids\":[]}' " +
      shell_quote(url("/v1/files-updates")) + " 2>/dev/null";
  std::future<int> streamed =
      std::async(std::launch::async, [&] { return std::system(command.c_str()); });
  ASSERT_TRUE(wait_until([&] { return app_->listener_count(kFilesEvent) == listeners + 1; }));

  const std::string id = post_clip(clip_, out_dir, "clip-small");
  ASSERT_FALSE(id.empty());
  const bool completed = wait_until(
      [&] {
        const std::vector<Json> frames = data_frames(slurp(body));
        return !frames.empty() && frames.back().contains(id) &&
               frames.back().at(id).at("status").at("type") == "completed";
      },
      2min);
  // The server's stop cuts the stream off, and with it curl ends: "transfer closed with
  // outstanding read data remaining" (18), as the stream's body has no end of its own.
  stop_server();
  const int ended = streamed.get();
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 18) << ended;
  ASSERT_TRUE(completed) << slurp(body);
  EXPECT_TRUE(wait_until([&] { return app_->listener_count(kFilesEvent) == listeners; }));

  const std::vector<Json> frames = data_frames(slurp(body));
  int reached = -1;
  bool processing = false;
  for (const Json& frame : frames) {
    // Frames before the file was tracked do not name it; once tracked it stays in every one.
    if (reached < 0 && !frame.contains(id)) continue;
    ASSERT_TRUE(frame.contains(id)) << frame.dump();
    const auto type = frame.at(id).at("status").at("type").get<std::string>();
    const int now = rank_of(type);
    ASSERT_GE(now, 0) << "went " << type;
    EXPECT_GE(now, reached) << "went back to " << type;
    reached = std::max(reached, now);
    processing = processing || type == "processing";
  }
  EXPECT_TRUE(processing);
  const Json& last = frames.back().at(id);
  EXPECT_TRUE(last.at("status").contains("durationMillis")) << last.dump();
  ASSERT_TRUE(last.at("outputFiles").is_array()) << last.dump();
  EXPECT_EQ(last.at("outputFiles").at(0).at("path"), (out_dir / "clip-small.mp4").string());
  EXPECT_EQ(last.at("fileSource"), Json({{"type", "EMBEDDED_WEB_SERVER"}}));
  EXPECT_TRUE(fs::exists(out_dir / "clip-small.mp4"));
}

// A drop of 2,000 tiny PNG files in one POST on the real handler while a job runs, so that they
// queue behind it. Previews run a stand-in ffmpeg that logs how many of its runs are alive when it
// starts and writes the preview file.
TEST(E2eHttpApiIntake, TwoThousandFilesAreAddedTracedInNameOrderAndAllQueueWithPreviews) {
  constexpr int kFiles = 2000;
  constexpr unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
      0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  service::sql::testing::TempDir dir("e2e-httpapi-intake");
  const fs::path runs = dir.path() / "runs";
  const fs::path log = dir.path() / "runs.log";
  fs::create_directories(runs);
  const fs::path ffmpeg = dir.path() / "ffmpeg";
  std::ofstream(ffmpeg) << "#!/bin/sh\n: > '" << runs.string() << "/'$$\nls '" << runs.string()
                        << "' | wc -l >> '" << log.string()
                        << "'\nsleep 0.02\nfor a; do out=\"$a\"; done\n: > \"$out\"\nrm -f '"
                        << runs.string() << "/'$$\n";
  fs::permissions(ffmpeg, fs::perms::owner_all);

  auto created = ServedHarness::create(dir.path(), kSecret, ffmpeg.string());
  ASSERT_TRUE(created) << created.error().debug_text();
  ServedHarness& s = **created;
  auto handler = s.app->try_state<features::mf::Handler>();
  ASSERT_TRUE(handler);
  // What the program's start does: the previews' folder.
  ASSERT_TRUE(runtime::block_on(s.harness->runtime().executor(), handler->init(s.app)));
  // A job that runs throughout: the files queue behind it (no processing starts), which is their
  // final state here.
  const std::string busy = "file_0000000000";
  ASSERT_TRUE(features::mf::media_files_handler_insert_file(
      *handler, features::mf::MediaFile{.id = busy, .input_path = s.clip.string()}));
  features::ext::engine::engine_jobs_insert(
      handler->engine_state, busy,
      features::ext::engine::JobRunning{busy, s.clip.string(), features::ext::engine::JobProgress{},
                                        features::ext::engine::JobStage{"encode", 0, 1, "ffmpeg"}});
  // Shared with the listener, which the harness holds past the test's end: an emission still
  // waiting for its turn then may reach it.
  struct LastFiles {
    std::mutex mutex;
    std::string text;
  };
  const auto last = std::make_shared<LastFiles>();
  s.harness->listen(kFilesEvent, [last](const Json& payload) {
    std::lock_guard lock(last->mutex);
    last->text = payload.get<std::string>();
  });
  auto serving = s.serve([&](std::uint16_t) {
    return std::move(features::mf::httpapi::mf_httpapi_build_router(
                         s.app, features::mf::httpapi::handler_media_files_api(s.app))
                         .router);
  });
  ASSERT_TRUE(serving) << serving.error().debug_text();

  // Named in name order, handed in in reverse.
  std::vector<std::string> paths;
  Json items = Json::array();
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img-%05d.png", i);
    const fs::path path = dir.path() / "pngs" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    paths.push_back(path.string());
  }
  for (int i = kFiles - 1; i >= 0; --i)
    items.push_back(
        {{"inputFileAbsolutePath", paths[i]},
         {"outputFileName", {{"type", "CustomName"}, {"name", "out-" + std::to_string(i)}}}});
  const fs::path body = dir.path() / "body.json";
  std::ofstream(body) << Json{{"files", items}}.dump();
  const CurlAnswer posted =
      webserver::testing::curl({"-H", std::string("Authorization: Bearer ") + kSecret, "-X", "POST",
                                "-H", "Content-Type: application/json", "--data-binary",
                                "@" + body.string(), webserver::testing::url(s.port, "/v1/files")});
  ASSERT_EQ(posted.status, 200) << posted.body.substr(0, 500);
  const Json answer = Json::parse(posted.body).at("files");
  ASSERT_EQ(answer.size(), static_cast<std::size_t>(kFiles));
  std::vector<std::string> ids;
  for (const std::string& path : paths) {
    ASSERT_EQ(answer.at(path).at("type"), "Added") << answer.at(path).dump();
    ids.push_back(answer.at(path).at("id").get<std::string>());
  }

  const auto ended = [&] {
    const auto files = features::mf::media_files_handler_get_files(*handler);
    const auto jobs = features::ext::engine::engine_jobs_get_raw(handler->engine_state);
    for (const std::string& id : ids) {
      auto file = files.find(id);
      auto job = jobs.find(id);
      if (file == files.end() || !file->second.thumbnail_path || job == jobs.end() ||
          !std::holds_alternative<features::ext::engine::JobQueued>(job->second))
        return false;
    }
    return true;
  };
  if (!s.harness->wait_for(ended)) {
    const auto files = features::mf::media_files_handler_get_files(*handler);
    const auto jobs = features::ext::engine::engine_jobs_get_raw(handler->engine_state);
    std::map<std::string, int> seen;
    for (const std::string& id : ids) {
      const auto file = files.find(id);
      seen[file != files.end() && file->second.thumbnail_path ? "preview" : "no preview"]++;
      const auto job = jobs.find(id);
      seen[job == jobs.end() ? "no job" : "job " + std::to_string(job->second.index())]++;
    }
    FAIL() << ::testing::PrintToString(seen);
  }

  // One trace of each per file, in name order.
  for (const char* type : {"FileAdded", "JobEnqueued"}) {
    auto traced = s.harness->trace_job_ids(type);
    ASSERT_TRUE(traced) << traced.error().debug_text();
    EXPECT_EQ(*traced, ids) << type;
  }
  for (int i = 0; i < kFiles; ++i) {
    const auto own =
        features::mf::media_files_settings_params_get(*handler->per_file_params, ids[i]);
    ASSERT_TRUE(own && own->output_file_name) << paths[i];
    EXPECT_EQ(
        *own->output_file_name,
        features::common::OutputFileNameParams(
            features::common::OutputFileNameParams::SpecificName{"out-" + std::to_string(i)}));
  }

  // Every preview ran once, never more at a time than there are cores.
  std::ifstream in(log);
  int previews = 0, most = 0;
  for (int alive; in >> alive; ++previews)
    most = std::max(most, alive);
  EXPECT_EQ(previews, kFiles);
  EXPECT_LE(most, static_cast<int>(runtime::logical_processors()));

  // The list and the last emission show every file ended with its preview.
  const Json listed =
      Json::parse(webserver::testing::curl({"-H", std::string("Authorization: Bearer ") + kSecret,
                                            webserver::testing::url(s.port, "/v1/files")})
                      .body)
          .at("files");
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(last->mutex);
    const Json emitted = last->text.empty() ? Json::object() : Json::parse(last->text);
    return std::ranges::all_of(ids, [&](const std::string& id) {
      return emitted.contains(id) && emitted.at(id).at("status").at("type") == "pending" &&
             emitted.at(id).at("thumbnailPath").is_string();
    });
  }));
  for (const std::string& id : ids)
    EXPECT_EQ(listed.at(id).at("status").at("type"), "pending") << listed.at(id).dump();
  EXPECT_TRUE(s.stop());
  handler->engine_state.jobs->with([&](auto& jobs) { jobs.erase(busy); });
}

}  // namespace
}  // namespace tw::testing::e2e
