// A running job of the line-printing extension stopped by the user's cancel-all through the whole
// engine: its tool (started in a process group of its own, sleeping, its pid in a file of the
// run's temporary directory) is killed with its group, and the run leaves nothing behind in the
// cache's run folders or in the output folder.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "service/sql/test_support.h"
#include "support/wait_until.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kPidFileName[] = "tool.pid";

// The pid in `name` in any run folder under `temporary_root`, once the tool has written it.
std::optional<pid_t> written_pid(const fs::path& temporary_root, const std::string& name) {
  std::error_code ec;
  for (fs::directory_iterator it(temporary_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / name);
    long pid = 0;
    if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
  }
  return std::nullopt;
}

bool group_gone(pid_t group) {
  return ::kill(-group, 0) != 0 && errno == ESRCH;
}

std::vector<std::string> stage_files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& path : entries_below(dir))
    if (fs::path(path).filename().string().find(".tarnwhistle-tmp-") != std::string::npos)
      out.push_back(path);
  return out;
}

TEST(E2eCancel, CancelAllKillsTheRunningToolsProcessGroupAndLeavesNoRunFiles) {
  service::sql::testing::TempDir dir{"e2e-cancel"};
  auto harness = EngineHarness::create(dir.path() / "engine");
  ASSERT_TRUE(harness) << harness.error().debug_text();
  auto stored = (*harness)->store_variable(kToolExtensionName, kToolPathVariable, test_tool_path());
  ASSERT_TRUE(stored) << stored.error().debug_text();
  auto extension = extension_from_code(tool_lines_extension_code());
  ASSERT_TRUE(extension) << extension.error().debug_text();

  const fs::path input = dir.path() / "clip.mp4";
  std::ofstream(input) << "not really a video";
  const fs::path out_dir = dir.path() / "out";
  // The sleep outlasts the test by far: only the kill ends the tool.
  const TrackedFile file =
      own_output("tool-1", input, out_dir, "clip-lines",
                 {{"lines", 1}, {"sleepMs", 600000}, {"pidFileName", kPidFileName}});
  auto started = (*harness)->start_job(file, *extension);
  ASSERT_TRUE(started) << started.error().debug_text();

  const fs::path cache = (*harness)->cache_dir();
  std::optional<pid_t> pid;
  ASSERT_TRUE(wait_until([&] {
    pid = written_pid(cache / "temporary-jsext", kPidFileName);
    return pid.has_value();
  })) << "the tool never wrote its pid";
  ASSERT_FALSE(group_gone(*pid)) << "the tool's group is gone before the cancel";

  auto cancelled = (*harness)->cancel_all_files(true);
  ASSERT_TRUE(cancelled) << cancelled.error().debug_text();

  EXPECT_TRUE(wait_until([&] { return group_gone(*pid); }, 10s))
      << "a process of group " << *pid << " remains";
  // The job task removes its folders after the killed stage has ended.
  EXPECT_TRUE(wait_until(
      [&] {
        return entries_below(cache / "temporary-jsext").empty() &&
               entries_below(cache / "intermediate-output").empty();
      },
      10s))
      << ::testing::PrintToString(entries_below(cache / "temporary-jsext"))
      << ::testing::PrintToString(entries_below(cache / "intermediate-output"));
  EXPECT_EQ(stage_files_in(out_dir), std::vector<std::string>{});
  EXPECT_FALSE((*harness)->job_state(file.id).has_value());
}

}  // namespace
}  // namespace tw::testing::e2e
