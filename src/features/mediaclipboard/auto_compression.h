// Clipboard auto-compression: while the switch is on, files that another program copies are
// handed to media-file processing with the source `ClipboardMonitor`, processing is started, and
// the pop-over shows them when asked for.
//
// `clipboard_auto_compression_set_listening` starts or stops the monitor (monitor_windows.h).
// The start holds the runtime state from its first step to its last, through the thread's start
// and the wait, without a time-out, for its report; the stop takes the listener out, cancels its
// task without waiting for it, tells the thread to quit and joins it. Each runs as one call on the
// blocking pool, so no run-time worker blocks on the thread.
//
// The listener task (`clipboard_auto_compression_handle_update`) makes one pass per burst of
// changes: after the settling delay it drops the notifications that came meanwhile, tries the
// processing lock (a change that finds it taken is dropped), reads the file list with retries,
// skips once the paths the program itself is about to put on the clipboard, and hands the rest
// over. A failed pass is reported and shown to the user; the loop goes on.
//
// `clipboard_auto_compression_set_enabled` is the switch: it writes the setting first and then
// starts or stops the monitor; when the monitor cannot follow, the previous value is written
// back. Every failure of the switch is reported as "clipboard-auto-compression-update-error" and
// answered unchanged (when the write-back is refused too, with the write-back's failure).
//
//   co_await clipboard_auto_compression_set_enabled(handler, true);   // true, monitor running
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/mediaclipboard/handler.h"
#include "features/mediaclipboard/monitor_windows.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::features::mediaclipboard {

inline constexpr char kAutoCompressionUpdateErrorKey[] = "clipboard-auto-compression-update-error";
inline constexpr char kCopiedFilesMessage[] = "Failed to process copied files from the clipboard.";

inline constexpr char kThreadSpawnKey[] = "clipboard-auto-compression-listener-thread-spawn";
inline constexpr char kThreadPanickedKey[] = "clipboard-auto-compression-listener-thread-panicked";
inline constexpr char kErrorJoinKey[] = "clipboard-auto-compression-listener-error-join";
inline constexpr char kStartJoinKey[] = "clipboard-auto-compression-listener-start-join";
inline constexpr char kStartRecvErrorKey[] = "clipboard-auto-compression-listener-start-recv-error";
inline constexpr char kStopJoinKey[] = "clipboard-auto-compression-listener-stop-join";
inline constexpr char kStopPostMessageKey[] =
    "clipboard-auto-compression-listener-stop-post-message";
inline constexpr char kStopKey[] = "clipboard-auto-compression-listener-stop";
inline constexpr char kListenerTaskKey[] = "clipboard-auto-compression-listener-task-failed";
inline constexpr char kSetListeningTaskKey[] = "clipboard-auto-compression-set-listening-failed";

inline constexpr char kExtractPathsKey[] = "clipboard-auto-compression-extract-paths";
inline constexpr char kExtractRetryEmptyKey[] =
    "clipboard-auto-compression-extract-paths-retry-empty";
inline constexpr char kHandleNewFilesKey[] = "clipboard-auto-compression-handle-new-files";
inline constexpr char kClipboardOpenError[] = "windows-clipboard-open-error";
inline constexpr char kClipboardGetHdropError[] = "windows-clipboard-get-hdrop-error";

inline constexpr std::chrono::milliseconds kSettlingDelay{200};
inline constexpr std::chrono::milliseconds kExtractPause{80};
inline constexpr int kExtractAttempts = 5;

// Starts the monitor for true, stops it for false.
boost::asio::awaitable<Result<void>> clipboard_auto_compression_set_listening(Handler handler,
                                                                              bool enabled);

// Answers `enabled`. The stored value again writes nothing and leaves the monitor alone.
boost::asio::awaitable<Result<bool>> clipboard_auto_compression_set_enabled(Handler handler,
                                                                            bool enabled);

// Waits for the thread; a body that ended by an exception is "...-listener-thread-panicked".
Result<void> clipboard_listener_join(JoinHandle& thread);

// The listener task's body: ends when the channel closes or the task is cancelled; never fails.
boost::asio::awaitable<void> clipboard_auto_compression_handle_update(
    ClipboardAutoCompression monitor, Receiver<ClipboardNotification> notifications);

// The copied names, in the clipboard's order, empty entries left out; up to five attempts.
boost::asio::awaitable<Result<std::vector<std::string>>> clipboard_extract_paths(
    const ClipboardAutoCompression& monitor);

}  // namespace tw::features::mediaclipboard
