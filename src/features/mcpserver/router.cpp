#include "features/mcpserver/router.h"

namespace tw::features::mcpserver {

webserver::Router mcp_build_router(std::weak_ptr<platform::shell::App> app) {
  (void)app;
  webserver::Router router;
  router.route("/mcp", webserver::not_implemented_handler());
  return router;
}

}  // namespace tw::features::mcpserver
