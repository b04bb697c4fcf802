/*
 * Runs ffmpeg processes as detached coroutines and forwards their output to the app as events. A
 * start empties the shared slot, spawns the stop of what it took, and spawns a run that resolves
 * the executable, starts the process, stores its kill sender in the slot and then pumps output
 * until the stream ends or a killed exit arrives. Stops work through the same slot: whoever takes
 * the entry owns the kill sender. The slot's mutex is held for short reads and exchanges, not
 * across a co_await.
 */
#include "features/ffmpegremote/executor.h"

#include "features/analytics/report.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/shell.h"

#include <exception>

namespace tw::features::ffmpegremote {
namespace {

namespace asio = boost::asio;
namespace osexec = service::osexec;

// The key serves both as the report's name and as the outermost context, so the cause chain begins
// with it, as in "frff-execute-error", "ffmpeg-executable-not-found".
void report_execute_error(Error error) {
  analytics::report_non_fatal_error(kExecuteErrorKey,
                                    std::move(error).context(std::string(kExecuteErrorKey)));
}

}  // namespace

Executor::Executor(std::weak_ptr<platform::shell::App> app, service::ffmpeg::Ffmpeg ffmpeg,
                   asio::any_io_executor executor)
    : app_(std::move(app)),
      ffmpeg_(std::move(ffmpeg)),
      executor_(std::move(executor)),
      slot_(std::make_shared<Slot>()) {}

// Reading and emptying happen under one lock, so of two concurrent stops one gets the entry and
// the other gets nullopt.
std::optional<RunningTask> Executor::take_current() {
  std::lock_guard lock(slot_->mutex);
  return std::exchange(slot_->entry, std::nullopt);
}

std::optional<std::string> Executor::current_task_id() const {
  std::lock_guard lock(slot_->mutex);
  if (!slot_->entry) return std::nullopt;
  return slot_->entry->task_id;
}

// Between this call and the moment the run stores its entry the slot is empty, and
// `current_task_id` gives nullopt.
void Executor::start(std::string task_id, std::vector<std::string> ffmpeg_args) {
  // The entry to stop is taken here, before either task exists: the stop can then never reach
  // the entry that this start's own run task is about to store.
  spawn_stop(take_current());
  Executor self = *this;
  auto run = run_task(std::move(self), std::move(task_id), std::move(ffmpeg_args));
  runtime::spawn_reported(executor_, std::move(run), kExecuteErrorKey);
}

void Executor::spawn_stop(std::optional<RunningTask> taken) {
  auto stop = stop_task(std::move(taken));
  runtime::spawn_reported(executor_, std::move(stop), "frff-kill-current-task-error");
}

asio::awaitable<void> Executor::stop_task(std::optional<RunningTask> taken) {
  if (!taken) co_return;
  co_await osexec::process_send_kill(std::move(taken->kill_sender));
}

// Not a coroutine itself: the slot is emptied at the call, and the returned awaitable already
// carries the entry, even before it is awaited.
asio::awaitable<void> Executor::kill_current_task() {
  return stop_task(take_current());
}

// A coroutine, unlike `kill_current_task`, so the entry is taken when the spawned task runs.
// `self` by value keeps the slot alive until then.
asio::awaitable<void> Executor::kill_task(Executor self) {
  co_await self.kill_current_task();
}

void Executor::kill_current_task_if_id_starts_with(std::string_view prefix) {
  {
    // The scope releases the mutex before the stop is spawned, as `take_current` locks the same
    // one and a std::mutex cannot be locked twice by its holder.
    std::lock_guard lock(slot_->mutex);
    if (!slot_->entry || !slot_->entry->task_id.starts_with(prefix)) return;
  }
  // The stop takes whatever entry is current when it runs.
  Executor self = *this;
  auto stop = kill_task(std::move(self));
  runtime::spawn_reported(executor_, std::move(stop), "frff-kill-current-task-error");
}

asio::awaitable<void> Executor::run_task(Executor self, std::string task_id,
                                         std::vector<std::string> ffmpeg_args) {
  auto path = co_await self.ffmpeg_.ffmpeg_get_executable_path();
  if (!path) {
    report_execute_error(std::move(path).error());
    co_return;
  }
  // The views point into `ffmpeg_args`, which stays in this coroutine's frame; moving or changing
  // that vector before the arguments are built would leave them dangling.
  std::vector<std::string_view> own(ffmpeg_args.begin(), ffmpeg_args.end());
  auto args = co_await self.ffmpeg_.ffmpeg_build_args(std::move(own));
  auto started = osexec::executor_start_command(self.executor_, std::move(*path), std::move(args));
  if (!started) {
    report_execute_error(std::move(started).error());
    co_return;
  }
  // The entry is stored after the process has started, so a failed start leaves the slot as it
  // was. Something can be replaced here when two starts overlap: the second found the slot still
  // empty, and whichever run stores later displaces the other.
  std::optional<RunningTask> replaced;
  {
    std::lock_guard lock(self.slot_->mutex);
    replaced = std::exchange(self.slot_->entry, RunningTask{task_id, std::move(started->kill)});
  }
  // Released outside the lock: a replaced entry's last kill sender ends its process.
  replaced.reset();

  auto& output = started->output;
  // Set by a killed exit: the rest of the batch is skipped and the output closed, so no line
  // follows that event. A normal exit leaves it false, and the loop goes on until the stream ends.
  // The slot is not cleared here in either case.
  bool killed_exit = false;
  std::vector<osexec::ExecutorOutput> items;
  while (co_await output.async_receive_all(items)) {
    for (auto& item : items) {
      if (killed_exit) break;
      std::visit(
          [&](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, osexec::ExecutorStdout>) {
              self.emit(OutputStdout{std::move(v.line)});
            } else if constexpr (std::is_same_v<T, osexec::ExecutorStderr>) {
              self.emit(OutputStderr{std::move(v.line)});
            } else {
              if (v.killed) killed_exit = true;
              self.emit(OutputExit{std::move(v.output), v.killed});
            }
          },
          item);
    }
    if (killed_exit) {
      output.close();
      co_return;
    }
  }
}

// The payload goes through its wire description to text and back to a JSON value for the app.
// Parsing runs with exceptions off, so unparsable text gives a discarded value instead of ending
// the run task.
void Executor::emit(const OutputEventPayload& payload) const {
  auto app = app_.lock();
  if (!app) return;
  // A payload that cannot be sent is dropped; the task keeps forwarding.
  auto json = nlohmann::json::parse(wire::write_json(payload), nullptr, false);
  if (!json.is_discarded()) (void)app->emit(kOutputEventName, std::move(json));
}

}  // namespace tw::features::ffmpegremote
