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
#include "e2e/e2e_run_files.h"
#include "service/sql/test_support.h"
#include "support/wait_until.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kPidFileName[] = "tool.pid";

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
  ASSERT_FALSE(process_group_gone(*pid)) << "the tool's group is gone before the cancel";

  auto cancelled = (*harness)->cancel_all_files(true);
  ASSERT_TRUE(cancelled) << cancelled.error().debug_text();

  EXPECT_TRUE(wait_until([&] { return process_group_gone(*pid); }, 10s))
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
