// The serve task of one server start: puts the served router together from the routers the
// manager built, then serves the listener until the manager's stop signal.
//
// Assembly, outermost first: the loopback-peer check, panic catching, then the routes: the file
// proxy and (MCP on) "/mcp" inside the cross-origin layer; the HTTP API's routes, without it,
// only while the HTTP API is on; "/v1/openapi.json" and "/api-docs" inside the cross-origin
// layer with the viewer script the page loads, whose not-found answer is the server's. The OpenAPI
// document is built once per start, with that start's port. A serving failure is reported once as
// "fs-proxy-start-error" over "fsproxy-serve-failed"; nothing restarts the server by itself.
//
//   co_await webserver_serve_task(std::move(inputs));
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "features/webserver/router.h"
#include "features/webserver/server.h"
#include "platform/shell/app.h"
#include "utils/channel.h"

namespace tw::features::webserver {

struct ServeTaskInputs {
  boost::asio::ip::tcp::acceptor listener;
  std::weak_ptr<platform::shell::App> app;
  std::vector<DocumentedRouter> documented_routers;
  Router fsproxy_router;
  std::optional<Router> mcp_router;
  Receiver<Shutdown> shutdown_rx;
  bool http_api_enabled = false;
  // The port `listener` is bound to: the documentation routes' state and the document's server
  // address take it from here, so they never race the manager's record of the start.
  std::uint16_t port = 0;
  ServeOptions serve;
};

// The served router of these inputs (the listener and the stop signal are not touched).
HandlerPtr webserver_served_router(ServeTaskInputs& inputs);

boost::asio::awaitable<void> webserver_serve_task(ServeTaskInputs inputs);

}  // namespace tw::features::webserver
