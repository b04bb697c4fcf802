/*
 * Connects the IPC commands to the shared Executor: start and kill act on its current task, while
 * the two probes borrow its Ffmpeg and pass their results through unchanged.
 */
#include "features/ffmpegremote/commands.h"

namespace tw::features::ffmpegremote {

namespace asio = boost::asio;

asio::awaitable<Result<void>> feature_ffmpegremote_start(std::string task_id,
                                                         std::vector<std::string> ffmpeg_args,
                                                         std::shared_ptr<Executor> executor) {
  // Nothing is awaited here, so success says that the run was spawned; a later failure to start
  // goes to the error report.
  executor->start(std::move(task_id), std::move(ffmpeg_args));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> feature_ffmpegremote_kill(std::shared_ptr<Executor> executor) {
  co_await executor->kill_current_task();
  co_return Result<void>{};
}

asio::awaitable<Result<std::string>> feature_ffmpegremote_get_video_duration(
    std::string video_path, std::shared_ptr<Executor> executor) {
  // `executor->ffmpeg()` is a reference into the Executor; the shared pointer held in this
  // coroutine's frame keeps it valid while the probe is suspended.
  auto line = co_await service::ffmpeg::ffmpeg_get_video_duration(executor->ffmpeg(),
                                                                  std::move(video_path));
  co_return line;
}

asio::awaitable<Result<service::ffmpeg::FramesMetadata>>
feature_ffmpegremote_get_gif_frames_metadata(std::string gif_path,
                                             std::shared_ptr<Executor> executor) {
  auto frames = co_await service::ffmpeg::ffmpeg_get_gif_frames_metadata(executor->ffmpeg(),
                                                                         std::move(gif_path));
  co_return frames;
}

}  // namespace tw::features::ffmpegremote
