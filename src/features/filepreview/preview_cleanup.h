// What the media preview leaves behind when its window closes: the trimmer's frame extraction
// and its frame cache.
//
// The window-event handler spawns the clean-up when the preview window is asked to close; the
// close itself goes on.
//
//   app.spawn(file_preview_cleanup_on_close(app.shared_from_this()));
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/shell.h"

namespace tw::features::filepreview {

inline constexpr char kCloseCleanupFsErrorKey[] = "media-preview-close-cleanup-fs-error";
// The front-end ffmpeg tasks of the preview page (the trimmer's and the GIF player's).
inline constexpr char kThumbnailTaskPrefix[] = "thumbnails-";

// Kills a running "thumbnails-" task without waiting and removes "thumbnails-video-trimmer" from
// the cache folder; failures (a missing folder among them) are reported.
boost::asio::awaitable<void> file_preview_cleanup_on_close(
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::filepreview
