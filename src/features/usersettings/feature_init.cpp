/*
 * Awaits three steps in turn, table, row test and secret, and returns at the first failure; the
 * table has to come first because the other two work on its rows.
 */
#include "features/usersettings/feature_init.h"

#include "features/usersettings/embedded_webserver_store.h"

namespace tw::features::usersettings {

boost::asio::awaitable<Result<void>> usersettings_feature_init(storage::Storage store) {
  TW_CO_RETURN_IF_ERROR(co_await storage::user_settings_store_init_table(store));
  // Asks only whether the row exists and does not decode it.
  TW_CO_ASSIGN_OR_RETURN(const bool present,
                         co_await tw::service::kv_store::kv_store_has(
                             store.table(), std::string(kEmbeddedWebserverApiSecretKey)));
  if (present) co_return Result<void>();
  EmbeddedWebserverApiSecretParams params{new_random_secret()};
  co_return co_await storage::usersettings_set_embedded_webserver_api_secret(std::move(store),
                                                                             std::move(params));
}

}  // namespace tw::features::usersettings
