// The whole road of a copy: the monitor's thread and window on a test's window-message system,
// the listener and the real media-file handler with its engine, with only video files asked for.
#include "features/mediaclipboard/auto_compression.h"

#include <gtest/gtest.h>

#include <fstream>

#include "features/mediaclipboard/test_support.h"
#include "features/mf/trigger/trigger_test_support.h"
#include "service/osexec/run_to_completion.h"

namespace auto_compression_e2e_test {
namespace {

using namespace tw::features;
namespace fs = std::filesystem;

// Both files travel in one copy, so the tracked clip also serves as the sign that the PDF's pass
// has reached the intake.
TEST(ClipboardAutoCompressionEndToEndTest, ACopiedClipIsTrackedAndStartedAndAPdfIsSkipped) {
  mf::testing::StartFixture f;
  f.install(
      mf::testing::extension_record("video-a", common::MediaType::video,
                                    mf::testing::test_extension_code("video-a", "video", {"mp4"})));
  // The clipboard pass does not look at file types, so the PDF has to be turned away behind the
  // hand-over, by this setting.
  f.setting("clipboard_auto_compression_media_types", R"(["video"])");
  const fs::path clip = f.f_.xdg.root() / "clip.mp4";
  // A real clip of one second, 64x48 at 5 frames a second, gives the engine true media to work on.
  // The test needs ffmpeg at this path.
  auto made = f.run(tw::service::osexec::executor_execute_command(
      "/usr/bin/ffmpeg", {"-y", "-hide_banner", "-nostdin", "-f", "lavfi", "-i",
                          "testsrc=size=64x48:rate=5", "-t", "1", clip.string()}));
  // Without this check a failed ffmpeg run would show up later as a clip that the monitor missed.
  ASSERT_TRUE(made && fs::exists(clip));
  const fs::path pdf = f.f_.xdg.root() / "paper.pdf";
  std::ofstream(pdf) << "%PDF-1.4\n%%EOF\n";

  mediaclipboard::testing::MonitorParts parts;
  // The hand-over is the real intake of the media-file handler, while the window messages, the
  // clipboard and the sleeper come from the test parts.
  mediaclipboard::Handler handler{.app = f.f_.app,
                                  .auto_compression = {.app = f.f_.app,
                                                       .messages = parts.messages,
                                                       .clipboard = parts.clipboard,
                                                       .hand_over = mf::handler_intake(f.handler_),
                                                       .sleep = parts.sleeper.sleeper()},
                                  .media_files = f.handler_,
                                  .settings = f.handler_->user_settings_storage};
  ASSERT_TRUE(f.run(mediaclipboard::clipboard_auto_compression_set_listening(handler, true)));

  ASSERT_TRUE(parts.other.copy_files({clip.string(), pdf.string()}));
  // The pass runs in the listener task, so its result has to be polled for.
  ASSERT_TRUE(tw::testing::wait_until([&] {
    return mf::media_files_handler_find_by_input_path(*f.handler_, clip.string()).has_value();
  }));
  const auto tracked = mf::media_files_handler_find_by_input_path(*f.handler_, clip.string());
  EXPECT_TRUE(std::holds_alternative<common::source::ClipboardMonitor>(tracked->source));
  // Processing was started for it: the engine has its job.
  ASSERT_TRUE(tw::testing::wait_until([&] { return f.job(tracked->id).has_value(); }));
  f.wait_jobs_settled();
  // Checked after the jobs have settled, because an absence cannot be waited for.
  EXPECT_FALSE(mf::media_files_handler_find_by_input_path(*f.handler_, pdf.string()));

  // Stopping joins the monitor thread before the parts it uses are destroyed, and the assertion
  // covers the quit message too.
  ASSERT_TRUE(f.run(mediaclipboard::clipboard_auto_compression_set_listening(handler, false)));
}

}  // namespace
}  // namespace auto_compression_e2e_test
