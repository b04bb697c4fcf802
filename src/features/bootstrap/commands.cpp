/*
 * Starts the bootstrap run; the handle in the coroutine's frame keeps the bootstrapper alive
 * meanwhile.
 */
#include "features/bootstrap/commands.h"

#include "features/bootstrap/run.h"

namespace tw::features::bootstrap {

boost::asio::awaitable<Result<bool>> feature_bootstrap_initialise(
    std::shared_ptr<Bootstrapper> bootstrapper) {
  co_return co_await bootstrapper_initialise(*bootstrapper);
}

}  // namespace tw::features::bootstrap
