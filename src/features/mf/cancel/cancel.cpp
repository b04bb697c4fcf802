/*
 * Stops jobs and takes files out of the handler, one at a time, while the processing lock is held.
 * The public entries take that lock and go through cancel_all_jobs, which walks a snapshot of the
 * list and decides for each file whether its job is cancelled, its record removed, or both. Either
 * step ends the job through engine_remove_job; a removal then clears the per-file stores, takes
 * the record out and deletes cached copies in the background. The clearing functions add a busy
 * test before and a check for leftovers after, and the storage-cache one also takes the clean's
 * guard before letting the lock go.
 */
#include "features/mf/cancel/cancel.h"

#include <chrono>
#include <filesystem>
#include <iterator>
#include <utility>

#include <spdlog/spdlog.h>

#include "features/analytics/report.h"
#include "features/ext/engine/job_table.h"
#include "features/ext/engine/job_task.h"
#include "features/mediathumbs/provider.h"
#include "features/mf/media_file_source_rules.h"
#include "features/mf/media_files_status.h"
#include "features/mf/per_file_params.h"
#include "features/mf/popover_observer.h"
#include "features/mf/trigger/trigger.h"
#include "lib/runtime/spawn_reported.h"
#include "platform/shell/app.h"
#include "platform/shell/path_resolver.h"
#include "zodovud/path/fs.h"

