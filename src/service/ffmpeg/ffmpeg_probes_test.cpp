/*
 * Checks the ffmpeg probes on two levels: the line splitter and the two parsers on literal text,
 * then whole probe runs through an executable. For the runs, the fixture writes a shell script
 * that plays ffmpeg, and the fake lookup hands its path to the `Ffmpeg` object under test. A test
 * that needs a running process therefore sets the script or the path first, runs the coroutine to
 * its end with `run`, and then reads the result and, where it matters, the arguments the script
 * stored. One test uses an installed ffmpeg and is skipped where there is none.
 */
#include "service/ffmpeg/ffmpeg_probes.h"

#include "lib/runtime/block_on.h"
#include "support/file_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

namespace tw::service::ffmpeg {
namespace ffmpeg_probes_test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Lines = std::vector<std::string_view>;

TEST(FfmpegOutputLines, RunsOfCrAndLfAreOneBreakAndBlanksStay) {
  // The four break characters between `a` and `b` count as one break, a lone CR parts `b` from
  // `c`, and the run at the end adds no empty last line.
  EXPECT_EQ(ffmpeg_output_lines("a\r\n\r\nb\rc\n\n"), (Lines{"a", "b", "c"}));
  EXPECT_EQ(ffmpeg_output_lines("\n\r  Duration: x \n"), (Lines{"  Duration: x "}));
  EXPECT_EQ(ffmpeg_output_lines(""), Lines{});
  EXPECT_EQ(ffmpeg_output_lines("\r\n"), Lines{});
}

TEST(FfmpegDurationLine, TakesTheFirstLineWithADurationAndNoNa) {
  struct Case {
    std::string_view text;
    std::string_view line;  // empty: no qualifying line
  } cases[] = {
      {"Input #0\n  Duration: 00:00:05.00, start: 0.000000, bitrate: 1 kb/s\n",
       "  Duration: 00:00:05.00, start: 0.000000, bitrate: 1 kb/s"},
      {"  Duration: N/A, bitrate: N/A\n", ""},
      // A known duration with N/A elsewhere is skipped as well; a later line qualifies.
      {"  Duration: 00:00:01.00, start: 0, bitrate: N/A\n  Duration: 00:00:02.00, x\n",
       "  Duration: 00:00:02.00, x"},
      {"duration: 00:00:01.00\nDuration 00:00:01\n", ""},  // exact and case-sensitive
      {"  Duration: 00:00:03.00\r  Duration: 00:00:04.00\n", "  Duration: 00:00:03.00"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto r = ffmpeg_duration_line(ffmpeg_output_lines(c.text));
    if (c.line.empty()) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().full_text(), "ffmpeg-get-video-duration-failed-no-duration");
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.line);
    }
  }
}

constexpr std::string_view kPrefix = "[Parsed_showinfo_0 @ 0x5] ";

std::string frame_line(std::string_view middle) {
  return std::string(kPrefix) + std::string(middle);
}

