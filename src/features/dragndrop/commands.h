// The drag-and-drop command of the pages.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::dragndrop {

// Called by the pages once they have started dragging output files out of a window; there is
// nothing to bring in step on this platform, so it answers null and changes nothing.
boost::asio::awaitable<Result<void>> feature_dragndrop_sync_current_change_count(
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::dragndrop
