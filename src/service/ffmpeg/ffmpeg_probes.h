// What the media-preview window asks of ffmpeg before it shows a file: the duration line of a
// video and the timing and size of every frame of an animated GIF.
//
// Each probe runs ffmpeg once to its end, joins standard output and standard error (in that
// order, with nothing between them), splits the text into lines at every run of CR and LF, and
// reads the lines. The exit status is never examined: ffmpeg exits with an error when it is
// given no output file, yet it has printed what the probe needs. The parsers are exposed for
// callers that hold ffmpeg's text already, and for tests.
//
//   auto line = co_await ffmpeg_get_video_duration(ffmpeg, "/v/clip.mp4");
//   // "  Duration: 00:00:05.00, start: 0.000000, bitrate: 1 kb/s"
//   auto frames = co_await ffmpeg_get_gif_frames_metadata(ffmpeg, "/v/anim.gif");
//   tw::wire::write_json(*frames);
//   // {"frames":[{"index":0,"durationSeconds":0.1,"width":320,"height":240}]}
#pragma once

#include "service/ffmpeg/ffmpeg.h"
#include "service/osexec/run_to_completion.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::service::ffmpeg {

struct FfmpegGifFrame {
  std::uint64_t index = 0;
  float duration_seconds = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  friend bool operator==(const FfmpegGifFrame&, const FfmpegGifFrame&) = default;
};

struct FramesMetadata {
  std::vector<FfmpegGifFrame> frames;
};

constexpr auto wire_description(wire::For<FfmpegGifFrame>) {
  using namespace wire;
  return record("FfmpegGifFrame", field("index", &FfmpegGifFrame::index),
                field("durationSeconds", &FfmpegGifFrame::duration_seconds),
                field("width", &FfmpegGifFrame::width), field("height", &FfmpegGifFrame::height));
}

constexpr auto wire_description(wire::For<FramesMetadata>) {
  using namespace wire;
  return record("FramesMetadata", field("frames", &FramesMetadata::frames));
}

// A probe that hangs (a stalled network mount, a pathological file) is killed after this long.
inline constexpr std::chrono::seconds kProbeTimeout{60};

// `stdout` immediately followed by `stderr`, cut at every run of CR and LF; no line is empty and
// every other character, leading blanks included, stays in its line.
std::vector<std::string_view> ffmpeg_output_lines(std::string_view joined);

// The first line holding "Duration:" and no "N/A" anywhere, unchanged; or
// "ffmpeg-get-video-duration-failed-no-duration".
Result<std::string> ffmpeg_duration_line(const std::vector<std::string_view>& lines);

// Reads showinfo's frame lines ("n:", "duration_time:" and "s:WxH" of each line with
// "duration_time"); a later line with the same frame number replaces an earlier one; frames come
// out ordered by number. Lines that lack a readable value add nothing.
FramesMetadata gif_showinfo_parser(const std::vector<std::string_view>& lines);

// Runs "-i {video_path}" after the common leading arguments. Errors: the path lookup's unchanged,
// "ffmpeg-get-video-duration-error" over the runner's, or the no-duration error above.
boost::asio::awaitable<Result<std::string>> ffmpeg_get_video_duration(
    const Ffmpeg& ffmpeg, std::string video_path, osexec::ExecuteOptions options = {kProbeTimeout});

// Runs "-i {gif_path} -vf showinfo -fps_mode passthrough -f null -". Errors: the path lookup's
// unchanged, or "ffmpeg-gif-showinfo-error" over the runner's; no frame line is an empty list.
boost::asio::awaitable<Result<FramesMetadata>> ffmpeg_get_gif_frames_metadata(
    const Ffmpeg& ffmpeg, std::string gif_path, osexec::ExecuteOptions options = {kProbeTimeout});

}  // namespace tw::service::ffmpeg