// The cases vary one good line. A value may touch its key or follow it after blanks, so `n:   3`
// and `n:3` read alike, and a tab or a no-break space (C2 A0) separates as a blank does. A minus
// sign is accepted in the duration but not in the frame number or the size, and hexadecimal or
// half-written numbers such as `0x10` and `1e` are unreadable.
TEST(GifShowinfoParser, ReadsOneFramePerLineWithAllThreeValues) {
  struct Case {
    std::string_view middle;
    std::optional<FfmpegGifFrame> frame;
  } cases[] = {
      {"n:   3 pts:     30 pts_time:0.3 duration_time:0.1 s:320x240 i:P",
       FfmpegGifFrame{3, 0.1f, 320, 240}},
      {"n:3 duration_time:0.1 s:320x240", FfmpegGifFrame{3, 0.1f, 320, 240}},
      {"n: +7 duration_time: 2e-1 s: 1x1", FfmpegGifFrame{7, 0.2f, 1, 1}},
      {"n:3\tduration_time:0.1\xC2\xA0s:320x240", FfmpegGifFrame{3, 0.1f, 320, 240}},
      {"n:3 duration_time:.5 s:32x24", FfmpegGifFrame{3, 0.5f, 32, 24}},
      {"n:3 duration_time:1. s:32x24", FfmpegGifFrame{3, 1.0f, 32, 24}},
      {"n:3 duration_time:-0.04 s:32x24", FfmpegGifFrame{3, -0.04f, 32, 24}},
      // Once all three are read the rest of the line is ignored, broken values included.
      {"n:3 duration_time:0.1 s:32x24 n:x s:bad", FfmpegGifFrame{3, 0.1f, 32, 24}},
      // A later unreadable value clears an earlier good one.
      {"n:3 n:x duration_time:0.1 s:32x24", std::nullopt},
      {"n:3 duration_time:0.1 s:320x240x8", std::nullopt},
      {"n:3 duration_time:0.1 s:x240", std::nullopt},
      {"n:3 duration_time:0.1 s:320", std::nullopt},
      {"n:3 duration_time:0.1 s:320x-240", std::nullopt},
      {"n:3 duration_time:abc s:32x24", std::nullopt},
      {"n:3 duration_time:0x10 s:32x24", std::nullopt},
      {"n:3 duration_time:1e s:32x24", std::nullopt},
      {"n:3 duration_time:. s:32x24", std::nullopt},
      {"n:-3 duration_time:0.1 s:32x24", std::nullopt},
      {"n:18446744073709551616 duration_time:0.1 s:32x24", std::nullopt},  // u64 overflow
      {"n:3 s:32x24 duration_time:", std::nullopt},  // no next token: the line ends
      {"n:3 pts_time:0.3 s:32x24", std::nullopt},    // no duration_time at all
      {"duration_time:0.1 s:32x24", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string line = frame_line(c.middle);
    auto out = gif_showinfo_parser({line});
    if (c.frame) {
      // Frames compare with their defaulted `==`, so the float must match exactly: `0.1` has to
      // parse to the same float as `0.1f`.
      EXPECT_THAT(out.frames, ::testing::ElementsAre(*c.frame)) << c.middle;
    } else {
      EXPECT_THAT(out.frames, ::testing::IsEmpty()) << c.middle;
    }
  }
}

TEST(GifShowinfoParser, InfinityAndNanReadInAnyCase) {
  for (std::string_view word : {"inf", "-Infinity", "NaN", "INF"}) {
    const std::string line = frame_line("n:1 duration_time:" + std::string(word) + " s:2x2");
    auto out = gif_showinfo_parser({line});
    ASSERT_EQ(out.frames.size(), 1u) << word;
    EXPECT_FALSE(std::isfinite(out.frames[0].duration_seconds));
  }
  // 1e50 is above the largest float, about 3.4e38, and reads as infinity instead of making the
  // value unreadable.
  const std::string big = frame_line("n:1 duration_time:1e50 s:2x2");
  EXPECT_TRUE(std::isinf(gif_showinfo_parser({big}).frames.at(0).duration_seconds));
}

TEST(GifShowinfoParser, LaterDuplicateWinsAndFramesAreInNumericOrder) {
  // Frame numbers arrive as 10, 9, 2, 9 and leave as 2, 9, 10; ordering them as text would put 10
  // first. The second line for 9 replaces the whole frame, size as well as duration, and the line
  // without a frame adds nothing.
  const std::vector<std::string> lines = {
      frame_line("n:10 duration_time:0.1 s:32x24"), frame_line("n:9 duration_time:0.1 s:32x24"),
      "color_range:unknown color_space:unknown",    frame_line("n:2 duration_time:0.1 s:32x24"),
      frame_line("n:9 duration_time:0.25 s:64x48"),
  };
  const Lines views(lines.begin(), lines.end());
  auto out = gif_showinfo_parser(views);
  EXPECT_THAT(out.frames, ::testing::ElementsAre(FfmpegGifFrame{2, 0.1f, 32, 24},
                                                 FfmpegGifFrame{9, 0.25f, 64, 48},
                                                 FfmpegGifFrame{10, 0.1f, 32, 24}));
  EXPECT_THAT(gif_showinfo_parser({}).frames, ::testing::IsEmpty());
}

// Widened to double, 0.1f would print as 0.10000000149011612; the expected text is the shortest
// one that reads back as the same float. A whole number keeps its `.0`, and infinity becomes null
// because JSON has no number for it.
TEST(FramesMetadataWire, DurationIsTheShortestTextOfItsFloatValue) {
  FramesMetadata m{{{3, 0.1f, 320, 240}, {4, 1.0f, 1, 2}, {5, INFINITY, 1, 1}}};
  EXPECT_EQ(wire::write_json(m),
            R"({"frames":[{"index":3,"durationSeconds":0.1,"width":320,"height":240},)"
            R"({"index":4,"durationSeconds":1.0,"width":1,"height":2},)"
            R"({"index":5,"durationSeconds":null,"width":1,"height":1}]})");
  EXPECT_EQ(wire::write_json(FramesMetadata{}), R"({"frames":[]})");
}

// ---- runs through a fake ffmpeg -----------------------------------------------------------------

struct FakeSettings : features::usersettings::UserSettingsReader {
  bool value = false;
  asio::awaitable<bool> usersettings_get_hardware_acceleration_enabled() override {
    co_return value;
  }
};

struct FakeProvider : features::deps::ExecutablePathLookup {
  // Empty means that the lookup succeeds but knows no path, which the probes report as
  // `ffmpeg-executable-not-found`.
  std::optional<std::string> answer;
  asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
      std::string_view) override {
    co_return answer;
  }
};

