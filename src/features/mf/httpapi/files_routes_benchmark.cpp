// GET "/v1/files" under load: 100 concurrent keep-alive clients, each sending a fixed number of
// requests with the bearer token, with 10 tracked files in the test form of the handler's
// operations. Three servers in the same run: the route behind the bearer check, which reads the
// secret from the encrypted settings store on every request; the same route without the check;
// and a bare Boost.Beast loop that answers the same bytes with no routing at all. Each reports
// requests per second and the 99th percentile latency; the clients are the same code.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <vector>

#include "features/mf/httpapi/files_routes.h"
#include "features/mf/httpapi/server_test_support.h"
#include "support/request_load.h"

namespace tw::features::mf::httpapi {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Each run of load() asks for 100 clients of 100 requests, so 10,000 answers, and the three
// iterations of a benchmark make 30,000.
constexpr int kClients = 100;
constexpr int kRequestsPerClient = 100;

// The ids and paths depend on nothing but i, so two fakes filled here hold the same files. That
// lets expected_body() compute the answer's size on a fake of its own.
void track_ten(testing::FakeMediaFilesApi& api) {
  for (int i = 0; i < 10; ++i) {
    const std::string id = "file_" + std::to_string(1000000000 + i);
    api.track(MediaFile{.id = id,
                        .input_path = "/home/user/Videos/clip-" + std::to_string(i) + ".mp4",
                        .input_file_size = 123456789,
                        .media_type = MediaType::video,
                        .source = source::EmbeddedWebServer{}},
              ext::engine::Job(ext::engine::JobPending{id, "/in"}));
  }
}

// The socket belongs to the coroutine, but `body` is a reference into the caller, which must
// outlive the detached session.
asio::awaitable<void> bare_session(tcp::socket socket, const std::string& body) {
  // Kept across requests, because a read may take in bytes past the end of one message and the
  // next read has to start with them.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::empty_body> req;
    beast::error_code ec;
    co_await http::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    // A client closing its connection ends up here as an error, which is the normal end of a
    // session.
    if (ec) co_return;
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set("content-type", "application/json");
    res.body() = body;
    res.keep_alive(req.keep_alive());
    // Sets Content-Length from the body, so it has to follow the assignment of the body.
    res.prepare_payload();
    co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

asio::awaitable<void> bare_loop(tcp::acceptor& acceptor, const std::string& body) {
  for (;;) {
    beast::error_code ec;
    // A strand for each connection keeps the handlers of one session from running at the same time
    // on the runtime's two worker threads.
    tcp::socket s(asio::make_strand(acceptor.get_executor()));
    co_await acceptor.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    s.set_option(tcp::no_delay(true), ec);
    // Taken before the socket is moved into the session, since the argument that moves it could
    // otherwise be evaluated first.
    auto ex = s.get_executor();
    asio::co_spawn(ex, bare_session(std::move(s), body), asio::detached);
  }
}

// Latencies are gathered in a vector of the client's own and merged once at the end, so clients do
// not wait for each other's lock while they are being timed.
asio::awaitable<void> client(std::uint16_t port, std::size_t body_size,
                             std::vector<double>& latencies, std::mutex& mutex) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  s.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  std::vector<double> mine;
  mine.reserve(kRequestsPerClient);
  // 11 is HTTP/1.1, where connections persist by default, so one connection carries the client's
  // 100 requests.
  http::request<http::empty_body> req{http::verb::get, "/v1/files", 11};
  req.set(http::field::host, "127.0.0.1");
  // Sent to the servers that do not check it as well, so that the three benchmarks receive the
  // same request.
  req.set(http::field::authorization, std::string("Bearer ") + testing::kApiSecret);
  for (int i = 0; i < kRequestsPerClient; ++i) {
    // The time runs from before the write until the whole answer is read and checked, in
    // milliseconds.
    const auto began = Clock::now();
    co_await http::async_write(s, req, asio::use_awaitable);
    http::response<http::string_body> res;
    co_await http::async_read(s, buffer, res, asio::use_awaitable);
    // A refusal or a short answer would look fast, so it stops the client instead of being
    // counted. The body is compared by size alone, to keep the check cheap.
    if (res.result_int() != 200 || res.body().size() != body_size)
      throw std::runtime_error("unexpected answer");
    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  std::lock_guard lock(mutex);
  latencies.insert(latencies.end(), mine.begin(), mine.end());
}

tw::testing::RequestLoadFigures load(std::uint16_t port, std::size_t body_size) {
  // The port and size are captured by value and copied again into the coroutine, while the
  // latencies and mutex stay with the caller that measures.
  return tw::testing::measure_request_load(
      kClients, [port, body_size](std::vector<double>& latencies, std::mutex& mutex) {
        return client(port, body_size, latencies, mutex);
      });
}

std::string expected_body() {
  testing::FakeMediaFilesApi api;
  track_ten(api);
  return wire::write_json(GetFilesResponse{*mf_api_get_file_statuses(api, {})});
}

// The server and its files are made once before the loop, so the iterations share the route and
// whatever text it keeps.
void BM_GuardedFilesRoute(benchmark::State& state) {
  testing::ApiServer server;
  track_ten(*server.api);
  const auto size = expected_body().size();
  tw::testing::RequestLoadReport report;
  for (auto _ : state)
    report.add(load(server.port, size));
  report.write(state);
}

void BM_FilesRouteWithoutBearer(benchmark::State& state) {
  runtime::Runtime rt({.worker_threads = 2});
  auto api = std::make_shared<testing::FakeMediaFilesApi>();
  track_ten(*api);
  const auto size = expected_body().size();
  tw::testing::RequestLoadReport report;
  for (auto _ : state) {
    webserver::Router r;
    // The application pointer is left empty because the GET handler never uses it. A new route in
    // each iteration also starts with an empty text cache.
    r.route("/v1/files", webserver::MethodRouter().get(route_files_get({{}, api})));
    // Port 0 lets the system pick a free port, which is read back from `bound`.
    auto bound = webserver::bind_loopback_listener(rt.executor(), 0);
    if (!bound) std::abort();
    const auto port = bound->port;
    // The sending end is held while the load runs. Destroying it afterwards tells the server to
    // stop, and served.get() then waits for that before the next iteration.
    auto [tx, rx] = make_channel<webserver::Shutdown>(1);
    auto served = asio::co_spawn(
        rt.executor(),
        webserver::serve_http(std::move(bound->listener),
                              webserver::loopback_peer_layer(
                                  webserver::catch_panic_layer(std::move(r).into_handler())),
                              std::move(rx), {}),
        asio::use_future);
    report.add(load(port, size));
    { auto drop = std::move(tx); }
    served.get();
  }
  report.write(state);
}

void BM_BareBeastFiles(benchmark::State& state) {
  runtime::Runtime rt({.worker_threads = 2});
  // Sessions refer to this string rather than copy it, so it is made once outside the loop.
  const std::string body = expected_body();
  tw::testing::RequestLoadReport report;
  for (auto _ : state) {
    report.add(tw::testing::measure_bare_loop(
        rt.executor(), [&body](tcp::acceptor& acceptor) { return bare_loop(acceptor, body); },
        [&body](std::uint16_t port) { return load(port, body.size()); }));
  }
  report.write(state);
}

// Wall-clock time is used because the work is done on other threads, which the CPU time of the
// benchmark's own thread would miss.
BENCHMARK(BM_BareBeastFiles)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilesRouteWithoutBearer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GuardedFilesRoute)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tw::features::mf::httpapi

BENCHMARK_MAIN();
