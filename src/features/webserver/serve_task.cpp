#include "features/webserver/serve_task.h"

#include "features/analytics/report.h"

namespace tw::features::webserver {

HandlerPtr webserver_served_router(ServeTaskInputs& inputs) {
  Router served;
  served.merge(std::move(inputs.fsproxy_router));
  if (inputs.mcp_router) served.merge(std::move(*inputs.mcp_router));
  served.layer(cors_layer);

  Router documented;
  for (auto& d : inputs.documented_routers)
    documented.merge(std::move(d.router));
  inputs.documented_routers.clear();

  Router docs;
  docs.route("/v1/openapi.json", MethodRouter().get(not_implemented_handler()));
  docs.route("/api-docs", MethodRouter().get(not_implemented_handler()));
  docs.fallback(not_found_handler());
  docs.layer(cors_layer);

  // Without the switch the automation routes are dropped; the documentation still lists them.
  if (inputs.http_api_enabled) served.merge(std::move(documented));
  served.merge(std::move(docs));
  return loopback_peer_layer(catch_panic_layer(std::move(served).into_handler()));
}

boost::asio::awaitable<void> webserver_serve_task(ServeTaskInputs inputs) {
  HandlerPtr handler = webserver_served_router(inputs);
  auto served = co_await serve_http(std::move(inputs.listener), std::move(handler),
                                    std::move(inputs.shutdown_rx), std::move(inputs.serve));
  if (!served) {
    analytics::report_non_fatal_error("fs-proxy-start-error",
                                      std::move(served).error().context("fsproxy-serve-failed"));
  }
}

}  // namespace tw::features::webserver
