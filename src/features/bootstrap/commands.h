// The bootstrap's command bodies. `feature_bootstrap_initialise` runs `bootstrapper_initialise`
// for a front end that has just subscribed to "bootstrapper-statuses" (or pressed retry): it
// answers the stored validation result, and a failure rejects with the error's text and causes.
//
//   add(command<E::kTask>("feature_bootstrap_initialise", &feature_bootstrap_initialise,
//                         service<Bootstrapper>("bootstrapper")));
#pragma once

#include "features/bootstrap/bootstrapper.h"
#include "utils/error.h"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace tw::features::bootstrap {

boost::asio::awaitable<Result<bool>> feature_bootstrap_initialise(
    std::shared_ptr<Bootstrapper> bootstrapper);

}  // namespace tw::features::bootstrap
