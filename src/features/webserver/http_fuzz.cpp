#include "features/webserver/http_fuzz.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "features/mcpserver/guards.h"
#include "features/mcpserver/transport.h"
#include "features/mf/httpapi/files_routes.h"
#include "features/mf/httpapi/test_support.h"
#include "features/webserver/connection_impl.h"
#include "features/webserver/router.h"

namespace tw::features::webserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Local = asio::local::stream_protocol::socket;

// A router shaped like the server's: layers outside, cross-origin routes, method routes, a
// route that reads its body, one that throws, and the MCP transport behind its Origin and Host
// checks (the bearer check has its own tests). Built for every input, so that no session
// outlives the run that made it.
HandlerPtr fuzz_router() {
  return [] {
    Router r;
    r.route("/v1/files", MethodRouter()
                             .get(make_handler([](Request&) -> asio::awaitable<Response> {
                               co_return Response::text(200, "application/json", "{\"files\":{}}");
                             }))
                             .post(make_handler([](Request& req) -> asio::awaitable<Response> {
                               auto body = co_await req.read_body();
                               if (!body) co_return body_rejection(body.error());
                               co_return Response::text(200, "text/plain",
                                                        std::to_string(body->size()));
                             })));
    Router crossed;
    crossed.route("/api-docs",
                  MethodRouter().get(make_handler([](Request& req) -> asio::awaitable<Response> {
                    co_return Response::text(200, "text/html", req.target);
                  })));
    crossed.route("/throw", make_handler([](Request&) -> asio::awaitable<Response> {
                    throw std::runtime_error("fuzz");
                    co_return Response::empty(200);
                  }));
    crossed.route("/mcp", mcpserver::mcp_check_origin(mcpserver::mcp_check_host(
                              mcpserver::mcp_streamable_http({}, "0.0.0", {}))));
    crossed.fallback(not_found_handler()).layer(cors_layer);
    r.merge(std::move(crossed));
    return loopback_peer_layer(catch_panic_layer(std::move(r).into_handler()));
  }();
}

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "http fuzz: %s\n", what);
  std::abort();
}

// Every byte the server wrote must belong to a complete answer. An answer to HEAD carries a
// length but no body: one whose declared body is not there while another answer (or nothing)
// follows is taken as such.
void check_answers(std::string_view out) {
  while (!out.empty()) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.eager(false);
    beast::error_code ec;
    std::size_t used = parser.put(asio::buffer(out.data(), out.size()), ec);
    if (ec || !parser.is_header_done()) finding("an answer's head does not parse");
    const auto rest = out.substr(used);
    const auto length = parser.content_length();
    if (!parser.is_done() && length && *length > 0 &&
        (rest.empty() || rest.starts_with("HTTP/1.1 ")) && !parser.chunked()) {
      out = rest;  // the answer to a HEAD request
      continue;
    }
    parser.eager(true);
    while (!parser.is_done() && used < out.size()) {
      const std::size_t n = parser.put(asio::buffer(out.data() + used, out.size() - used), ec);
      if (ec) finding("an answer's body does not parse");
      if (n == 0) break;
      used += n;
    }
    if (!parser.is_done()) finding("the server wrote part of an answer");
    out.remove_prefix(used);
  }
}

// What the server wrote back to `input`, sent on one connection to `handler`, once the
// connection has ended.
std::string serve_one_connection(const std::string& input, HandlerPtr handler) {
  asio::io_context io;
  Local client(io), server(io);
  asio::local::connect_pair(client, server);
  auto connection = std::make_shared<internal::Connection<Local>>(
      std::move(server), asio::ip::make_address("127.0.0.1"), std::move(handler));
  bool ended = false;
  asio::co_spawn(
      io,
      [](std::shared_ptr<internal::Connection<Local>> c, bool& ended) -> asio::awaitable<void> {
        co_await c->run();
        ended = true;
      }(connection, ended),
      asio::detached);
  connection.reset();

  std::string output;
  asio::co_spawn(
      io,
      [](Local& client, const std::string& input, std::string& output) -> asio::awaitable<void> {
        beast::error_code ec;
        co_await asio::async_write(client, asio::buffer(input),
                                   asio::redirect_error(asio::use_awaitable, ec));
        client.shutdown(Local::shutdown_send, ec);
        char buf[65536];
        for (;;) {
          const std::size_t n = co_await client.async_read_some(
              asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
          if (ec) break;
          output.append(buf, n);
        }
      }(client, input, output),
      asio::detached);
  io.run_for(std::chrono::seconds(10));
  if (!ended) finding("the connection did not end");
  return output;
}

// "/v1/files" as the HTTP API serves it, over the test form of the handler's operations.
HandlerPtr files_router() {
  Router r;
  const mf::httpapi::FilesRoutesState state{
      {}, std::make_shared<mf::httpapi::testing::FakeMediaFilesApi>()};
  r.route("/v1/files", MethodRouter()
                           .get(mf::httpapi::route_files_get(state))
                           .post(mf::httpapi::route_files_handle(state)));
  return catch_panic_layer(std::move(r).into_handler());
}

}  // namespace

void http_fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  check_answers(serve_one_connection(input, fuzz_router()));
}

void http_fuzz_files_body(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::string input =
      "POST /v1/files HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string output = serve_one_connection(input, files_router());
  check_answers(output);
  static constexpr std::string_view kAllowed[] = {"HTTP/1.1 200 ", "HTTP/1.1 400 ", "HTTP/1.1 413 ",
                                                  "HTTP/1.1 415 ", "HTTP/1.1 422 "};
  bool allowed = false;
  for (auto prefix : kAllowed)
    allowed = allowed || output.starts_with(prefix);
  if (!allowed) finding("a body got an answer other than 200, 400, 413, 415 or 422");
}

}  // namespace tw::features::webserver
