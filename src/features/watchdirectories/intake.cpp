#include "features/watchdirectories/intake.h"

#include <sys/stat.h>

#include "features/analytics/report.h"

namespace tw::features::watchdirectories {
namespace asio = boost::asio;
namespace fswatch = platform::fswatch;

namespace {

bool vanished(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0;
}

// Adds the kept paths and says whether a settle task must be started.
bool add_pending(const Handler& handler, const std::vector<std::string>& paths) {
  std::lock_guard lock(handler.runtime_state->mutex);
  auto& state = handler.runtime_state->state;
  for (const auto& path : paths)
    state.pending_paths.try_emplace(path);
  if (state.settle_running) return false;
  state.settle_running = true;
  return true;
}

void handle_event(const Handler& handler, const fswatch::WatchEvent& event) {
  for (const auto& path : event.paths)
    if (vanished(path)) watch_directories_forget_path(handler, path);
  if (!watch_directories_event_kind_kept(event.kind)) return;
  std::vector<std::string> watched;
  {
    std::lock_guard lock(handler.runtime_state->mutex);
    watched = handler.runtime_state->state.watched_directories;
  }
  if (watched.empty()) return;
  std::vector<std::string> kept;
  for (const auto& path : event.paths)
    if (deepest_watched_directory(watched, path)) kept.push_back(path);
  if (kept.empty()) return;
  if (!add_pending(handler, kept)) return;
  if (auto app = handler.app.lock()) app->spawn(watch_directories_settle_task(handler));
}

}  // namespace

void watch_directories_forget_path(const Handler& handler, const std::string& path) {
  const auto now = handler.clock->now();
  std::lock_guard lock(handler.runtime_state->mutex);
  watch_directories_forget_path_locked(handler.runtime_state->state, path, now);
}

void watch_directories_remove_pending_path(const Handler& handler, const std::string& path) {
  std::lock_guard lock(handler.runtime_state->mutex);
  handler.runtime_state->state.pending_paths.erase(path);
}

asio::awaitable<void> watch_directories_handle_events(Handler handler,
                                                      Receiver<fswatch::WatchEvent> events) {
  // The task's own copy must not keep the channel open.
  handler.event_sender = {};
  while (auto event = co_await events.async_receive())
    handle_event(handler, *event);
}

asio::awaitable<void> watch_directories_settle_task(Handler handler) {
  for (;;) {
    Handler pass = handler;
    auto passed = co_await handler.settle_pass->settle_pending_paths(std::move(pass));
    if (!passed)
      report_error_with_user_message(handler.app, kSettlePendingPathsErrorKey, passed.error(),
                                     kNewFileMessage);
    {
      std::lock_guard lock(handler.runtime_state->mutex);
      auto& state = handler.runtime_state->state;
      if (state.pending_paths.empty()) {
        state.settle_running = false;
        co_return;
      }
    }
    co_await handler.settle_pass->wait(kSettleInterval);
  }
}

}  // namespace tw::features::watchdirectories
