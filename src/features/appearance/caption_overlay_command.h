// The page's command that lays the caption-button overlay over the maximise button it draws:
// `region` holds the button's rectangle in physical client pixels, or none when the title bar
// goes away. Every failure after the arguments are read is reported, and the command answers
// null.
//
//   co_await feature_appearance_update_windows_caption_overlay_region("main", region, app);
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/appearance/caption_overlay_region.h"
#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::appearance {

boost::asio::awaitable<Result<void>> feature_appearance_update_windows_caption_overlay_region(
    std::string label, WindowsCaptionOverlayRegion region,
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::appearance
