// The MCP endpoint's router: "/mcp" for every method, built at a server start when the MCP
// switch is on. The route's guards, outermost first: the Origin check, the Host check, the
// bearer check of the automation API, then the streamable-HTTP transport with a new session
// store (transport.h). The cross-origin layer the server puts around its routes sits outside
// them all.
//
//   webserver::Router mcp = mcp_build_router(app, {}, {.mcp_endpoint = endpoint});
#pragma once

#include <memory>

#include "features/mcpserver/transport.h"
#include "features/webserver/router.h"
#include "platform/shell/app.h"

namespace tw::features::mcpserver {

// `services`: where the handlers reach the media files and the endpoint (handler.h); the
// application's media-file handler when none is given.
webserver::Router mcp_build_router(std::weak_ptr<platform::shell::App> app,
                                   TransportOptions options = {}, McpServices services = {});

}  // namespace tw::features::mcpserver
