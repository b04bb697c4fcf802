// The settings of files that arrive without a window: clipboard auto-compression (its switch, the
// media types it takes and whether the pop-over shows afterwards) and whether the pop-over shows
// after a compress-files deep link. None announces a change; the readers read afresh at every
// hand-over.
//
// The switch's commands go through the registered clipboard handler, whose own storage holds the
// row and which starts and stops the monitor with it. The media types are stored once each, in
// the fixed order video, image, gif, pdf, whatever order and repeats were sent; an empty list
// stays empty and lets no copied file through. Every set answers what it stored.
//
//   co_await feature_usersettings_set_clipboard_auto_compression_media_types({gif, video}, store);
//   // {video, gif}
#pragma once

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "features/common/media_type.h"
#include "features/usersettings/commands.h"
#include "utils/error.h"

namespace tw::features::usersettings {

boost::asio::awaitable<Result<bool>> feature_usersettings_get_clipboard_auto_compression_enabled(
    ServicePtr service);
boost::asio::awaitable<Result<bool>> feature_usersettings_set_clipboard_auto_compression_enabled(
    bool enabled, ServicePtr service);
boost::asio::awaitable<Result<std::vector<common::MediaType>>>
feature_usersettings_get_clipboard_auto_compression_media_types(StorePtr store);
boost::asio::awaitable<Result<std::vector<common::MediaType>>>
feature_usersettings_set_clipboard_auto_compression_media_types(
    std::vector<common::MediaType> media_types, StorePtr store);
boost::asio::awaitable<Result<bool>>
feature_usersettings_get_clipboard_auto_compression_show_popover_enabled(ServicePtr service);
boost::asio::awaitable<Result<bool>>
feature_usersettings_set_clipboard_auto_compression_show_popover_enabled(bool enabled,
                                                                         ServicePtr service);
boost::asio::awaitable<Result<bool>>
feature_usersettings_get_deeplink_compression_show_popover_enabled(ServicePtr service);
boost::asio::awaitable<Result<bool>>
feature_usersettings_set_deeplink_compression_show_popover_enabled(bool enabled,
                                                                   ServicePtr service);

}  // namespace tw::features::usersettings
