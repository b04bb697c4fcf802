/*
 * Builds the route from the inside out: the transport is made first and each check wraps what is
 * already there, so the wrapper applied last meets a request first.
 */
#include "features/mcpserver/router.h"

#include <string>
#include <utility>

#include "features/mcpserver/guards.h"
#include "features/mf/httpapi/media_files_api.h"
#include "features/webserver/bearer_auth.h"

namespace tw::features::mcpserver {

webserver::Router mcp_build_router(std::weak_ptr<platform::shell::App> app,
                                   TransportOptions options, McpServices services) {
  std::string version;
  if (auto a = app.lock()) version = a->context().identity.version;
  // Runs before `services` is moved into the transport; a handler set after that would not reach
  // it.
  if (!services.media_files) services.media_files = mf::httpapi::handler_media_files_api(app);
  auto transport = mcp_streamable_http(app, std::move(version), options, std::move(services));
  // The 403 answers of the Origin and Host checks come before the secret is read.
  auto guarded = mcp_check_origin(
      mcp_check_host(webserver::httpapi_bearer_auth(std::move(app), std::move(transport))));
  webserver::Router router;
  router.route("/mcp", std::move(guarded));
  return router;
}

}  // namespace tw::features::mcpserver
