/*
 * Asks the executor to stop a preview task, then deletes the trimmer's frame folder, reporting
 * failures because a closing window has no caller to tell.
 */
#include "features/filepreview/preview_cleanup.h"

#include "features/analytics/report.h"
#include "features/ffmpegremote/executor.h"
#include "features/fsproxy/runtime_state.h"
#include "platform/shell/path_resolver.h"
#include "zodovud/path/fs.h"

namespace tw::features::filepreview {
namespace shell = platform::shell;

// The shared pointer is held by value, so the application outlives the suspended removal.
boost::asio::awaitable<void> file_preview_cleanup_on_close(std::shared_ptr<shell::App> app) {
  // The trimmer's and the GIF player's frame extraction stop; nothing waits for the kill.
  if (const auto executor = app->try_state<ffmpegremote::Executor>())
    executor->kill_current_task_if_id_starts_with(kThumbnailTaskPrefix);
  // Just the trimmer's folder is resolved; the GIF player's frames stay, although its task is
  // stopped too.
  auto folder = shell::resolve_path_to_string(*app, fsproxy::kVideoTrimmerFramesDirectory,
                                              shell::BaseDirectory::kAppCache);
  if (!folder) {
    analytics::report_non_fatal_error(kCloseCleanupFsErrorKey, folder.error());
    co_return;
  }
  auto removed = co_await zodovud::path::fs_remove_dir_all(shell::async_runtime(), *folder);
  if (!removed) analytics::report_non_fatal_error(kCloseCleanupFsErrorKey, removed.error());
}

}  // namespace tw::features::filepreview
