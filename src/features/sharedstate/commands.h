// The shared-state command: the running server's `SharedAppState`, or
// "webserver-runtime-config-unavailable" while no server runs.
//
//   auto state = co_await feature_sharedstate_get_shared_state(app);
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/sharedstate/shared_app_state.h"
#include "platform/shell/app.h"
#include "utils/error.h"

namespace tw::features::sharedstate {

boost::asio::awaitable<Result<SharedAppState>> feature_sharedstate_get_shared_state(
    std::shared_ptr<platform::shell::App> app);

}  // namespace tw::features::sharedstate
