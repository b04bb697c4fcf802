// The local server against a bare Boost.Beast loop: 100 concurrent keep-alive clients, each
// sending a fixed number of GETs, on a trivial route through every layer of the served router
// (loopback check, panic catching, cross-origin layer, path and method dispatch). The bare loop
// answers the same bytes with no routing at all. Both report requests per second and the 99th
// percentile latency; the clients are the same code in both.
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
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "features/webserver/router.h"
#include "features/webserver/server.h"
#include "lib/runtime/runtime.h"
#include "support/request_load.h"

namespace tw::features::webserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// With 200 requests each, one `load` call gathers 100 * 200 = 20,000 latencies, and a benchmark's
// three iterations 60,000.
constexpr int kClients = 100;
constexpr int kRequestsPerClient = 200;
// Written out by hand: nothing here compares the two servers' answers, so a header changed in
// `cors_layer` has to be changed in `bare_session` too for both to send the same bytes.
constexpr char kVary[] = "origin, access-control-request-method, access-control-request-headers";

HandlerPtr served_router() {
  Router r;
  r.route("/ok", MethodRouter().get(make_handler([](Request&) -> asio::awaitable<Response> {
    co_return Response::text(200, "text/plain", "ok");
  })));
  r.fallback(not_found_handler()).layer(cors_layer);
  // The last wrapper is the outermost: the peer check sees a request first, then the panic
  // catcher, then the router.
  return loopback_peer_layer(catch_panic_layer(std::move(r).into_handler()));
}

// The same answer as the served route's, written straight from the parsed request.
asio::awaitable<void> bare_session(tcp::socket socket) {
  // Outlives the single request, because a read may take in bytes of the next one, which the next
  // turn then parses.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::empty_body> req;
    beast::error_code ec;
    co_await http::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set("content-type", "text/plain");
    res.set("access-control-allow-origin", "*");
    res.set("access-control-expose-headers", "*");
    res.set("vary", kVary);
    res.body() = "ok";
    res.keep_alive(req.keep_alive());
    // Derives Content-Length (2 here) from the body, so it has to follow the body's assignment;
    // without a length the client could not tell where a kept-alive answer ends.
    res.prepare_payload();
    co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

// Holds `acceptor` by reference, so the caller keeps it alive until this ends, which any accept
// error brings about. Sessions already spawned run on until their own read or write fails.
asio::awaitable<void> bare_loop(tcp::acceptor& acceptor) {
  for (;;) {
    beast::error_code ec;
    // A strand for each connection: the runtime has two workers, and this keeps one session's
    // handlers from running at the same time.
    tcp::socket s(asio::make_strand(acceptor.get_executor()));
    co_await acceptor.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    s.set_option(tcp::no_delay(true), ec);
    // Taken before the move, since the order in which a call's arguments are evaluated is
    // unspecified.
    auto ex = s.get_executor();
    asio::co_spawn(ex, bare_session(std::move(s)), asio::detached);
  }
}

asio::awaitable<void> client(std::uint16_t port, std::vector<double>& latencies,
                             std::mutex& mutex) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  s.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  // Collected privately and merged once at the end, so that clients do not contend for the mutex
  // while requests are being timed.
  std::vector<double> mine;
  mine.reserve(kRequestsPerClient);
  http::request<http::empty_body> req{http::verb::get, "/ok", 11};
  req.set(http::field::host, "127.0.0.1");
  for (int i = 0; i < kRequestsPerClient; ++i) {
    // The span runs from before the write until the whole answer is parsed and checked; connecting
    // is left out.
    const auto began = Clock::now();
    co_await http::async_write(s, req, asio::use_awaitable);
    http::response<http::string_body> res;
    co_await http::async_read(s, buffer, res, asio::use_awaitable);
    if (res.body() != "ok") throw std::runtime_error("unexpected answer");
    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  // Nothing is awaited while the lock is held, so it is released on the thread that took it.
  std::lock_guard lock(mutex);
  latencies.insert(latencies.end(), mine.begin(), mine.end());
}

tw::testing::RequestLoadFigures load(std::uint16_t port) {
  return tw::testing::measure_request_load(
      kClients, [port](std::vector<double>& latencies, std::mutex& mutex) {
        return client(port, latencies, mutex);
      });
}

void BM_ServedRouter(benchmark::State& state) {
  runtime::Runtime rt({.worker_threads = 2});
  tw::testing::RequestLoadReport report;
  for (auto _ : state) {
    auto bound = bind_loopback_listener(rt.executor(), 0);
    if (!bound) std::abort();
    const auto port = bound->port;
    // Dropping the only sender after the load completes `rx`, which starts the graceful stop;
    // `served.get()` then waits for serving to end before the next iteration binds again.
    auto [tx, rx] = make_channel<Shutdown>(1);
    auto served = asio::co_spawn(
        rt.executor(), serve_http(std::move(bound->listener), served_router(), std::move(rx), {}),
        asio::use_future);
    report.add(load(port));
    { auto drop = std::move(tx); }
    served.get();
  }
  report.write(state);
}

void BM_BareBeastLoop(benchmark::State& state) {
  runtime::Runtime rt({.worker_threads = 2});
  tw::testing::RequestLoadReport report;
  for (auto _ : state) {
    report.add(tw::testing::measure_bare_loop(
        rt.executor(), [](tcp::acceptor& acceptor) { return bare_loop(acceptor); }, &load));
  }
  report.write(state);
}

// Real time, because the work happens on other threads and the calling thread's CPU time would
// miss it.
BENCHMARK(BM_ServedRouter)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareBeastLoop)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tw::features::webserver

BENCHMARK_MAIN();
