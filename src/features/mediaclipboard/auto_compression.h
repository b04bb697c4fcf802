// Clipboard auto-compression switched on and off: the stored switch and the clipboard monitor
// follow each other. `clipboard_auto_compression_set_enabled` writes the switch first and then
// starts or stops the monitor, so the row is on while the monitor starts; when the monitor cannot
// follow, the previous value is written back. `clipboard_auto_compression_set_listening` is the
// monitor's start or stop alone, which the start-up also runs for the stored switch.
//
// Every failure of the switch is reported as "clipboard-auto-compression-update-error" and
// answered unchanged: a refused write with the store's failure, a monitor that cannot follow with
// its own failure, and, when the write-back is refused too, with the write-back's failure (the
// row then stays on the new value).
//
//   co_await clipboard_auto_compression_set_enabled(handler, true);   // true, monitor running
#pragma once

#include <boost/asio/awaitable.hpp>

#include "features/mediaclipboard/handler.h"
#include "utils/error.h"

namespace tw::features::mediaclipboard {

inline constexpr char kAutoCompressionUpdateErrorKey[] = "clipboard-auto-compression-update-error";

// Starts the monitor for true, stops it for false; the monitor's failure unchanged.
boost::asio::awaitable<Result<void>> clipboard_auto_compression_set_listening(Handler handler,
                                                                              bool enabled);

// Answers `enabled`. The stored value again writes nothing and leaves the monitor alone.
boost::asio::awaitable<Result<bool>> clipboard_auto_compression_set_enabled(Handler handler,
                                                                            bool enabled);

}  // namespace tw::features::mediaclipboard
