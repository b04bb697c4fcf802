#include "features/webserver/router.h"

#include "utils/panic_hook.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace tw::features::webserver {
namespace asio = boost::asio;

namespace {

constexpr char kVary[] = "origin, access-control-request-method, access-control-request-headers";

class MethodDispatch final : public Handler {
 public:
  MethodDispatch(std::vector<std::pair<std::string, HandlerPtr>> methods, std::string allow)
      : methods_(std::move(methods)), allow_(std::move(allow)) {}

  asio::awaitable<Response> handle(Request& request) const override {
    std::string_view wanted = request.method;
    if (wanted == "HEAD") wanted = "GET";
    for (const auto& [method, handler] : methods_)
      if (method == wanted) co_return co_await handler->handle(request);
    Response r = Response::empty(405);
    r.set_header("allow", allow_);
    co_return r;
  }

 private:
  std::vector<std::pair<std::string, HandlerPtr>> methods_;
  std::string allow_;
};

class PathDispatch final : public Handler {
 public:
  PathDispatch(std::map<std::string, HandlerPtr, std::less<>> routes, HandlerPtr fallback)
      : routes_(std::move(routes)), fallback_(std::move(fallback)) {}

  asio::awaitable<Response> handle(Request& request) const override {
    auto it = routes_.find(request.path());
    const Handler& h = it == routes_.end() ? *fallback_ : *it->second;
    co_return co_await h.handle(request);
  }

 private:
  std::map<std::string, HandlerPtr, std::less<>> routes_;
  HandlerPtr fallback_;
};

class Cors final : public Handler {
 public:
  explicit Cors(HandlerPtr inner) : inner_(std::move(inner)) {}
  asio::awaitable<Response> handle(Request& request) const override {
    if (request.method == "OPTIONS") {
      Response r = Response::empty(200);
      r.set_header("access-control-allow-origin", "*");
      r.set_header("access-control-allow-methods", "*");
      r.set_header("access-control-allow-headers", "*");
      r.set_header("vary", kVary);
      co_return r;
    }
    Response r = co_await inner_->handle(request);
    r.set_header("access-control-allow-origin", "*");
    r.set_header("access-control-expose-headers", "*");
    r.set_header("vary", kVary);
    co_return r;
  }

 private:
  HandlerPtr inner_;
};

class CatchPanic final : public Handler {
 public:
  explicit CatchPanic(HandlerPtr inner) : inner_(std::move(inner)) {}
  asio::awaitable<Response> handle(Request& request) const override {
    try {
      co_return co_await inner_->handle(request);
    } catch (...) {
      // What was thrown may carry anything from the request: it goes neither to the client nor
      // to a log, only to the panic hook.
      raise_escaped_exception(std::current_exception(), std::source_location::current());
    }
    co_return Response::text(500, "text/plain; charset=utf-8", "Service panicked");
  }

 private:
  HandlerPtr inner_;
};

class LoopbackPeer final : public Handler {
 public:
  explicit LoopbackPeer(HandlerPtr inner) : inner_(std::move(inner)) {}
  asio::awaitable<Response> handle(Request& request) const override {
    if (auto refused = require_loopback_peer(request.peer)) co_return std::move(*refused);
    co_return co_await inner_->handle(request);
  }

 private:
  HandlerPtr inner_;
};

class Fixed final : public Handler {
 public:
  explicit Fixed(unsigned status) : status_(status) {}
  asio::awaitable<Response> handle(Request&) const override { co_return Response::empty(status_); }

 private:
  unsigned status_;
};

}  // namespace

MethodRouter& MethodRouter::get(HandlerPtr handler) {
  return on("GET", std::move(handler));
}
MethodRouter& MethodRouter::post(HandlerPtr handler) {
  return on("POST", std::move(handler));
}
MethodRouter& MethodRouter::on(std::string method, HandlerPtr handler) {
  methods_.emplace_back(std::move(method), std::move(handler));
  return *this;
}

std::string MethodRouter::allow() const {
  std::string allow;
  for (const auto& [method, handler] : methods_) {
    if (!allow.empty()) allow += ',';
    allow += method;
    if (method == "GET") allow += ",HEAD";
  }
  return allow;
}

HandlerPtr MethodRouter::into_handler() const {
  return std::make_shared<const MethodDispatch>(methods_, allow());
}

Router& Router::route(std::string path, HandlerPtr handler) {
  if (!routes_.emplace(path, std::move(handler)).second) {
    std::fprintf(stderr, "webserver: route %s registered twice\n", path.c_str());
    std::abort();
  }
  return *this;
}

Router& Router::merge(Router other) {
  for (auto& [path, handler] : other.routes_)
    route(path, std::move(handler));
  if (other.fallback_) fallback_ = std::move(other.fallback_);
  return *this;
}

Router& Router::fallback(HandlerPtr handler) {
  fallback_ = std::move(handler);
  return *this;
}

Router& Router::layer(const Layer& wrap) {
  route_layer(wrap);
  if (fallback_) fallback_ = wrap(std::move(*fallback_));
  return *this;
}

Router& Router::route_layer(const Layer& wrap) {
  for (auto& [path, handler] : routes_)
    handler = wrap(std::move(handler));
  return *this;
}

HandlerPtr Router::into_handler() && {
  HandlerPtr fallback = fallback_ ? std::move(*fallback_) : not_found_handler();
  return std::make_shared<const PathDispatch>(std::move(routes_), std::move(fallback));
}

HandlerPtr not_found_handler() {
  return std::make_shared<const Fixed>(404);
}
HandlerPtr not_implemented_handler() {
  return std::make_shared<const Fixed>(501);
}

HandlerPtr cors_layer(HandlerPtr inner) {
  return std::make_shared<const Cors>(std::move(inner));
}
HandlerPtr catch_panic_layer(HandlerPtr inner) {
  return std::make_shared<const CatchPanic>(std::move(inner));
}
HandlerPtr loopback_peer_layer(HandlerPtr inner) {
  return std::make_shared<const LoopbackPeer>(std::move(inner));
}

bool is_loopback_peer(const asio::ip::address& peer) {
  if (peer.is_v4()) return peer.to_v4().to_bytes()[0] == 127;
  return peer.is_v6() && peer.to_v6() == asio::ip::address_v6::loopback();
}

std::optional<Response> require_loopback_peer(const asio::ip::address& peer) {
  if (is_loopback_peer(peer)) return std::nullopt;
  return Response::empty(403);
}

}  // namespace tw::features::webserver
