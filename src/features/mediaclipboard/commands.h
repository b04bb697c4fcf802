// The media-clipboard commands: the paste into the main window, and the two switches that decide
// whether a finished batch's outputs go to the clipboard (files copied through clipboard
// auto-compression, and files of every other source).
//
// The paste answers at once and hands the clipboard's file list over in a task of its own, with
// the source `AppMenu` and without starting processing, an empty list included. A failed paste is
// reported as "app-paste-handle-files-error" and shown under "macos-app-paste-files-error" with
// the failure's whole text. The setters answer the value they stored; the getters never fail.
//
//   co_await feature_mediaclipboard_set_enabled(true, handler);   // true
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/mediaclipboard/handler.h"
#include "utils/error.h"

namespace tw::features::mediaclipboard {

inline constexpr char kPasteReportKey[] = "app-paste-handle-files-error";
inline constexpr char kPasteShownKey[] = "macos-app-paste-files-error";
inline constexpr char kPasteExtractKey[] = "cmd-v-extract-file-list";
inline constexpr char kPasteHandOverKey[] = "cmd-v-handle-new-files";

// Starts the paste task and answers at once.
Result<void> feature_mediaclipboard_handle_paste(std::shared_ptr<Handler> handler);
// The paste task's body.
boost::asio::awaitable<void> media_clipboard_paste(Handler handler);

boost::asio::awaitable<Result<bool>> feature_mediaclipboard_get_enabled(
    std::shared_ptr<Handler> handler);
boost::asio::awaitable<Result<bool>> feature_mediaclipboard_set_enabled(
    bool enabled, std::shared_ptr<Handler> handler);
boost::asio::awaitable<Result<bool>>
feature_mediaclipboard_get_clipboard_source_output_files_to_clipboard_on_complete_enabled(
    std::shared_ptr<Handler> handler);
boost::asio::awaitable<Result<bool>>
feature_mediaclipboard_set_clipboard_source_output_files_to_clipboard_on_complete_enabled(
    bool enabled, std::shared_ptr<Handler> handler);

}  // namespace tw::features::mediaclipboard
