// What the media preview leaves behind when its window closes.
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

boost::asio::awaitable<void> file_preview_cleanup_on_close(
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::filepreview
