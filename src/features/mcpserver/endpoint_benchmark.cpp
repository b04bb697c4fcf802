// "/mcp" against a bare Boost.Beast loop: 50 keep-alive clients, each with its own session,
// sending a fixed number of `ping` requests and reading each answer's event stream. The served
// route runs every check in front of the transport (loopback, panic catching, cross-origin,
// Origin, Host, the bearer check reading the secret from a real encrypted store) and the
// transport itself; a second variant leaves the bearer check out to show its share. The bare
// loop answers the same event-stream bytes, chunked, with no routing at all. Each reports
// requests per second and the 99th-percentile latency; the clients are the same code in all.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "features/mcpserver/guards.h"
#include "features/mcpserver/router.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/usersettings/test_support.h"
#include "features/webserver/server.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "support/request_load.h"

namespace tw::features::mcpserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace web = webserver;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 50;
constexpr int kPingsPerClient = 200;
constexpr char kSecret[] = "tarnwhistle_benchbenchbenchbenchbenchbenchbe";
constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})";
constexpr char kPing[] = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr char kPingAnswer[] =
    "id: 0\nretry: 3000\ndata: \n\nid: 1\nevent: message\ndata: "
    R"({"id":1,"jsonrpc":"2.0","result":{}})"
    "\n\n";

// The same event stream as the transport's answer, written straight from the parsed request.
asio::awaitable<void> bare_session(tcp::socket socket) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> req;
    beast::error_code ec;
    co_await http::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    http::response<http::empty_body> res{http::status::ok, req.version()};
    res.set("content-type", "text/event-stream");
    res.set("cache-control", "no-cache");
    res.set("mcp-session-id", "0123456789abcdef0123456789abcdef");
    res.set("access-control-allow-origin", "*");
    res.keep_alive(req.keep_alive());
    res.chunked(true);
    http::response_serializer<http::empty_body> serializer(res);
    co_await http::async_write_header(socket, serializer,
                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await asio::async_write(socket,
                               http::make_chunk(asio::buffer(std::string_view(kPingAnswer))),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await asio::async_write(socket, http::make_chunk_last(),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

asio::awaitable<void> bare_loop(tcp::acceptor& acceptor) {
  for (;;) {
    beast::error_code ec;
    tcp::socket s(asio::make_strand(acceptor.get_executor()));
    co_await acceptor.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    s.set_option(tcp::no_delay(true), ec);
    auto ex = s.get_executor();
    asio::co_spawn(ex, bare_session(std::move(s)), asio::detached);
  }
}

http::request<http::string_body> mcp_post(const char* body, const std::string& session) {
  http::request<http::string_body> req{http::verb::post, "/mcp", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::authorization, std::string("Bearer ") + kSecret);
  req.set(http::field::accept, "application/json, text/event-stream");
  req.set(http::field::content_type, "application/json");
  if (!session.empty()) req.set("mcp-session-id", session);
  req.body() = body;
  req.prepare_payload();
  return req;
}

asio::awaitable<void> client(std::uint16_t port, std::vector<double>& latencies,
                             std::mutex& mutex) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  s.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  co_await http::async_write(s, mcp_post(kInitialize, ""), asio::use_awaitable);
  http::response<http::string_body> init;
  co_await http::async_read(s, buffer, init, asio::use_awaitable);
  const std::string session(init["mcp-session-id"]);
  if (init.result_int() != 200 || session.empty()) throw std::runtime_error("no session");
  const auto ping = mcp_post(kPing, session);
  std::vector<double> mine;
  mine.reserve(kPingsPerClient);
  for (int i = 0; i < kPingsPerClient; ++i) {
    const auto began = Clock::now();
    co_await http::async_write(s, ping, asio::use_awaitable);
    http::response<http::string_body> res;
    co_await http::async_read(s, buffer, res, asio::use_awaitable);
    if (res.body().find(R"("result":{})") == std::string::npos)
      throw std::runtime_error("unexpected answer");
    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  std::lock_guard lock(mutex);
  latencies.insert(latencies.end(), mine.begin(), mine.end());
}

tw::testing::RequestLoadFigures load(std::uint16_t port) {
  return tw::testing::measure_request_load(
      kClients, [port](std::vector<double>& latencies, std::mutex& mutex) {
        return client(port, latencies, mutex);
      });
}

// The served layers around `mcp`, as the server puts them.
web::HandlerPtr served(web::Router mcp) {
  mcp.layer(web::cors_layer);
  return web::loopback_peer_layer(web::catch_panic_layer(std::move(mcp).into_handler()));
}

void run_served(benchmark::State& state, bool with_bearer) {
  runtime::Runtime rt({.worker_threads = 2});
  platform::shell::set_async_runtime(rt);
  usersettings::testing::SettingsFixture f;
  auto app = *platform::shell::Builder().build(platform::shell::testing::test_context());
  app->manage(std::make_shared<usersettings::storage::Storage>(f.store));
  if (!f.run(usersettings::storage::usersettings_set_embedded_webserver_api_secret(f.store,
                                                                                   {kSecret})))
    std::abort();
  tw::testing::RequestLoadReport report;
  for (auto _ : state) {
    web::Router mcp;
    if (with_bearer) {
      mcp = mcp_build_router(app);
    } else {
      mcp.route("/mcp", mcp_check_origin(mcp_check_host(mcp_streamable_http(app, "0.0.0", {}))));
    }
    auto bound = web::bind_loopback_listener(rt.executor(), 0);
    if (!bound) std::abort();
    const auto port = bound->port;
    auto [tx, rx] = make_channel<web::Shutdown>(1);
    auto serving = asio::co_spawn(
        rt.executor(),
        web::serve_http(std::move(bound->listener), served(std::move(mcp)), std::move(rx), {}),
        asio::use_future);
    report.add(load(port));
    { auto drop = std::move(tx); }
    serving.get();
  }
  report.write(state);
  app.reset();
  platform::shell::reset_async_runtime_for_tests();
}

void BM_McpRoute(benchmark::State& state) {
  run_served(state, true);
}
void BM_McpRouteWithoutBearer(benchmark::State& state) {
  run_served(state, false);
}

void BM_BareBeastEventStream(benchmark::State& state) {
  runtime::Runtime rt({.worker_threads = 2});
  tw::testing::RequestLoadReport report;
  for (auto _ : state) {
    report.add(tw::testing::measure_bare_loop(
        rt.executor(), [](tcp::acceptor& acceptor) { return bare_loop(acceptor); }, &load));
  }
  report.write(state);
}

// One run of a case swings by a half between runs on a quiet machine (the bare loop from 35k to
// 56k requests a second): each case is repeated and the medians are the figures to compare.
void configure(benchmark::internal::Benchmark* b) {
  b->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_McpRoute)->Apply(configure);
BENCHMARK(BM_McpRouteWithoutBearer)->Apply(configure);
BENCHMARK(BM_BareBeastEventStream)->Apply(configure);

}  // namespace
}  // namespace tw::features::mcpserver

BENCHMARK_MAIN();
