/*
 * Reads and writes the automation server's rows over two paths. The switches and the port go
 * through usersettings_read_or_default, which takes a key together with its default, so their
 * readers hand back plain values. The secret goes straight to the key-value store and comes back
 * as a Result, because an absent row has to reach the caller as a failure.
 */
#include "features/usersettings/embedded_webserver_store.h"

#include "utils/random.h"

namespace tw::features::usersettings {

// Gives 44 characters: the 11-letter name, an underscore and 32 random ones. It stores nothing;
// the caller passes the text to the setter.
std::string new_random_secret() {
  return random_id_string("tarnwhistle", 32);
}

namespace storage {
namespace asio = boost::asio;
namespace kv = tw::service::kv_store;

asio::awaitable<EmbeddedWebserverSettings> usersettings_get_embedded_webserver_settings(
    Storage store) {
  EmbeddedWebserverSettings settings;
  settings.http_api_enabled = co_await usersettings_read_or_default(
      store.table(), std::string(kEmbeddedWebserverHttpApiEnabledKey), false);
  settings.mcp_enabled = co_await usersettings_read_or_default(
      store.table(), std::string(kEmbeddedWebserverMcpEnabledKey), false);
  // The default is built as the whole variant, the type of the member it fills, not as the bare
  // alternative.
  EmbeddedWebserverPortParams random_port = EmbeddedWebserverPortRandomOnAppStart{};
  settings.port = co_await usersettings_read_or_default(
      store.table(), std::string(kEmbeddedWebserverPortKey), std::move(random_port));
  co_return settings;
}

asio::awaitable<bool> usersettings_get_embedded_webserver_http_api_show_popover_enabled(
    Storage store) {
  // Not a coroutine: it hands on the reader's awaitable, and the caller awaits that.
  return usersettings_read_or_default(store.table(),
                                      std::string(kEmbeddedWebserverHttpApiShowPopoverKey), false);
}

asio::awaitable<bool> usersettings_get_embedded_webserver_mcp_show_popover_enabled(Storage store) {
  return usersettings_read_or_default(store.table(),
                                      std::string(kEmbeddedWebserverMcpShowPopoverKey), false);
}

asio::awaitable<Result<std::string>> usersettings_get_embedded_webserver_api_secret(Storage store) {
  const std::string key(kEmbeddedWebserverApiSecretKey);
  TW_CO_ASSIGN_OR_RETURN(auto text, co_await kv::kv_store_get_text(store.table(), key));
  // A read that succeeds without a text means an absent row; a failed read has already returned
  // above.
  if (!text) co_return fail(kStoreGetApiSecretKey);
  auto params = wire::read_json<EmbeddedWebserverApiSecretParams>(*text);
  if (!params) co_return fail("kv-store-get-deserialize key=" + key);
  co_return std::move(params->secret);
}

asio::awaitable<Result<void>> usersettings_set_embedded_webserver_api_secret(
    Storage store, EmbeddedWebserverApiSecretParams params) {
  TW_CO_RETURN_IF_ERROR(
      co_await kv::kv_store_set(store.table(), std::string(kEmbeddedWebserverApiSecretKey), params),
      kStoreSetApiSecretKey);
  co_return Result<void>();
}

}  // namespace storage
}  // namespace tw::features::usersettings
