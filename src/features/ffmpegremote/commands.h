// The bodies of the four IPC commands of the front end's ffmpeg work.
//
// `start` and `kill` never fail on their own; the two probes reject with the probe's error chain.
// Each body receives the program's one Executor as the injected `executor`.
//
//   co_await feature_ffmpegremote_start("thumbnails-gif", {"-i", gif, "-f", "null", "-"},
//   executor); auto frames = co_await feature_ffmpegremote_get_gif_frames_metadata(gif, executor);
#pragma once

#include "features/ffmpegremote/executor.h"
#include "service/ffmpeg/ffmpeg_probes.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tw::features::ffmpegremote {

// Null at once; the stop of the current task and the new run continue in the background.
boost::asio::awaitable<Result<void>> feature_ffmpegremote_start(
    std::string task_id, std::vector<std::string> ffmpeg_args, std::shared_ptr<Executor> executor);

// Null once the current task's kill request has been handed over (at once when there is none).
boost::asio::awaitable<Result<void>> feature_ffmpegremote_kill(std::shared_ptr<Executor> executor);

boost::asio::awaitable<Result<std::string>> feature_ffmpegremote_get_video_duration(
    std::string video_path, std::shared_ptr<Executor> executor);

boost::asio::awaitable<Result<service::ffmpeg::FramesMetadata>>
feature_ffmpegremote_get_gif_frames_metadata(std::string gif_path,
                                             std::shared_ptr<Executor> executor);

}  // namespace tw::features::ffmpegremote
