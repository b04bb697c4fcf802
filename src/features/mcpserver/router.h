// The MCP endpoint's router: "/mcp" for every method, built at a server start when the MCP
// switch is on. The MCP service is not built yet: the route answers 501 with an empty body until
// it is.
//
//   webserver::Router mcp = mcp_build_router(app);
#pragma once

#include <memory>

#include "features/webserver/router.h"
#include "platform/shell/app.h"

namespace tw::features::mcpserver {

webserver::Router mcp_build_router(std::weak_ptr<platform::shell::App> app);

}  // namespace tw::features::mcpserver
