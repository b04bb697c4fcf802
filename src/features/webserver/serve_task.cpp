/*
 * Turns the inputs of one server start into a single handler and runs the server on it until it
 * ends. The router is assembled first, which empties the router fields of the inputs; the serve
 * task then moves out the listener, stop signal and options. Because of these moves, a set of
 * inputs serves for one start only.
 */
#include "features/webserver/serve_task.h"

#include "features/analytics/report.h"
#include "features/webserver/openapi.h"

namespace tw::features::webserver {

HandlerPtr webserver_served_router(ServeTaskInputs& inputs) {
  Router served;
  served.merge(std::move(inputs.fsproxy_router));
  if (inputs.mcp_router) served.merge(std::move(*inputs.mcp_router));
  // Covers only what has been merged so far, which is why the documented routes are merged after
  // it.
  served.layer(cors_layer);

  Router documented;
  Router docs;
  if (!inputs.documented_routers.empty()) {
    std::optional<std::string> version;
    // If the app is already gone, the document is built without a version.
    if (auto app = inputs.app.lock()) version = app->context().identity.version;
    auto document = build_api_document(inputs.port, version);
    for (auto& d : inputs.documented_routers) {
      merge_api_document(document, d.document);
      documented.merge(std::move(d.router));
    }
    docs = documentation_router(freeze_api_document(std::move(document)), inputs.port);
  }
  inputs.documented_routers.clear();
  // Set even when there are no documented routers, so `docs` is merged below in every case.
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
