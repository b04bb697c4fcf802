// The media-preview command of the front end.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/shell/shell.h"
#include "utils/error.h"

namespace tw::features::filepreview {

// Opens the preview of a tracked file (nothing for an audio file tracked as video) on the main
// thread and answers once that is posted. An unknown file is reported and answered with the
// context "show-media-preview"; what goes wrong with the window later is only reported.
boost::asio::awaitable<Result<void>> feature_filepreview_show_window(
    std::string file_id, bool trim, std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::filepreview
