// The pop-over auto-show setting and its two commands. Turning it on or off switches the
// registered pop-over manager's own showing and hiding at once; the row is written first, so the
// stored value is the new one while the manager switches.
//
// A switch that fails puts the previous value back and answers the switch's failure, reported as
// "popover-auto-show-update-error"; when the write-back fails too, its failure is the answer and
// nothing is reported. The manager is not switched back: what the failed switch did stays done.
// A refused first write answers the store's failure and touches nothing.
//
//   co_await feature_usersettings_set_popover_auto_show_enabled(false, service);   // false
#pragma once

#include <boost/asio/awaitable.hpp>

#include "features/usersettings/commands.h"
#include "utils/error.h"

namespace tw::features::usersettings {

inline constexpr char kPopoverAutoShowUpdateErrorKey[] = "popover-auto-show-update-error";

boost::asio::awaitable<Result<bool>> feature_usersettings_get_popover_auto_show_enabled(
    ServicePtr service);
boost::asio::awaitable<Result<bool>> feature_usersettings_set_popover_auto_show_enabled(
    bool enabled, ServicePtr service);

}  // namespace tw::features::usersettings
