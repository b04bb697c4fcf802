// The automation server's settings commands and the apply they share.
//
// `usersettings_set_embedded_webserver_settings` stores the three rows (HTTP API switch, MCP
// switch, port choice, in this order; nothing is rolled back), restarts the server through the
// web-server manager, builds the shared state of the new server and emits
// "usersettings-embedded-webserver-changed" with `EmbeddedWebserverChangedEvent` {settings,
// sharedState}, which it also answers. The switch and port commands read the stored settings,
// replace their one member and apply the result while holding the manager's restart lock, so two
// changes never overlap and neither loses the other's member. The answer resolves once the new
// server listens; the wait for the old one is bounded by its graceful stop.
//
// The show-pop-over setters store and echo their flag; the secret setter stores its record
// unchanged. None of these restarts or emits. The port view answers the stored choice, never the
// bound port. The event carries the file proxy's secret to the program's own web views (in
// `sharedState`), never the API secret.
//
//   co_await feature_usersettings_set_embedded_webserver_mcp_enabled(true, service);
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "features/sharedstate/shared_app_state.h"
#include "features/usersettings/embedded_webserver_settings.h"
#include "features/usersettings/service.h"
#include "utils/error.h"
#include "utils/wire/wire.h"

namespace tw::features::usersettings {

inline constexpr char kEmbeddedWebserverChangedEvent[] = "usersettings-embedded-webserver-changed";

struct EmbeddedWebserverChangedEvent {
  EmbeddedWebserverSettings settings;
  sharedstate::SharedAppState shared_state;
  friend bool operator==(const EmbeddedWebserverChangedEvent&,
                         const EmbeddedWebserverChangedEvent&) = default;
};

constexpr auto wire_description(wire::For<EmbeddedWebserverChangedEvent>) {
  using namespace tw::wire;
  using E = EmbeddedWebserverChangedEvent;
  return record("EmbeddedWebserverChangedEvent", field("settings", &E::settings),
                field("sharedState", &E::shared_state));
}

using WebserverServicePtr = std::shared_ptr<service::Service>;

// The apply; call while holding the web-server manager's restart lock.
boost::asio::awaitable<Result<EmbeddedWebserverChangedEvent>>
usersettings_set_embedded_webserver_settings(const service::Service& service,
                                             EmbeddedWebserverSettings settings);

boost::asio::awaitable<Result<bool>> feature_usersettings_get_embedded_webserver_http_api_enabled(
    WebserverServicePtr service);
boost::asio::awaitable<Result<EmbeddedWebserverChangedEvent>>
feature_usersettings_set_embedded_webserver_http_api_enabled(bool enabled,
                                                             WebserverServicePtr service);
boost::asio::awaitable<Result<bool>> feature_usersettings_get_embedded_webserver_mcp_enabled(
    WebserverServicePtr service);
boost::asio::awaitable<Result<EmbeddedWebserverChangedEvent>>
feature_usersettings_set_embedded_webserver_mcp_enabled(bool enabled, WebserverServicePtr service);
boost::asio::awaitable<Result<bool>>
feature_usersettings_get_embedded_webserver_http_api_show_popover_enabled(
    WebserverServicePtr service);
boost::asio::awaitable<Result<bool>>
feature_usersettings_set_embedded_webserver_http_api_show_popover_enabled(
    bool enabled, WebserverServicePtr service);
boost::asio::awaitable<Result<bool>>
feature_usersettings_get_embedded_webserver_mcp_show_popover_enabled(WebserverServicePtr service);
boost::asio::awaitable<Result<bool>>
feature_usersettings_set_embedded_webserver_mcp_show_popover_enabled(bool enabled,
                                                                     WebserverServicePtr service);
boost::asio::awaitable<Result<EmbeddedWebserverPortParams>>
feature_usersettings_get_embedded_webserver_port(WebserverServicePtr service);
boost::asio::awaitable<Result<EmbeddedWebserverApiSecretParams>>
feature_usersettings_get_embedded_webserver_api_secret(WebserverServicePtr service);
boost::asio::awaitable<Result<EmbeddedWebserverChangedEvent>>
feature_usersettings_set_embedded_webserver_port(EmbeddedWebserverPortParams params,
                                                 WebserverServicePtr service);
boost::asio::awaitable<Result<void>> feature_usersettings_set_embedded_webserver_api_secret(
    EmbeddedWebserverApiSecretParams params, WebserverServicePtr service);

}  // namespace tw::features::usersettings