using tw::testing::read_file_bytes;

class FfmpegProbesTest : public ::testing::Test {
 protected:
  FfmpegProbesTest() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tw-probes-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  ~FfmpegProbesTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A stand-in ffmpeg that records its arguments, one per line, and prints the canned texts.
  void fake_ffmpeg(std::string_view out, std::string_view err, int code) {
    std::ofstream(dir_ / "out.txt", std::ios::binary) << out;
    std::ofstream(dir_ / "err.txt", std::ios::binary) << err;
    const fs::path script = dir_ / "ffmpeg";
    // The unnamed stream is closed at the end of this statement, so the script is complete before
    // anything starts it. It stores the arguments first, then prints to standard output and
    // standard error in that order, and ends with `code`; `"$@"` keeps an argument with blanks on
    // one line.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / "args.txt").string()
                          << "'\ncat '" << (dir_ / "out.txt").string() << "'\ncat '"
                          << (dir_ / "err.txt").string() << "' >&2\nexit " << code << "\n";
    fs::permissions(script, fs::perms::owner_all);
    provider_->answer = script.string();
  }
  // Each run overwrites the file, so this tells of the last run only.
  std::string recorded_args() { return read_file_bytes(dir_ / "args.txt"); }

  template <class T>
  T run(asio::awaitable<T> a) {
    return tw::runtime::block_on(pool_.get_executor(), std::move(a));
  }

  fs::path dir_;
  std::shared_ptr<FakeSettings> settings_ = std::make_shared<FakeSettings>();
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  // Built from the two fakes, so it must be declared after them. The tests keep the same pointers
  // and can change the setting or the answer after construction.
  Ffmpeg ffmpeg_{settings_, provider_};
  // Declared last and so destroyed first: the pool joins its threads while the objects that its
  // coroutines use still exist.
  asio::thread_pool pool_{2};
};

TEST_F(FfmpegProbesTest, DurationJoinsStdoutBeforeStderrAndIgnoresTheExitStatus) {
  // The last stdout line has no break: it runs straight into the first stderr line.
  fake_ffmpeg("x Duration: 00:00:09.00, bitrate: N/A\nhead", "er Duration: 00:00:01.50, start\n",
              1);
  // The line with 00:00:09.00 is passed over because its bitrate is `N/A`. `head` and `er` then
  // join to `header`, which shows that stdout comes first and that nothing is put between the two
  // texts.
  auto line = run(ffmpeg_get_video_duration(ffmpeg_, "/v/a b.mp4"));
  ASSERT_TRUE(line) << line.error().full_text();
  EXPECT_EQ(*line, "header Duration: 00:00:01.50, start");
  EXPECT_EQ(recorded_args(), "-y\n-hide_banner\n-nostdin\n-i\n/v/a b.mp4\n");

  fake_ffmpeg("", "  Duration: N/A, start: 0\n", 0);
  EXPECT_EQ(run(ffmpeg_get_video_duration(ffmpeg_, "/v/x")).error().full_text(),
            "ffmpeg-get-video-duration-failed-no-duration");
}

TEST_F(FfmpegProbesTest, GifFramesRunShowinfoWithTheHardwarePrefix) {
  settings_->value = true;
  fake_ffmpeg("",
              frame_line("n:   1 pts:10 duration_time:0.1 s:320x240\n") +
                  frame_line("n:   0 pts:0 duration_time:0.04 s:320x240\n"),
              0);
  auto frames = run(ffmpeg_get_gif_frames_metadata(ffmpeg_, "/g/an;im.gif"));
  ASSERT_TRUE(frames) << frames.error().full_text();
  EXPECT_EQ(wire::write_json(*frames),
            R"({"frames":[{"index":0,"durationSeconds":0.04,"width":320,"height":240},)"
            R"({"index":1,"durationSeconds":0.1,"width":320,"height":240}]})");
  EXPECT_EQ(recorded_args(),
            "-y\n-hide_banner\n-nostdin\n-hwaccel\nauto\n-i\n/g/an;im.gif\n-vf\nshowinfo\n"
            "-fps_mode\npassthrough\n-f\nnull\n-\n");

  // The process did run, so a file it cannot open gives an empty frame list and not an error; only
  // a failed lookup or run is one.
  fake_ffmpeg("", "/g/missing.gif: No such file or directory\n", 1);
  frames = run(ffmpeg_get_gif_frames_metadata(ffmpeg_, "/g/missing.gif"));
  ASSERT_TRUE(frames);
  EXPECT_THAT(frames->frames, ::testing::IsEmpty());
}

