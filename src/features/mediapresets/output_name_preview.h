// The preset editor's preview of an output-name pattern. A target of its own above the output-file
// name provider, which builds on the user settings: the saved presets stay below the extension
// engine, which reads them for every job, and the provider with the media-file handler above it.
//
//   auto name = co_await feature_mediapresets_get_output_file_name_preview("{input}-{quality}",
//                                                                          provider);
//   // "kittens-1080p.mp4"
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "features/mf/output_file/provider.h"
#include "utils/error.h"

namespace tw::features::mediapresets {

// The name `pattern` gives a sample input "kittens" with the quality "1080p", followed by
// ".mp4"; the counter is only read.
boost::asio::awaitable<Result<std::string>> feature_mediapresets_get_output_file_name_preview(
    std::string pattern, std::shared_ptr<mf::output_file::Provider> provider);

}  // namespace tw::features::mediapresets
