#include "features/watchdirectories/intake.h"

#include <sys/stat.h>

#include <algorithm>

#include <spdlog/spdlog.h>

#include "features/analytics/report.h"
#include "features/ext/engine/job_table.h"
#include "zodovud/path/components.h"

namespace tw::features::watchdirectories {
namespace asio = boost::asio;
namespace fswatch = platform::fswatch;

namespace {

bool vanished(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0;
}

// Says whether a settle task must be started; the caller holds the lock.
bool start_settling(RuntimeState& state) {
  if (state.settle_running) return false;
  state.settle_running = true;
  return true;
}

// Adds the kept paths and says whether a settle task must be started.
bool add_pending(const Handler& handler, const std::vector<std::string>& paths) {
  std::lock_guard lock(handler.runtime_state->mutex);
  auto& state = handler.runtime_state->state;
  for (const auto& path : paths) {
    state.pending_paths.try_emplace(path);
    state.set_aside.erase(path);
  }
  return start_settling(state);
}

// No job has begun to read the file yet.
bool job_not_started(const Handler& handler, const HandedOverFile& file) {
  if (!handler.media_files) return false;
  const auto job = ext::engine::engine_jobs_get(handler.media_files->engine_state, file.file_id);
  if (!job) return !file.job_seen;
  return std::holds_alternative<ext::engine::JobQueued>(*job);
}

// A write to a pending file, or a writer's close: what the settle test needs about its writers.
// A close also has it looked at at once, so that it settles one stillness time after the close.
// A file handed over and written again before its job began is new again.
bool note_write(const Handler& handler, const std::string& path, bool closed) {
  std::lock_guard lock(handler.runtime_state->mutex);
  auto& state = handler.runtime_state->state;
  auto pending = state.pending_paths.find(path);
  if (pending == state.pending_paths.end()) {
    const auto handed = state.handed_over.find(path);
    if (handed == state.handed_over.end() || !job_not_started(handler, handed->second))
      return false;
    if (auto known = state.files_by_path.find(path); known != state.files_by_path.end()) {
      if (known->second) state.paths_by_file_identity.erase(*known->second);
      state.files_by_path.erase(known);
    }
    pending = state.pending_paths.try_emplace(path).first;
  }
  pending->second.written = !closed;
  if (closed) {
    pending->second.looked_at.reset();
    state.settle_poked = true;
  }
  return start_settling(state);
}

void start_settle_task(const Handler& handler) {
  if (auto app = handler.app.lock()) app->spawn(watch_directories_settle_task(handler));
}

bool is_watched_directory(const Handler& handler, const std::string& path) {
  std::lock_guard lock(handler.runtime_state->mutex);
  return std::ranges::any_of(handler.runtime_state->state.watched_directories,
                             [&](const std::string& directory) {
                               return zodovud::path::path_components_equal(directory, path);
                             });
}

void handle_event(const Handler& handler, const fswatch::WatchEvent& event) {
  const bool removal = std::holds_alternative<fswatch::RemoveEvent>(event.kind);
  for (const auto& path : event.paths) {
    // A watched folder removed or moved away takes what was known below it, also when a new one
    // stands there already; it is said once, and the watcher watches it again once it is back and
    // tells with a created folder.
    const bool lost_root = removal && is_watched_directory(handler, path);
    if (lost_root || vanished(path)) watch_directories_forget_path(handler, path);
    if (!lost_root) continue;
    spdlog::warn("watched folder removed or moved away, watched again once it is back: {}", path);
    analytics::report_non_fatal_error(kFolderGoneKey,
                                      Error(std::string(kFolderGoneKey) + " directory=" + path));
  }
  const auto* modify = std::get_if<fswatch::ModifyEvent>(&event.kind);
  const auto* access = std::get_if<fswatch::AccessEvent>(&event.kind);
  const bool wrote = modify && modify->kind == fswatch::ModifyKind::data;
  const bool closed = access && access->kind == fswatch::AccessKind::close_write;
  if (wrote || closed) {
    bool start = false;
    for (const auto& path : event.paths)
      start = note_write(handler, path, closed) || start;
    if (start) start_settle_task(handler);
    return;
  }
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
  if (add_pending(handler, kept)) start_settle_task(handler);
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
        state.settle_poked = false;
        co_return;
      }
    }
    co_await handler.settle_pass->wait(handler, kSettleInterval);
  }
}

}  // namespace tw::features::watchdirectories
