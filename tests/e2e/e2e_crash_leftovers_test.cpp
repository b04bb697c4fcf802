// A program killed with SIGKILL in the middle of its jobs, and what the next start removes. The
// child is this test program again, running the whole engine: one job's tool sleeps in its stage
// (its run folders stand under the data root) while a second job's output is half-way into an
// output folder on "another file system" (the rename answers EXDEV, and the child stops for good
// once its copy is about to be renamed into place). The start's two clean-ups then run on the
// child's data root and extensions database: the run folders and the recorded copy go, and the
// user's files, even one named like a temporary, stay.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "features/ext/engine/run_leftovers.h"
#include "features/ext/sql/temporary_files_table.h"
#include "features/mf/trace_database_test_support.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"
#include "service/sql/pool.h"
#include "service/sql/test_support.h"
#include "support/child_process.h"
#include "support/wait_until.h"
#include "zodovud/path/fs.h"

namespace tw::testing::e2e {
namespace crash_leftovers_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kChildDirVariable[] = "TW_CRASH_CHILD_DIR";
constexpr char kPidFileName[] = "tool.pid";

void say(const std::string& line) {
  std::printf("crash-child %s\n", line.c_str());
  std::fflush(stdout);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The child's side: run only when the parent below starts this program with the folder set.
TEST(E2eCrashLeftovers, DISABLED_ChildRunsTwoJobsUntilKilled) {
  const char* dir_text = std::getenv(kChildDirVariable);
  ASSERT_NE(dir_text, nullptr);
  const fs::path dir(dir_text);
  const fs::path out_dir = dir / "out";

  auto harness = EngineHarness::create(dir / "engine");
  ASSERT_TRUE(harness) << harness.error().debug_text();
  EngineHarness& h = **harness;
  say("root=" + h.cache_dir().string());
  say("database=" + h.extensions_database_path().string());
  ASSERT_TRUE(h.store_setting(
      features::usersettings::concurrent_jobs_key(features::common::MediaType::video), "2"));
  auto ffmpeg = find_executable("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error().debug_text();
  ASSERT_TRUE(h.store_variable(kFfmpegExtensionName, kFfmpegPathVariable, *ffmpeg));
  ASSERT_TRUE(h.store_variable(kToolExtensionName, kToolPathVariable, test_tool_path()));
  auto lines = extension_from_code(tool_lines_extension_code());
  auto video = extension_from_code(ffmpeg_video_extension_code());
  ASSERT_TRUE(lines && video);

  // The intermediate's rename into the output folder crosses file systems; the copy beside the
  // output, once whole, never gets renamed: the child stops there until it is killed.
  const std::string hidden = (out_dir / ".tarnwhistle-tmp-").string();
  zodovud::path::ScopedFsFault faults([&](std::string_view step, std::string_view path) {
    if (step != "rename") return 0;
    if (path.find("/intermediate-output/") != std::string_view::npos) return EXDEV;
    if (path.starts_with(hidden)) {
      say("copied=" + std::string(path));
      for (;;)
        std::this_thread::sleep_for(1h);
    }
    return 0;
  });

  const fs::path sleeper = dir / "sleeper.mp4";
  std::ofstream(sleeper) << "not really a video";
  ASSERT_TRUE(
      h.start_job(own_output("tool-1", sleeper, out_dir, "sleeper-lines",
                             {{"lines", 1}, {"sleepMs", 600000}, {"pidFileName", kPidFileName}}),
                  *lines));
  fs::create_directories(dir / "in");
  auto clip = make_test_clip(dir / "in");
  ASSERT_TRUE(clip) << clip.error().debug_text();
  ASSERT_TRUE(h.start_job(own_output("clip-1", *clip, out_dir, "clip-small", video_presets("low")),
                          *video));
  for (;;)
    std::this_thread::sleep_for(1h);
}

std::string value_of(tw::testing::ChildProcess& child, const std::string& key) {
  const std::string prefix = "crash-child " + key + "=";
  const std::string line = child.until(prefix);
  return line.empty() ? std::string() : line.substr(prefix.size());
}

TEST(E2eCrashLeftovers, AStartAfterAKillRemovesTheRunFoldersAndTheRecordedCopyOnly) {
  service::sql::testing::TempDir dir{"e2e-crash"};
  const fs::path out_dir = dir.path() / "out";
  fs::create_directories(out_dir);
  // The user's own files in the output folder, one of them named like a temporary.
  std::ofstream(out_dir / "holiday.mp4") << "the user's";
  std::ofstream(out_dir / ".tarnwhistle-tmp-mine.mp4") << "the user's too";

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    env.emplace_back(*e);
  env.push_back(std::string(kChildDirVariable) + "=" + dir.path().string());
  tw::testing::ChildProcess child(
      {.args = {fs::read_symlink("/proc/self/exe").string(),
                "--gtest_filter=E2eCrashLeftovers.DISABLED_ChildRunsTwoJobsUntilKilled",
                "--gtest_also_run_disabled_tests"},
       .env = env,
       .stdin_null = true});
  const fs::path root = value_of(child, "root");
  const std::string database = value_of(child, "database");
  const std::string copied = value_of(child, "copied");
  ASSERT_FALSE(root.empty() || database.empty() || copied.empty()) << child.rest();

  // The sleeping tool's pid, written in its run's temporary folder.
  std::optional<pid_t> tool;
  ASSERT_TRUE(wait_until([&] {
    for (const auto& entry : entries_below(root / "temporary-jsext")) {
      if (fs::path(entry).filename() != kPidFileName) continue;
      std::ifstream in(entry);
      long pid = 0;
      if (in >> pid && pid > 0) tool = static_cast<pid_t>(pid);
    }
    return tool.has_value();
  })) << "the sleeping tool never wrote its pid";
  child.signal(SIGKILL);
  child.wait();
  // The tool runs in a process group of its own, which the kill of the program does not reach.
  ::kill(-*tool, SIGKILL);

  // What the kill left: both run folders, the whole intermediate and the copy in the output
  // folder, whose record is in the database.
  EXPECT_FALSE(entries_below(root / "temporary-jsext").empty());
  EXPECT_FALSE(entries_below(root / "intermediate-output").empty());
  ASSERT_TRUE(fs::is_regular_file(copied));
  EXPECT_GT(fs::file_size(copied), 0u);

  // The next start.
  platform::shell::PathResolverRoots roots;
  roots.identifier = root.filename().string();
  roots.data_home = root.parent_path();
  features::ext::engine::engine_remove_run_folders(platform::shell::PathResolver(roots));
  runtime::Runtime rt({.worker_threads = 1});
  service::sql::ConnectOptions options;
  options.path = database;
  options.key = features::mf::testing::TraceDatabaseHolder::database_key();
  auto pool = runtime::block_on(rt.executor(),
                                service::sql::Pool::connect(options, {}, rt.blocking_executor()));
  ASSERT_TRUE(pool) << pool.error().debug_text();
  auto accessor = [pool = *pool]() -> Result<std::shared_ptr<service::sql::Pool>> { return pool; };
  auto removed = runtime::block_on(
      rt.executor(), features::ext::engine::engine_remove_recorded_temporaries(rt, accessor));
  ASSERT_TRUE(removed) << removed.error().debug_text();
  EXPECT_EQ(*removed, 1u);

  EXPECT_FALSE(fs::exists(root / "temporary-jsext"));
  EXPECT_FALSE(fs::exists(root / "intermediate-output"));
  EXPECT_FALSE(fs::exists(copied));
  EXPECT_EQ(names_in(out_dir),
            (std::vector<std::string>{".tarnwhistle-tmp-mine.mp4", "holiday.mp4"}));
  auto rows = runtime::block_on(
      rt.executor(), (*pool)->run<std::vector<features::ext::sql::TemporaryFileRecord>>(
                         [](service::sql::Connection& c) {
                           return features::ext::sql::temporary_files_select_other_runs(c, "");
                         }));
  ASSERT_TRUE(rows) << rows.error().debug_text();
  EXPECT_TRUE(rows->empty());
  (void)runtime::block_on(rt.executor(), (*pool)->close());

  // The child's own temporary folders outlived it.
  std::error_code ec;
  fs::remove_all(root.parent_path().parent_path(), ec);
  fs::remove_all(fs::path(database).parent_path(), ec);
}

}  // namespace
}  // namespace crash_leftovers_test
}  // namespace tw::testing::e2e
