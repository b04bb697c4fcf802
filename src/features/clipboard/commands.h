// The clipboard's command: the front end copies its texts through it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::clipboard {

inline constexpr char kWriteTextKey[] = "feature-clipboard-write-text";
inline constexpr char kWriteTextErrorKey[] = "feature-clipboard-write-text-error";

// The text as the clipboard's only content; a failure is reported and answered as text.
boost::asio::awaitable<Result<void>> feature_clipboard_write_text(
    std::string text, std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::clipboard
