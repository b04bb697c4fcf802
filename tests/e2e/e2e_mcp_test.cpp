// The MCP server end to end: "/mcp" over the real media-file handler and the whole engine, served
// on a loopback port behind the bearer check with the secret in the harness's encrypted settings
// store, driven by the MCP SDK's client (tests/node). The client submits a 5-second clip that the
// ffmpeg test extension compresses, polls until it is completed and reads the guide. It needs
// ffmpeg, ffprobe and node on PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "e2e/served_harness.h"
#include "features/mcpserver/router.h"
#include "features/mcpserver/test_support.h"
#include "features/mf/httpapi/media_files_api.h"
#include "features/webserver/server.h"
#include "features/webserver/test_support.h"
#include "service/sql/test_support.h"

namespace tw::testing::e2e {
namespace mcp_test {
namespace {

namespace fs = std::filesystem;
namespace webserver = features::webserver;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

constexpr char kSecret[] = "tarnwhistle_e2eMcp456789abcdefghijABCDEFGH";

TEST(E2eMcp, TheSdkClientSubmitsAClipAndFollowsItToItsOutput) {
  service::sql::testing::TempDir dir("e2e-mcp");
  auto created = ServedHarness::create(dir.path(), kSecret);
  ASSERT_TRUE(created) << created.error().debug_text();
  ServedHarness& s = **created;
  const auto& clip = s.clip;
  std::string endpoint;
  auto serving = s.serve([&](std::uint16_t port) {
    endpoint = webserver::testing::url(port, "/mcp");
    return features::mcpserver::mcp_build_router(
        s.app, {},
        {.media_files = features::mf::httpapi::handler_media_files_api(s.app),
         .mcp_endpoint = [endpoint]() -> Result<std::string> { return endpoint; }});
  });
  ASSERT_TRUE(serving) << serving.error().debug_text();

  const fs::path out_dir = dir.path() / "out";
  auto run = features::mcpserver::testing::run_node_client(
      "tests/node/mcp_workflow_client.mjs", {endpoint, kSecret, clip.string(), out_dir.string()});
  auto ended = s.stop();
  EXPECT_TRUE(ended) << ended.error().debug_text();
  EXPECT_TRUE(s.harness->wait_for([] { return true; }));
  ASSERT_TRUE(run) << run.error().full_text();
  const Json& seen = *run;

  EXPECT_THAT(seen["tools"], ElementsAre("tarnwhistle_list_files", "tarnwhistle_process_files"));
  EXPECT_THAT(seen["prompts"], ElementsAre("tarnwhistle_simple", "tarnwhistle_overrides",
                                           "tarnwhistle_advanced_video"));
  EXPECT_EQ(seen["resources"].size(), 6u);
  EXPECT_EQ(seen["errors"], Json::array());
  const Json& submitted = seen["submitted"];
  EXPECT_EQ(submitted["isError"], false) << submitted.dump();
  EXPECT_EQ(submitted["content"][0]["text"],
            "Accepted 1 file(s). Poll tarnwhistle_list_files to observe progress.");
  EXPECT_EQ(submitted["structuredContent"]["files"][0]["addStatus"]["type"], "Added");

  const Json& file = seen["file"];
  ASSERT_EQ(file["status"]["type"], "completed") << file.dump();
  EXPECT_EQ(file["fileSource"], (Json{{"type", "MCP_SERVER"}}));
  EXPECT_EQ(file["inputPath"], clip.string());
  ASSERT_EQ(file["outputFiles"].size(), 1u) << file.dump();
  const fs::path placed = file["outputFiles"][0]["path"].get<std::string>();
  EXPECT_EQ(placed, out_dir / "clip-mcp.mp4");
  ASSERT_TRUE(fs::exists(placed));
  EXPECT_EQ(file["outputFiles"][0]["size"], fs::file_size(placed));
  auto seconds = probe_duration_seconds(placed);
  ASSERT_TRUE(seconds) << seconds.error().debug_text();
  EXPECT_NEAR(*seconds, 5.0, 0.1);

  ASSERT_EQ(seen["guide"].size(), 1u);
  EXPECT_EQ(seen["guide"][0]["uri"], "tarnwhistle://guide");
  EXPECT_THAT(seen["guide"][0]["text"].get<std::string>(),
              HasSubstr("- Endpoint: `" + endpoint + "`\n"));
}

}  // namespace
}  // namespace mcp_test
}  // namespace tw::testing::e2e
