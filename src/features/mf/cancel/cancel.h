// Cancelling media files and clearing the list: how files leave the handler and how their jobs
// are stopped.
//
// `media_files_handler_cancel_all_files` takes the processing lock and runs `cancel_all_jobs`:
// every busy or queued job is cancelled (its process killed, nothing of its run kept); when no job
// was busy, or with `force`, every file is then removed; otherwise the files stay, idle, and the
// automatic starts leave them alone until the user's next start. `cancel_busy_job` cancels one
// file's job and starts what the freed place allows; `remove_idle_job` removes one file with
// everything kept for it (its completed outputs stay on disk).
// `media_files_handler_clear_idle_jobs` clears the list only when no job is busy.
//
// Every reason handed on wraps the one received, so the engine's `JobCancelled` trace records
// the path taken ("cancel_busy_job" caused by "cancel_all_jobs::busy_or_queued" caused by
// "cancel-all-from-frontend").
//
//   co_await media_files_handler_cancel_all_files(handler, cancel_job_reason_new("x"), false,
//   true); co_await media_files_handler_clear_idle_jobs(handler,
//   cancel_job_reason_new("storage-cache-clean"));
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/ext/engine/job_records.h"
#include "features/mf/handler.h"
#include "features/storagecache/storage_cache.h"
#include "utils/error.h"

namespace tw::features::mf {

inline constexpr char kCancelAllBusyOrQueuedReason[] = "cancel_all_jobs::busy_or_queued";
inline constexpr char kCancelAllForceReason[] = "cancel_all_jobs::force";
inline constexpr char kCancelAllNotBusyReason[] = "cancel_all_jobs::not_busy";
inline constexpr char kCancelBusyJobReason[] = "cancel_busy_job";
inline constexpr char kRemoveIdleJobReason[] = "remove_idle_job";
inline constexpr char kClearIdleJobsBusyKey[] = "media-files-handler-clear-idle-jobs-busy";
inline constexpr char kClearIdleJobsPresentKey[] = "media-files-handler-clear-idle-jobs-present";
inline constexpr char kPreviewCleanupReportKey[] = "resolve-media-preview-cache-cleanup";
// The cache folder of screenshots handed over by the system; inputs inside it are the program's own
// copies and go with their file.
inline constexpr char kScreenCaptureDirectory[] = "macos-temporary-items-screencaptureui";

using ext::engine::CancelJobReason;

boost::asio::awaitable<Result<void>> media_files_handler_cancel_all_files(const Handler& handler,
                                                                          CancelJobReason reason,
                                                                          bool force,
                                                                          bool notify_popover);
// The cancel of a program on its way out: every job cancelled and every file removed, with no
// pop-over, then a wait of at most two seconds for the cancelled jobs' tasks, which remove their
// run folders and temporary outputs after their tools end; past it the next start's clean-up
// takes what is left. Two seconds, so that with the storage's two at quit SIGTERM still ends the
// process within five.
boost::asio::awaitable<Result<void>> media_files_handler_cancel_all_before_exit(
    const Handler& handler, CancelJobReason reason);
// The caller holds `processing_lock`.
boost::asio::awaitable<Result<void>> cancel_all_jobs(const Handler& handler, CancelJobReason reason,
                                                     bool force, bool notify_popover);
// The caller holds `processing_lock`. `skip_follow_up`: the id is not marked cancelled and
// nothing further starts.
boost::asio::awaitable<Result<void>> cancel_busy_job(const Handler& handler, std::string id,
                                                     CancelJobReason reason, bool skip_follow_up);
// The caller holds `processing_lock`.
boost::asio::awaitable<Result<void>> remove_idle_job(const Handler& handler, std::string id,
                                                     CancelJobReason reason, bool notify_popover);

// "media-files-handler-clear-idle-jobs-busy" while a job is pending or running (nothing changes),
// "media-files-handler-clear-idle-jobs-present" when a file or a job is left afterwards.
boost::asio::awaitable<Result<void>> media_files_handler_clear_idle_jobs(const Handler& handler,
                                                                         CancelJobReason reason);

// The storage-cache clean's side: clears the idle files under `processing_lock` and, while still
// holding it, takes the clean's exclusive side of the guard, so that no job can start between the
// busy check and the end of the clean, and the clean never waits for `processing_lock` while
// holding the guard (a start holds the lock and then waits for the guard).
class HandlerIdleClearer final : public storagecache::MediaFilesIdleClearer {
 public:
  explicit HandlerIdleClearer(std::weak_ptr<const Handler> handler)
      : handler_(std::move(handler)) {}
  boost::asio::awaitable<Result<storagecache::StorageCacheCleanGuard::Hold>>
  media_files_handler_clear_idle_jobs(CancelJobReason reason,
                                      storagecache::StorageCacheCleanGuard guard) override;

 private:
  std::weak_ptr<const Handler> handler_;
};

}  // namespace tw::features::mf
