// The first start of a fresh installation and a later start with a damaged tool, from the signed
// manifest on the content server to the installed tool: the real manifest and metadata nodes,
// the real tool stages with Debian's ffmpeg behind the tool's script, and the command.
#include "features/bootstrap/run.h"

#include "features/bootstrap/run_test_support.h"
#include "zodovud/config/models.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tw::features::bootstrap {
namespace bootstrap_e2e_test {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

const std::string kFfmpegScript = "#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n";

// Consecutive statuses of one type, counted once.
std::vector<std::string> runs_of(const std::vector<std::string>& types) {
  std::vector<std::string> out;
  for (const auto& t : types)
    if (out.empty() || out.back() != t) out.push_back(t);
  return out;
}

class BootstrapEndToEndTest : public ::testing::Test, public testing::RunFixture {
 protected:
  BootstrapEndToEndTest() {
    const auto probe = f.xdg.root() / "ffmpeg-probe";
    std::ofstream(probe, std::ios::binary) << kFfmpegScript;
    ffmpeg_sha_ = *f.run(deps::deps_file_sha256(f.rt, probe.string()));
    server.serve("/mirror/ffmpeg.zip",
                 {.body = tw::testing::zip_archive(
                      {{.name = "bin/ffmpeg", .data = kFfmpegScript, .unix_mode = 0100755},
                       {.name = "LICENSES-ALL.md", .data = "FFmpeg licences\n"}})});
    const auto quoted = [](const std::string& s) { return deps::testing::quoted(s); };
    const std::string tools = deps::testing::platform_tools(
        "{name: \"ffmpeg\", description: \"FFmpeg\", download_url: " +
        quoted(server.url("/ffmpeg.zip")) + ", download_fallback_url: " +
        quoted(server.url("/mirror/ffmpeg.zip")) + ", download_sha256: " + quoted(ffmpeg_sha_) +
        ", archive_path: \"bin/ffmpeg\", healthcheck: {args: [\"-version\"], exit_code: 0, "
        "combined_output_regex: \"ffmpeg version\"}}");
    testing::publish_manifest(server, key_, tools, "\"s1\"");
    f.app->manage(std::make_shared<zodovud::config::TarnwhistleConfig>(
        testing::manifest_source_config(server, key_)));
    // The manifest node fetches into the table the tool provider reads.
    stages->set_real(
        CriticalServices{.remote_config_manifest =
                             *remote_config_manifest::storage::remote_config_manifest_store_new(
                                 f.db, "remote_config_manifest",
                                 zodovud::config_change::Mediator(f.rt.executor()), f.http),
                         .dependencies_metadata = f.metadata});
  }

  ~BootstrapEndToEndTest() override {
    wait_idle();
    stages->clear_real();
  }

  std::string installed_sha() {
    auto sha = f.run(deps::deps_file_sha256(f.rt, executable_path().string()));
    return sha ? *sha : sha.error().full_text();
  }
  std::filesystem::path executable_path() const {
    return std::filesystem::path(f.data_dir()) / "dependencies_executable/ffmpeg/bin/ffmpeg";
  }

  tw::testing::SigningKey key_ = tw::testing::SigningKey::generate();
  std::string ffmpeg_sha_;
};

TEST_F(BootstrapEndToEndTest, AFreshStartInstallsFromTheFallbackAndALaterStartRepairsSilently) {
  auto first = call("feature_bootstrap_initialise");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, false);
  ASSERT_TRUE(wait_idle());

  auto statuses = f.statuses_sent();
  EXPECT_THAT(runs_of(status_types()),
              ElementsAre("VALIDATION_CRITICAL", "DEPS_VALIDATION", "DEPS_DOWNLOADING",
                          "DEPS_VALIDATION", "SUCCESS"))
      << Json(statuses).dump();
  auto first_validation_error = std::ranges::find_if(statuses, [](const Json& s) {
    return s["type"] == "DEPS_VALIDATION" && s["statuses"]["ffmpeg"]["type"] == "ERROR";
  });
  ASSERT_NE(first_validation_error, statuses.end());
  EXPECT_EQ((*first_validation_error)["isAfterDownloading"], false);
  EXPECT_EQ((*first_validation_error)["statuses"]["ffmpeg"]["message"],
            "deps-provider-validation-executable-not-found");
  const Json& validated = statuses[statuses.size() - 2];
  EXPECT_EQ(validated, (Json{{"isAfterDownloading", true},
                             {"statuses", {{"ffmpeg", {{"type", "SUCCESS"}}}}},
                             {"type", "DEPS_VALIDATION"}}));

  EXPECT_EQ(server.requests_for("/ffmpeg.zip").size(), 4u);
  EXPECT_EQ(server.requests_for("/mirror/ffmpeg.zip").size(), 1u);
  auto record = f.run(deps::deps_metadata_store_get(f.metadata, "ffmpeg"));
  ASSERT_TRUE(record && *record) << (record ? "no record" : record.error().full_text());
  EXPECT_EQ((*record)->download_url, server.url("/ffmpeg.zip"));
  EXPECT_EQ((*record)->licences_markdown, "FFmpeg licences\n");
  EXPECT_EQ(installed_sha(), ffmpeg_sha_);
  EXPECT_EQ(stored(), true);
  EXPECT_EQ(events_of<analytics::BootstrapSuccess>().size(), 1u);

  // The next start: a new bootstrapper, a damaged executable.
  {
    std::fstream exe(executable_path(), std::ios::in | std::ios::out | std::ios::binary);
    exe.seekp(-2, std::ios::end);
    exe.put('X');
  }
  ASSERT_NE(installed_sha(), ffmpeg_sha_);
  *registered = Bootstrapper(f.app, f.downloader, f.store,
                             {.status_hold = std::chrono::milliseconds(1), .stages = stages});
  f.app->clear_emitted();
  const auto calls_before = stages->calls().size();

  auto second = call("feature_bootstrap_initialise");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, true);
  ASSERT_TRUE(tw::testing::wait_until(
      [&] { return !registered->is_running() && stages->count("validate") == 4; }));
  EXPECT_THAT(status_types(), ElementsAre("VALIDATION_CRITICAL", "SUCCESS", "SUCCESS"));
  auto calls = stages->calls();
  ASSERT_GT(calls.size(), calls_before + 1);
  EXPECT_EQ(calls[calls_before + 1].stage, "validate");
  EXPECT_EQ(calls[calls_before + 1].last_status_type, "SUCCESS");
  EXPECT_EQ(installed_sha(), ffmpeg_sha_);
  EXPECT_EQ(stored(), true);
  EXPECT_EQ(events_of<analytics::BootstrapSuccess>().size(), 1u);
}

}  // namespace
}  // namespace bootstrap_e2e_test
}  // namespace tw::features::bootstrap
