// The user settings' start-up step, which the bootstrap runs as its node "feature_usersettings":
// it creates the settings table when it does not exist and, at the first start that gets this
// far, makes the automation API secret. A secret row that exists is kept as it is, even one that
// does not decode: the program makes the secret once and never replaces it by itself.
//
//   TW_CO_RETURN_IF_ERROR(co_await usersettings_feature_init(store));
#pragma once

#include <boost/asio/awaitable.hpp>

#include "features/usersettings/storage.h"
#include "utils/error.h"

namespace tw::features::usersettings {

// The first failure of its steps: "user-settings-store-init-table ...", the store's failure of
// the row test, or "store-set-embedded-webserver-api-secret ...".
boost::asio::awaitable<Result<void>> usersettings_feature_init(storage::Storage store);

}  // namespace tw::features::usersettings