namespace tw::features::mf {
namespace {

namespace engine = ext::engine;
namespace fs = std::filesystem;

// Whether `path` lies inside `dir`, compared by whole path components after a lexical clean-up
// ("/cache/previews-media-x/a" is not inside "/cache/previews-media").
bool path_is_inside(const fs::path& path, const fs::path& dir) {
  const fs::path p = path.lexically_normal();
  const fs::path d = dir.lexically_normal();
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi) {
    // "/cache/a/" ends in an empty component, which would match no name in "/cache/a/x" and make
    // the test fail.
    if (di->empty() && std::next(di) == d.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  // Something must be left over: "/cache/a" is not inside "/cache/a".
  return pi != p.end();
}

// Gives nothing when the app is gone or the folder cannot be resolved, and the callers then delete
// nothing. Only a failure for the preview folder is reported.
std::optional<fs::path> cache_folder(const Handler& handler, std::string_view name) {
  auto app = handler.app.lock();
  if (!app) return std::nullopt;
  auto resolved = app->path_resolver().resolve(fs::path(std::string(name)),
                                               platform::shell::BaseDirectory::kAppCache);
  if (!resolved) {
    if (name == mediathumbs::kPreviewDirectory)
      analytics::report_non_fatal_error(kPreviewCleanupReportKey, resolved.error());
    return std::nullopt;
  }
  return *resolved;
}

// Takes the path by value, as the coroutine goes on after its caller has returned; the runtime is
// a reference and must outlive it. The result is dropped, so a failed deletion does not undo or
// fail the file's removal from the list.
boost::asio::awaitable<void> remove_in_background(runtime::Runtime& rt, std::string path) {
  (void)co_await zodovud::path::fs_remove_file(rt, fs::path(std::move(path)));
}

// Returns before the file is gone, so the disk does not hold up a caller that has the processing
// lock.
void spawn_removal(const Handler& handler, std::string path) {
  runtime::spawn_reported(handler.runtime->executor(),
                          remove_in_background(*handler.runtime, std::move(path)),
                          "media-file-removal-task");
}

std::string input_path_of(const Handler& handler, const std::string& id) {
  auto file = media_files_handler_get_file(handler, id);
  return file ? file->input_path : std::string();
}

// Whether any tracked file comes from a pop-over source, read in place: a cancel-all removes the
// files one by one, and a copy of the whole list per removal would make it quadratic.
bool popover_files_remain(const Handler& handler) {
  return handler.state->read([](const MediaFilesState& s) {
    for (const auto& [id, file] : s.files)
      if (media_file_source_in_popover(file.source)) return true;
    return false;
  });
}

}  // namespace

boost::asio::awaitable<Result<void>> media_files_handler_cancel_all_files(const Handler& handler,
                                                                          CancelJobReason reason,
                                                                          bool force,
                                                                          bool notify_popover) {
  // `turn` lives until the inner coroutine has finished, so no other holder of the lock can run
  // between two files.
  auto turn = co_await handler.processing_lock->lock();
  co_return co_await cancel_all_jobs(handler, std::move(reason), force, notify_popover);
}

boost::asio::awaitable<Result<void>> media_files_handler_cancel_all_before_exit(
    const Handler& handler, CancelJobReason reason) {
  Result<void> cancelled = co_await media_files_handler_cancel_all_files(
      handler, std::move(reason), /*force=*/true, /*notify_popover=*/false);
  // A time-out is only logged: the result returned is that of the cancel.
  if (!co_await engine::engine_wait_job_tasks(std::chrono::seconds(2)))
    spdlog::warn("the cancelled jobs had not ended their clean-up when the program quit");
  co_return cancelled;
}

boost::asio::awaitable<Result<void>> cancel_all_jobs(const Handler& handler, CancelJobReason reason,
                                                     bool force, bool notify_popover) {
  // Taken once, before the first cancel: the loop itself makes jobs idle, so a later test would
  // see nothing busy and remove files that should stay.
  const bool busy_before = media_files_handler_any_job_busy(handler);
  // A copy, because remove_idle_job erases from the handler's own map while this loop runs.
  const std::map<std::string, MediaFile> files = media_files_handler_get_files(handler);
  if (!force && busy_before) {
    handler.restart_suppressed_ids->ids().with([&](std::set<std::string>& ids) {
      for (const auto& [id, file] : files)
        ids.insert(id);
    });
  }
  // With file_1 running, file_2 queued and no force, both jobs are cancelled and both files stay.
  // With file_2 queued and nothing running, busy_before is false and the files are removed.
  const bool remove = force || !busy_before;
  const std::string remove_reason = force ? kCancelAllForceReason : kCancelAllNotBusyReason;
  for (const auto& [id, file] : files) {
    const bool busy = engine::engine_jobs_is_busy(handler.engine_state, id);
    if (busy || engine::engine_jobs_is_queued(handler.engine_state, id)) {
      auto cancel = engine::cancel_job_reason_with_cause(
          engine::cancel_job_reason_new(kCancelAllBusyOrQueuedReason), reason);
      // Skipping the follow-up keeps a freed place from starting a job this loop is about to
      // cancel. An error returns at once, leaving the later files and the clearing below undone.
      TW_CO_RETURN_IF_ERROR(co_await cancel_busy_job(handler, id, std::move(cancel), true));
    }
    if (remove) {
      auto removal = engine::cancel_job_reason_with_cause(
          engine::cancel_job_reason_new(remove_reason), reason);
      TW_CO_RETURN_IF_ERROR(
          co_await remove_idle_job(handler, id, std::move(removal), notify_popover));
    }
  }
  engine::keyed_id_set_clear(*handler.cancelled_ids);
  // When the files stay, the ids added above must stay too, or automatic starts would pick the
  // files up again.
  if (remove) engine::keyed_id_set_clear(*handler.restart_suppressed_ids);
  engine::engine_jobs_durations_clear_triggered(handler.engine_state);
  engine::engine_jobs_durations_clear_job_durations(handler.engine_state);
  media_files_handler_emit_state(handler, false);
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> cancel_busy_job(const Handler& handler, std::string id,
                                                     CancelJobReason reason, bool skip_follow_up) {
  std::string input_path = input_path_of(handler, id);
  // Runs between the caller's busy test and the engine's removal, where a job may complete by
  // itself.
  if (handler.cancel_pause_for_tests) handler.cancel_pause_for_tests(id);
  auto cancel = engine::cancel_job_reason_with_cause(
      engine::cancel_job_reason_new(kCancelBusyJobReason), std::move(reason));
  // Outputs kept: a job that completed after the busy test keeps what it wrote (its input may
  // already be in the trash). For a job still busy nothing is lost, as only a Completed job's
  // outputs would be deleted.
  co_await engine::engine_remove_job(std::move(cancel), handler.engine_state, *handler.runtime, id,
                                     std::move(input_path), true);
  if (skip_follow_up) co_return Result<void>();
  engine::keyed_id_set_add(*handler.cancelled_ids, id);
  co_return co_await media_files_trigger_execution(handler, false);
}

boost::asio::awaitable<Result<void>> remove_idle_job(const Handler& handler, std::string id,
                                                     CancelJobReason reason, bool notify_popover) {
  // Read before the record is taken out below; afterwards the lookup would give an empty path.
  std::string input_path = input_path_of(handler, id);
  auto removal = engine::cancel_job_reason_with_cause(
      engine::cancel_job_reason_new(kRemoveIdleJobReason), std::move(reason));
  co_await engine::engine_remove_job(std::move(removal), handler.engine_state, *handler.runtime, id,
                                     std::move(input_path), true);

  (void)media_presets_override_remove(*handler.presets_override, id);
  (void)engine::execution_presets_remove(handler.engine_state, id);
  // These stores are cleared by id before the record is looked up, so leftovers of an untracked id
  // go too.
  media_files_per_file_params_remove(*handler.per_file_params, id);
  handler.execution_sources->with([&](auto& sources) { sources.erase(id); });
  engine::engine_jobs_durations_clear_job_duration(handler.engine_state, id);
  engine::keyed_id_set_remove(*handler.cancelled_ids, id);
  engine::keyed_id_set_remove(*handler.restart_suppressed_ids, id);
  // A preview still being made for the file is stopped and never recorded.
  mediathumbs::Provider thumbnails = handler.thumbnails;
  thumbnails.mediathumbs_file_removed(id);

  // The record and its path index entry go in one access to the state, so the two maps never
  // disagree between accesses. The record is moved out whole, as its source and paths are still
  // needed below.
  std::optional<MediaFile> record = handler.state->with([&](MediaFilesState& s) {
    std::optional<MediaFile> out;
    auto node = s.files.extract(id);
    if (node.empty()) return out;
    s.ids_by_input_path.erase(node.mapped().input_path);
    out = std::move(node.mapped());
    return out;
  });
  // Nothing tracked counts as success, and the pop-over is not told.
  if (!record) co_return Result<void>();

  if (record->thumbnail_path) {
    if (auto previews = cache_folder(handler, mediathumbs::kPreviewDirectory);
        previews && path_is_inside(*record->thumbnail_path, *previews))
      spawn_removal(handler, *record->thumbnail_path);
  }
  // Only the program's own copies inside the cache folder are deleted, never a user's file whose
  // path merely mentions the folder's name, and never a file taken from the clipboard.
  if (!std::holds_alternative<common::source::ClipboardMonitor>(record->source)) {
    if (auto captures = cache_folder(handler, kScreenCaptureDirectory);
        captures && path_is_inside(record->input_path, *captures))
      spawn_removal(handler, record->input_path);
  }

  if (notify_popover) {
    // Counted after the record is out, so the removed file does not count itself as remaining.
    const bool remaining = popover_files_remain(handler);
    PopoverFilesChange change{PopoverFilesChangeKind::files_removed, record->source, remaining};
    TW_CO_RETURN_IF_ERROR(co_await popover_observer_notify(handler.popover_observer, change),
                          "handle-new-files");
  }
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> media_files_handler_clear_idle_jobs(const Handler& handler,
                                                                         CancelJobReason reason) {
  // Tested before the lock is taken. If a job becomes busy in between, cancel_all_jobs without
  // force keeps the files, and the check below then answers with the present key.
  if (media_files_handler_any_job_busy(handler)) co_return fail(kClearIdleJobsBusyKey);
  TW_CO_RETURN_IF_ERROR(
      co_await media_files_handler_cancel_all_files(handler, std::move(reason), false, true),
      "media-files-handler-clear-idle-jobs-cancel");
  // The cancel walks tracked files, so a job whose id has no file stays in the table and is caught
  // here.
  if (!media_files_handler_get_files(handler).empty() ||
      !engine::engine_jobs_get_raw(handler.engine_state).empty())
    co_return fail(kClearIdleJobsPresentKey);
  co_return Result<void>();
}

boost::asio::awaitable<Result<storagecache::StorageCacheCleanGuard::Hold>>
HandlerIdleClearer::media_files_handler_clear_idle_jobs(
    CancelJobReason reason, storagecache::StorageCacheCleanGuard guard) {
  // Without a handler there is nothing to clear, so the clean goes straight to the guard.
  auto handler = handler_.lock();
  if (!handler) co_return co_await guard.lock_for_clean();
  // One hold of the lock spans the busy test, the clearing and the taking of the guard; hence
  // cancel_all_jobs is called directly, not the function that takes the lock itself.
  auto turn = co_await handler->processing_lock->lock();
  if (media_files_handler_any_job_busy(*handler)) co_return fail(kClearIdleJobsBusyKey);
  TW_CO_RETURN_IF_ERROR(co_await cancel_all_jobs(*handler, std::move(reason), false, true),
                        "media-files-handler-clear-idle-jobs-cancel");
  if (!media_files_handler_get_files(*handler).empty() ||
      !engine::engine_jobs_get_raw(handler->engine_state).empty())
    co_return fail(kClearIdleJobsPresentKey);
  // Taken before the processing lock goes: every start holds that lock while it holds the job
  // starter's side, so nothing is in the way, and no start can come between.
  co_return co_await guard.lock_for_clean();
}

}  // namespace tw::features::mf
