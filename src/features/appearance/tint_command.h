// The front end's tint command: it hands the back end a window colour, which the dispatcher
// decodes with the configuration's colour reader ("#fff", "0d0d0d", "#0D0D0DCC", [r, g, b],
// [r, g, b, a] or {red, green, blue, alpha?}); a colour that does not decode is the call's only
// error. A window's appearance is fixed when the window is made, so a decoded colour changes
// nothing.
//
//   co_await feature_appearance_update_window_tint_color({13, 13, 13, 204}, app);   // null
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/shell.h"
#include "utils/error.h"
#include "zodovud/config/models.h"

namespace tw::features::appearance {

boost::asio::awaitable<Result<void>> feature_appearance_update_window_tint_color(
    zodovud::config::RgbaColor color, std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::appearance
