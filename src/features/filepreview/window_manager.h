// The media-preview window: opened, or brought forward, for one tracked file, and cleaned up
// after when it is asked to close.
//
// The window is the configuration's `media_preview` entry at its page address with the query
// "file_id={id}&trim={true|false}"; its address is the only state kept. A window that already
// shows the file is only shown and focused, so that a running trimmer is not reloaded. Closing it
// stops the trimmer's frame extraction and removes its frame cache (preview_cleanup.h).
//
//   app.run_on_main_thread([=] { file_preview_open_window(app, id, true); });
#pragma once

#include <memory>
#include <string>

#include "features/filepreview/preview_cleanup.h"
#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::filepreview {

inline constexpr char kShowMediaPreviewKey[] = "show-media-preview";
inline constexpr char kFileNotFound[] = "media-preview-file-not-found";
inline constexpr char kCreateWindowError[] = "create-media-preview-window";

// Main thread. Creates the window, or navigates it when it shows another file, asks for trim mode
// on a page without it, or shows a native preview; then shows and focuses it.
Result<void> file_preview_open_window(platform::shell::App& app, const std::string& file_id,
                                      bool trim);

}  // namespace tw::features::filepreview