TEST_F(FfmpegProbesTest, ErrorsCarryTheLookupUnchangedAndTheRunUnderEachKey) {
  // No answer is set yet, so the lookup fails, and the full text is its key alone with no probe's
  // key in front.
  EXPECT_EQ(run(ffmpeg_get_video_duration(ffmpeg_, "/v")).error().full_text(),
            "ffmpeg-executable-not-found");
  EXPECT_EQ(run(ffmpeg_get_gif_frames_metadata(ffmpeg_, "/g")).error().full_text(),
            "ffmpeg-executable-not-found");

  // Now the lookup succeeds and starting the process fails, so each probe puts its own key over
  // the runner's error.
  provider_->answer = (dir_ / "no-such-ffmpeg").string();
  auto d = run(ffmpeg_get_video_duration(ffmpeg_, "/v"));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "ffmpeg-get-video-duration-error");
  EXPECT_THAT(d.error().chain(), ::testing::Contains(::testing::StartsWith(
                                     "executor-execute-command-failed " + *provider_->answer)));
  auto g = run(ffmpeg_get_gif_frames_metadata(ffmpeg_, "/g"));
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().message(), "ffmpeg-gif-showinfo-error");
}

TEST_F(FfmpegProbesTest, AHangingProbeIsKilledAtItsDeadline) {
  const fs::path script = dir_ / "ffmpeg";
  // `exec` replaces the shell with `sleep`, so the kill hits the sleeping process itself and no
  // child is left holding the output pipes open.
  std::ofstream(script) << "#!/bin/sh\nexec sleep 30\n";
  fs::permissions(script, fs::perms::owner_all);
  provider_->answer = script.string();
  const auto started = std::chrono::steady_clock::now();
  auto d =
      run(ffmpeg_get_video_duration(ffmpeg_, "/v", {.timeout = std::chrono::milliseconds(100)}));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "ffmpeg-get-video-duration-error");
  EXPECT_EQ(d.error().root_cause(), "process-timed-out timeout_ms=100");
  // Ten seconds is far above the 100 ms deadline yet below the 30 seconds of the sleep, so passing
  // proves that the process was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// ---- the real ffmpeg, on media made here ------------------------------------------------------

TEST_F(FfmpegProbesTest, RealFfmpegOnGeneratedMedia) {
  if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  provider_->answer = "/usr/bin/ffmpeg";
  const std::string gif = (dir_ / "anim.gif").string();
  // A test picture of 32x24 at 10 frames a second for 0.3 seconds makes a GIF of three frames of
  // 0.1 seconds each, the numbers expected below.
  auto made = run(osexec::executor_execute_command(
      "/usr/bin/ffmpeg",
      {"-y", "-hide_banner", "-nostdin", "-f", "lavfi", "-i", "testsrc=s=32x24:r=10:d=0.3", gif}));
  ASSERT_TRUE(made && made->success);

  auto line = run(ffmpeg_get_video_duration(ffmpeg_, gif));
  ASSERT_TRUE(line) << line.error().full_text();
  EXPECT_THAT(*line, ::testing::StartsWith("  Duration: 00:00:00.30, "));
  EXPECT_EQ(run(ffmpeg_get_video_duration(ffmpeg_, (dir_ / "none.mp4").string())).error().message(),
            "ffmpeg-get-video-duration-failed-no-duration");

  // Older ffmpeg releases (Debian's 5.1) print no duration_time in showinfo lines; newer ones do.
  auto raw = run(osexec::executor_execute_command(
      "/usr/bin/ffmpeg", {"-hide_banner", "-nostdin", "-i", gif, "-vf", "showinfo", "-fps_mode",
                          "passthrough", "-f", "null", "-"}));
  ASSERT_TRUE(raw);
  auto frames = run(ffmpeg_get_gif_frames_metadata(ffmpeg_, gif));
  ASSERT_TRUE(frames) << frames.error().full_text();
  if (raw->stderr.find("duration_time:") == std::string::npos) {
    EXPECT_THAT(frames->frames, ::testing::IsEmpty());
  } else {
    ASSERT_EQ(frames->frames.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(frames->frames[i].index, i);
      EXPECT_EQ(frames->frames[i].width, 32u);
      EXPECT_EQ(frames->frames[i].height, 24u);
      // The tolerance covers the gap between the float 0.1 and the double 0.1, about 1.5e-9.
      EXPECT_NEAR(frames->frames[i].duration_seconds, 0.1, 1e-6);
    }
  }
}

}  // namespace
}  // namespace ffmpeg_probes_test
}  // namespace tw::service::ffmpeg
