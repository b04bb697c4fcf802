// Compress deep links end to end: the link's task over the real media-file handler and the whole
// engine, the ffmpeg test extension installed as the preferred one over Debian's ffmpeg. The
// link's quality reaches the encoder, and a per-file name from the link never places an output
// outside its folder. They need ffmpeg and ffprobe on PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "e2e/served_harness.h"
#include "features/analytics/report.h"
#include "features/deeplinks/actions.h"
#include "features/deeplinks/handler.h"
#include "features/ext/engine/job_table.h"
#include "features/mf/handler.h"
#include "lib/runtime/block_on.h"
#include "service/sql/test_support.h"
#include "utils/base64.h"

namespace tw::testing::e2e {
namespace {

namespace fs = std::filesystem;
namespace engine = features::ext::engine;

// The base64url text of a per-file entry, as a link carries it.
std::string link_entry(std::string_view json) {
  std::string text = base64_encode(json);
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  text.erase(text.find_last_not_of('=') + 1);
  return text;
}

class E2eDeeplinks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto served = ServedHarness::create(dir_.path(), "tarnwhistle_e2e_deeplinks_unused_secret");
    ASSERT_TRUE(served) << served.error().debug_text();
    s_ = std::move(*served);
    harness_ = s_->harness.get();
    // The qualities the links name are options of the manifest, so the intake keeps them.
    auto stored = harness_->store_manifest(
        {{"presets_options",
          R"({video: {sections: [{id: "quality", options: [{id: "high"}, {id: "low"}]}]}})"}});
    ASSERT_TRUE(stored) << stored.error().debug_text();
  }
  void TearDown() override {
    if (harness_) {
      EXPECT_TRUE(harness_->wait_for([] { return true; }));
    }
  }

