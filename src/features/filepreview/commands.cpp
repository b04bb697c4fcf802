/*
 * Answers the front end's request to preview a file. It looks the file up first, so that an
 * unknown id fails the command itself, then hands the window work to the main thread and replies
 * without waiting for it.
 */
#include "features/filepreview/commands.h"

#include "features/analytics/report.h"
#include "features/filepreview/window_manager.h"
#include "features/mf/audio_file_name.h"
#include "features/mf/handler.h"

namespace tw::features::filepreview {

boost::asio::awaitable<Result<void>> feature_filepreview_show_window(
    std::string file_id, bool trim, std::shared_ptr<platform::shell::App> app) {
  // A missing media-file handler is treated like an unknown id.
  const auto handler = app->try_state<mf::Handler>();
  const auto file = handler ? mf::media_files_handler_get_file(*handler, file_id)
                            : std::optional<mf::MediaFile>();
  if (!file) {
    Error error = Error(kFileNotFound).context(kShowMediaPreviewKey);
    analytics::report_non_fatal_error(kShowMediaPreviewKey, error);
    co_return fail(std::move(error));
  }
  // Audio arrives as video, but there is nothing to preview.
  if (file->media_type == common::MediaType::video &&
      mf::is_audio_file_name(false, file->input_path))
    co_return Result<void>{};
  // The weak pointer keeps a queued task from prolonging the application's life; the id is copied
  // because the coroutine may have finished by then.
  auto posted = app->try_run_on_main_thread([weak = std::weak_ptr(app), file_id, trim] {
    const auto held = weak.lock();
    if (!held) return;
    // The command has answered already: what fails here is only reported.
    if (auto opened = file_preview_open_window(*held, file_id, trim); !opened) {
      analytics::report_non_fatal_error(kShowMediaPreviewKey,
                                        std::move(opened).error().context(kShowMediaPreviewKey));
    }
  });
  co_return context(std::move(posted), kShowMediaPreviewKey);
}

}  // namespace tw::features::filepreview
