// Routing and the layers of the local server.
//
// `Router` matches a request's path exactly (the query is ignored, a trailing slash is kept) and
// hands it to the route's handler; a path without a route goes to the fallback, 404 with an
// empty body unless one is set. `MethodRouter` dispatches on the method: HEAD runs the GET
// handler (the connection then sends no body), a method the route lacks is 405 with `allow`
// listing the route's methods. A layer wraps a handler in another (`Layer`); `Router::layer`
// wraps every route and a set fallback, `Router::route_layer` the routes only.
//
// The layers of the server: `cors_layer` (any origin; preflights answered by the layer itself),
// `catch_panic_layer` (an exception becomes 500 "Service panicked") and `loopback_peer_layer`
// (`require_loopback_peer`: a peer outside 127.0.0.0/8 and ::1 gets 403).
//
//   Router docs;
//   docs.route("/api-docs",
//   MethodRouter().get(page)).fallback(not_found_handler()).layer(cors_layer); HandlerPtr served =
//   loopback_peer_layer(catch_panic_layer(std::move(docs).into_handler()));
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/webserver/http.h"

namespace tw::features::webserver {

using Layer = std::function<HandlerPtr(HandlerPtr)>;

class MethodRouter {
 public:
  // GET, answering HEAD as well.
  MethodRouter& get(HandlerPtr handler);
  MethodRouter& post(HandlerPtr handler);
  MethodRouter& on(std::string method, HandlerPtr handler);
  // "GET,HEAD,POST": the methods in registration order, HEAD right after GET.
  std::string allow() const;
  HandlerPtr into_handler() const;

 private:
  std::vector<std::pair<std::string, HandlerPtr>> methods_;
};

class Router {
 public:
  Router& route(std::string path, HandlerPtr handler);
  Router& route(std::string path, const MethodRouter& methods) {
    return route(std::move(path), methods.into_handler());
  }
  // Takes the other router's routes, and its fallback when it has one. Paths never overlap here:
  // a path present in both is a programming error and aborts.
  Router& merge(Router other);
  Router& fallback(HandlerPtr handler);
  // Wraps every route, and the fallback when one is set.
  Router& layer(const Layer& wrap);
  // Wraps every route only.
  Router& route_layer(const Layer& wrap);
  bool has_route(std::string_view path) const { return routes_.contains(std::string(path)); }
  HandlerPtr into_handler() &&;

 private:
  std::map<std::string, HandlerPtr, std::less<>> routes_;
  std::optional<HandlerPtr> fallback_;
};

// A router together with the OpenAPI document of its operations.
struct DocumentedRouter {
  Router router;
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
};

// 404 with an empty body.
HandlerPtr not_found_handler();
// A route whose handler is not built yet: 501 with an empty body.
HandlerPtr not_implemented_handler();

// The cross-origin layer: any origin, methods and headers; an OPTIONS request is answered by the
// layer with 200 and the preflight headers, every other answer gets `access-control-allow-origin`,
// `access-control-expose-headers` and `vary` added.
HandlerPtr cors_layer(HandlerPtr inner);
// An exception while the inner handler answers becomes 500 "Service panicked" (text/plain).
HandlerPtr catch_panic_layer(HandlerPtr inner);
// `require_loopback_peer` in front of `inner`.
HandlerPtr loopback_peer_layer(HandlerPtr inner);

// True for an IPv4 peer in 127.0.0.0/8 and for exactly ::1 (an IPv4-mapped IPv6 address is not).
bool is_loopback_peer(const boost::asio::ip::address& peer);
// The answer for a peer that is not a loopback peer (403, empty body), or none to go on.
std::optional<Response> require_loopback_peer(const boost::asio::ip::address& peer);

}  // namespace tw::features::webserver
