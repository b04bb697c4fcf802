// The automation server's rows in the user-settings table: the two switches and the port choice
// the server starts with, the two show-pop-over switches, and the API secret that the bearer
// check compares requests with.
//
// The configuration read and the show-pop-over reads never fail: each row stands alone, and an
// absent, unreadable or undecodable row gives its default (false, false, `RandomOnAppStart`;
// false) silently, so a broken port row leaves the two switches as stored. The secret has no
// default: no row is "store-get-embedded-webserver-api-secret". The secret is never logged and
// never put into an error text: a row that does not decode fails with
// "kv-store-get-deserialize key=embedded_webserver_api_secret" alone, without the reader's
// message, which may quote the stored text.
//
//   auto settings = co_await usersettings_get_embedded_webserver_settings(store);
//   TW_CO_RETURN_IF_ERROR(co_await usersettings_set_embedded_webserver_api_secret(
//       store, {new_random_secret()}));
#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "features/usersettings/embedded_webserver_settings.h"
#include "features/usersettings/storage.h"
#include "utils/error.h"

namespace tw::features::usersettings {

inline constexpr std::string_view kEmbeddedWebserverHttpApiEnabledKey =
    "embedded_webserver_http_api_enabled";
inline constexpr std::string_view kEmbeddedWebserverMcpEnabledKey =
    "embedded_webserver_mcp_enabled";
inline constexpr std::string_view kEmbeddedWebserverPortKey = "embedded_webserver_port";
inline constexpr std::string_view kEmbeddedWebserverApiSecretKey = "embedded_webserver_api_secret";
inline constexpr std::string_view kEmbeddedWebserverHttpApiShowPopoverKey =
    "embedded_webserver_http_api_show_popover_enabled";
inline constexpr std::string_view kEmbeddedWebserverMcpShowPopoverKey =
    "embedded_webserver_mcp_show_popover_enabled";

inline constexpr char kStoreGetApiSecretKey[] = "store-get-embedded-webserver-api-secret";
inline constexpr char kStoreSetApiSecretKey[] = "store-set-embedded-webserver-api-secret";

namespace storage {

boost::asio::awaitable<EmbeddedWebserverSettings> usersettings_get_embedded_webserver_settings(
    Storage store);
boost::asio::awaitable<bool> usersettings_get_embedded_webserver_http_api_show_popover_enabled(
    Storage store);
boost::asio::awaitable<bool> usersettings_get_embedded_webserver_mcp_show_popover_enabled(
    Storage store);

// The secret text; "store-get-embedded-webserver-api-secret" without a row, "kv-store-get {key}"
// when the store fails, "kv-store-get-deserialize key=embedded_webserver_api_secret" for a row
// that does not decode.
boost::asio::awaitable<Result<std::string>> usersettings_get_embedded_webserver_api_secret(
    Storage store);
// Stores the record unchanged; "store-set-embedded-webserver-api-secret" over the store's failure.
boost::asio::awaitable<Result<void>> usersettings_set_embedded_webserver_api_secret(
    Storage store, EmbeddedWebserverApiSecretParams params);

}  // namespace storage

// "tarnwhistle_" and 32 letters and digits from the operating system's random source.
std::string new_random_secret();

}  // namespace tw::features::usersettings
