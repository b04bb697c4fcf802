/*
 * Runs the real helper tool through the bridge with a fixture extension and checks both sides of
 * the exchange. `follow` blocks until the stage ends and gathers the per-line results as JSON,
 * while the script's own `seen` list, read back afterwards, shows what reached the hooks and in
 * which order. One test covers a normal exit, the other a killed process.
 */
#include "features/ext/jsbridge/stage_stream.h"
#include "features/ext/jsbridge/bridge_test_support.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tw::features::ext::jsbridge {
namespace {

using namespace testing;
using runtime::block_on;

std::string fixture(const char* name) {
  std::ifstream in(tw::testing::source_path("src/features/ext/jsbridge/testdata").string() + "/" +
                   name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Run {
  Result<FollowedStage> followed;
  std::vector<std::string> results;
};

Run follow(const zodovud::js::ExtensionInstance& instance,
           service::osexec::StartedCommand& started) {
  // Starts out as a failure, so a run that was never followed cannot pass for a finished stage.
  Run run{fail("not run"), {}};
  run.followed = block_on(jsbridge_follow_stage(
      instance, test_stage(), test_input(), test_files(), started.output,
      [&](const OnNewLineResult& r) { run.results.push_back(wire::write_json(r)); }));
  return run;
}

TEST(StageStream, LinesInOrderThenTheExit) {
  boost::asio::thread_pool pool(2);
  auto instance = bridge_instance(fixture("progress_extension.js"));
  auto started = service::osexec::executor_start_command(
      pool.get_executor(), tw::testing::test_tool_path(),
      {"out:progress=10\\n", "err:warn\\n", "out:\\n", "out:progress=99.5\\n", "exit:0"});
  ASSERT_TRUE(started) << started.error().debug_text();
  auto run = follow(*instance, *started);
  ASSERT_TRUE(run.followed) << run.followed.error().debug_text();
  EXPECT_EQ(wire::write_json(run.followed->verdict), R"({"type":"complete"})");
  // The two pipes interleave as the scheduler lets them; the verdicts are compared as a set.
  std::sort(run.results.begin(), run.results.end());
  // Sorting puts "progress" before "skip". The two skips come from the `warn` line on standard
  // error and the empty line on standard output.
  EXPECT_EQ(run.results, (std::vector<std::string>{R"({"type":"progress","percentage":10.0})",
                                                   R"({"type":"progress","percentage":99.5})",
                                                   R"({"type":"skip"})", R"({"type":"skip"})"}));
  // Standard output and standard error are separate pipes; each keeps its own order, and the
  // exit comes after every line.
  auto seen = nlohmann::json::parse(zodovud::js::testing::call(*instance, "seen"));
  // Four output lines plus one exit entry make five, so the empty line reached the script too.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.back(), R"(exit:{"type":"code","code":0})");
  std::vector<std::string> out;
  // Filtering keeps the relative order, so this checks the order within standard output wherever
  // the `warn` entry landed.
  for (const auto& s : seen)
    if (s.get<std::string>().starts_with("stdout:")) out.push_back(s);
  EXPECT_EQ(out,
            (std::vector<std::string>{"stdout:progress=10", "stdout:", "stdout:progress=99.5"}));
}

TEST(StageStream, AKilledToolEndsWithTheCodeVariant) {
  boost::asio::thread_pool pool(2);
  auto instance = bridge_instance(fixture("progress_extension.js"));
  auto started = service::osexec::executor_start_command(
      pool.get_executor(), tw::testing::test_tool_path(), {"out:progress=1\\n", "hang"});
  ASSERT_TRUE(started);
  // The kill is sent before anything is read from the output. Whether the progress line still
  // arrives is therefore left unasserted, and the test looks at the exit alone.
  block_on(service::osexec::process_send_kill(started->kill));
  auto run = follow(*instance, *started);
  ASSERT_TRUE(run.followed) << run.followed.error().debug_text();
  EXPECT_TRUE(run.followed->killed);
  // The verdict is the script's answer to the exit, while `killed` comes from the process layer;
  // both must hold for the same run.
  EXPECT_EQ(wire::write_json(run.followed->verdict), R"({"type":"error","error":"tool failed"})");
  auto seen = nlohmann::json::parse(zodovud::js::testing::call(*instance, "seen"));
  // Compares the prefix alone: the entry must be the "code" variant, but the number reported for a
  // killed process depends on the platform.
  EXPECT_TRUE(seen.back().get<std::string>().starts_with(R"(exit:{"type":"code","code":)"))
      << seen.dump();
}

}  // namespace
}  // namespace tw::features::ext::jsbridge