  // Runs the link's task to its end: the files are handed over and processing has started.
  void open_link(const std::string& link) {
    const features::deeplinks::Handler handler{.app = s_->app};
    runtime::block_on(harness_->runtime().executor(),
                      features::deeplinks::deeplinks_handle_url(handler, {link}));
  }
  // The id the handler tracks `input` under; empty when it does not.
  std::string tracked_id(const fs::path& input) {
    for (const auto& [id, file] :
         features::mf::media_files_handler_get_files(*harness_->media_files()))
      if (file.input_path == input.string()) return id;
    return "";
  }
  // Waits for the job's end: its state Completed or Error, and for a finished run its history row.
  std::optional<engine::Job> ended(const std::string& id) {
    const auto done = [&] {
      const auto state = harness_->job_state(id);
      if (!state) return false;
      const engine::Job::variant& v = *state;
      if (std::holds_alternative<engine::JobError>(v)) return true;
      const auto rows = harness_->history(id);
      return std::holds_alternative<engine::JobCompleted>(v) && rows && !rows->empty();
    };
    EXPECT_TRUE(harness_->wait_for(done)) << id;
    return harness_->job_state(id);
  }
  std::string job_error(const std::optional<engine::Job>& state) {
    const auto* error =
        state ? std::get_if<engine::JobError>(&static_cast<const engine::Job::variant&>(*state))
              : nullptr;
    return error ? error->error : "";
  }
  static std::size_t regular_files_under(const fs::path& dir) {
    std::size_t n = 0;
    if (fs::exists(dir))
      for (const auto& entry : fs::recursive_directory_iterator(dir))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

  service::sql::testing::TempDir dir_{"e2e-deeplinks"};
  std::unique_ptr<ServedHarness> s_;
  EngineHarness* harness_ = nullptr;
};

// One clip per quality: each file is encoded at its link's quality and named by it, and the low
// one comes out smaller than the high one and than its input.
TEST_F(E2eDeeplinks, ACompressLinksQualityReachesTheEncoderAndLowComesOutSmaller) {
  features::analytics::ScopedRecordingReports reports;
  const fs::path in_dir = dir_.path() / "qualities";
  const fs::path out_dir = dir_.path() / "out";
  fs::create_directories(in_dir);
  std::map<std::string, fs::path> clips;
  for (const char* quality : {"high", "low"}) {
    auto clip = make_test_clip(in_dir, {.file_name = std::string(quality) + ".mp4"});
    ASSERT_TRUE(clip) << clip.error().debug_text();
    clips[quality] = *clip;
  }
  ASSERT_TRUE(harness_->select_output(out_dir, "{input} {quality}"));

  // A quality for every file of the link, and one per file.
  open_link("tarnwhistle://desktop/files/compress?file_paths=" + clips["low"].string() +
            "&quality=low");
  open_link("tarnwhistle://desktop/files/compress?file_paths[]=" + clips["high"].string() +
            "&quality[]=high");
  std::map<std::string, std::int64_t> sizes;
  for (const auto& [quality, clip] : clips) {
    SCOPED_TRACE(quality);
    const std::string id = tracked_id(clip);
    ASSERT_FALSE(id.empty());
    const auto state = ended(id);
    ASSERT_TRUE(state && std::holds_alternative<engine::JobCompleted>(
                             static_cast<const engine::Job::variant&>(*state)))
        << job_error(state);
    const auto rows = harness_->history(id);
    ASSERT_TRUE(rows && rows->size() == 1u);
    const HistoryRow& row = rows->front();
    EXPECT_EQ(row.status, "success");
    EXPECT_EQ(row.presets_override, R"({"quality":{"type":")" + quality + R"("}})");
    const fs::path placed = out_dir / (quality + " " + quality + ".mp4");
    EXPECT_EQ(row.output_file_path, placed.string());
    ASSERT_TRUE(fs::exists(placed));
    auto seconds = probe_duration_seconds(placed);
    ASSERT_TRUE(seconds) << seconds.error().debug_text();
    EXPECT_NEAR(*seconds, 5.0, 0.1);
    sizes[quality] = static_cast<std::int64_t>(fs::file_size(placed));
  }
  EXPECT_LT(sizes["low"], sizes["high"]);
  EXPECT_LT(sizes["low"], static_cast<std::int64_t>(fs::file_size(clips["low"])));
  for (const auto& key : reports.keys())
    EXPECT_FALSE(key.starts_with("deeplinks")) << key;
}

// The link's name for the file reaches the handler unchanged; where it becomes a path the checked
// join refuses anything but one component, so the job ends in error and nothing is written
// anywhere.
TEST_F(E2eDeeplinks, ACustomNameThatClimbsOutOfItsFolderEndsInErrorAndWritesNothing) {
  features::analytics::ScopedRecordingReports reports;
  const fs::path parent = dir_.path() / "outputs";
  const fs::path out_dir = parent / "inner";
  fs::create_directories(out_dir);
  const std::string entry = R"({"outputDirectory":{"type":"CustomDirectory","absolutePath":")" +
                            out_dir.string() +
                            R"("},"outputFileName":{"type":"CustomName","name":"../escape"}})";

  open_link("tarnwhistle://desktop/files/compress?file_paths=" + s_->clip.string() +
            "&presets[0]=" + link_entry(entry));
  const std::string id = tracked_id(s_->clip);
  ASSERT_FALSE(id.empty());
  const std::string error = job_error(ended(id));
  EXPECT_NE(error.find("checked-file-name-refused"), std::string::npos) << error;
  EXPECT_EQ(regular_files_under(parent), 0u);
  EXPECT_FALSE(fs::exists(parent / "escape.mp4"));
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.mp4"));
  EXPECT_EQ(regular_files_under(harness_->cache_dir() / "intermediate-output"), 0u);
  EXPECT_TRUE(fs::exists(s_->clip));
  for (const auto& key : reports.keys())
    EXPECT_FALSE(key.starts_with("deeplinks")) << key;
}

}  // namespace
}  // namespace tw::testing::e2e
