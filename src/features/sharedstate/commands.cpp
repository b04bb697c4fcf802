/*
 * Forwards the shared-state command to the web server manager, dereferencing `app`, which must
 * therefore not be null.
 */
#include "features/sharedstate/commands.h"

#include "features/webserver/manager.h"

namespace tw::features::sharedstate {

boost::asio::awaitable<Result<SharedAppState>> feature_sharedstate_get_shared_state(
    std::shared_ptr<platform::shell::App> app) {
  co_return webserver::manager::webserver_runtime_endpoints(*app);
}

}  // namespace tw::features::sharedstate
