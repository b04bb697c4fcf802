// The front end's own ffmpeg tasks: one current task for the whole program, its output streamed
// to the web views as events, and the probes the media-preview window asks for.
//
// The media-preview window extracts trimmer thumbnails and GIF frames by running ffmpeg command
// lines of its own. `start` stops the task that is current at the moment of the call and starts
// the new one; every line of the new process and finally its exit become one
// "frontend-remote-ffmpeg-output" event each. The front end's arguments follow the common
// leading ones as separate argv entries, never through a shell. A task that cannot start is
// reported ("frff-execute-error") and sends no event. Copies of an Executor share the slot.
//
//   Executor executor(app, ffmpeg, runtime.executor());
//   executor.start("thumbnails-video", {"-i", path, "-vf", "fps=1", "-f", "image2pipe", "-"});
//   co_await executor.kill_current_task();                  // the front end's abort
//   executor.kill_current_task_if_id_starts_with("thumbnails-");   // preview window closed
#pragma once

#include "service/ffmpeg/ffmpeg.h"
#include "service/osexec/exit_output.h"
#include "service/osexec/runner.h"
#include "utils/wire/wire.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::platform::shell {
class App;
}

namespace tw::features::ffmpegremote {

inline constexpr std::string_view kOutputEventName = "frontend-remote-ffmpeg-output";
inline constexpr std::string_view kExecuteErrorKey = "frff-execute-error";

struct OutputStdout {
  std::string line;
  friend bool operator==(const OutputStdout&, const OutputStdout&) = default;
};
struct OutputStderr {
  std::string line;
  friend bool operator==(const OutputStderr&, const OutputStderr&) = default;
};
struct OutputExit {
  service::osexec::ExitOutput output;
  bool killed = false;
  friend bool operator==(const OutputExit&, const OutputExit&) = default;
};
using OutputEventPayload = std::variant<OutputStdout, OutputStderr, OutputExit>;

constexpr auto wire_description(wire::For<OutputEventPayload>) {
  using namespace wire;
  return internally_tagged<OutputEventPayload>(
      "OutputEventPayload", "type",
      variant<OutputStdout>("stdout", field("line", &OutputStdout::line)),
      variant<OutputStderr>("stderr", field("line", &OutputStderr::line)),
      variant<OutputExit>("exit", field("output", &OutputExit::output),
                          field("killed", &OutputExit::killed)));
}

struct RunningTask {
  std::string task_id;
  service::osexec::KillRequestSender kill_sender;
};

class Executor {
 public:
  // `app` is held weakly (the executor lives in the app's own state); events to a gone app are
  // dropped. Tasks run on `executor`.
  Executor(std::weak_ptr<platform::shell::App> app, service::ffmpeg::Ffmpeg ffmpeg,
           boost::asio::any_io_executor executor);

  // Stops the task current now and starts the new one; returns at once.
  void start(std::string task_id, std::vector<std::string> ffmpeg_args);
  // Empties the slot and hands the kill request of its entry over (nothing when it was empty).
  // Does not wait for the process to end: its run task sends the killed exit.
  boost::asio::awaitable<void> kill_current_task();
  // Spawns the stop when the current entry's id begins with `prefix` (byte-wise).
  void kill_current_task_if_id_starts_with(std::string_view prefix);

  const service::ffmpeg::Ffmpeg& ffmpeg() const { return ffmpeg_; }
  // The current entry's id, for tests and diagnostics.
  std::optional<std::string> current_task_id() const;

 private:
  struct Slot {
    mutable std::mutex mutex;
    std::optional<RunningTask> entry;
  };

  std::optional<RunningTask> take_current();
  void spawn_stop(std::optional<RunningTask> taken);
  // Detached tasks own a copy of the executor, so they outlive the command that spawned them.
  static boost::asio::awaitable<void> run_task(Executor self, std::string task_id,
                                               std::vector<std::string> ffmpeg_args);
  static boost::asio::awaitable<void> stop_task(std::optional<RunningTask> taken);
  static boost::asio::awaitable<void> kill_task(Executor self);
  void emit(const OutputEventPayload& payload) const;

  std::weak_ptr<platform::shell::App> app_;
  service::ffmpeg::Ffmpeg ffmpeg_;
  boost::asio::any_io_executor executor_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace tw::features::ffmpegremote
