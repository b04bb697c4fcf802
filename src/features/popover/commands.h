// The pop-over page's command: hides the pop-over as the user asked (a pop-over already hidden is
// only resized to its content). The window work is posted to the main thread and reports its own
// failures, so the command always answers null.
//
//   co_await feature_popover_hide_window(app);
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::popover {

boost::asio::awaitable<Result<void>> feature_popover_hide_window(
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::popover
