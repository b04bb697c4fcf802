// The single-file service against a bare Boost.Beast handler: 100 concurrent keep-alive clients
// ask byte ranges spread over one file the benchmark writes (the argument: its size in MiB). The
// bare handler reads the same ranges with pread in 64 KiB chunks and sends them after a
// Content-Length, with no routing, no conditional headers and no blocking pool. Both report the
// throughput and how much the resident memory grew while serving, so that runs over files of
// different sizes show whether memory follows the file size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "features/webserver/router.h"
#include "features/webserver/serve_file.h"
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

// One load moves 100 clients * 8 requests * 1 MiB = 800 MiB whatever the size of the file, so
// results for different files compare the same amount of traffic.
constexpr int kClients = 100;
constexpr int kRequestsPerClient = 8;
// At 64 KiB a read, one such range takes 16 full chunks.
constexpr std::uint64_t kRangeBytes = 1 << 20;

// The resident set of this process in KiB.
long resident_kib() {
  // The label "VmRSS:" is six characters, so substr(6) starts at the padding before the number;
  // stol skips that padding and stops at the unit. A status without the line gives 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The name depends on the process id alone, so every call in one process yields the same path and
// truncates what was there: two benchmarks must not use it at once. The file is built from one
// repeated 1 MiB block, which keeps its size out of this process's heap. The stream's destructor
// flushes and closes it before the caller can open the path.
std::filesystem::path write_file(std::uint64_t mib) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tw-serve-file-bench-" + std::to_string(::getpid()) + ".mp4");
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<char>(i * 131);
  for (std::uint64_t i = 0; i < mib; ++i)
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return path;
}

// "bytes=a-b" as the clients send it.
std::pair<std::uint64_t, std::uint64_t> bare_range(std::string_view value) {
  // Takes only the closed form the clients send; an open or suffix range makes stoull throw. For
  // "bytes=100-1048675", eq is 5 and dash is 9, so the first number is the 9 - 5 - 1 = 3
  // characters "100".
  const auto eq = value.find('=');
  const auto dash = value.find('-');
  return {std::stoull(std::string(value.substr(eq + 1, dash - eq - 1))),
          std::stoull(std::string(value.substr(dash + 1)))};
}

// Answers requests on one connection until a read or write fails. The descriptor is shared by all
// sessions, which works because pread takes its offset as an argument and leaves the file position
// alone.
asio::awaitable<void> bare_session(tcp::socket socket, int fd, std::uint64_t size) {
  // Lives across requests, since a read may pull in bytes that belong to the next one.
  beast::flat_buffer buffer;
  std::string chunk(kFileChunkBytes, '\0');
  for (;;) {
    http::request<http::empty_body> req;
    beast::error_code ec;
    co_await http::async_read(socket, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const auto [first, last] = bare_range(req[http::field::range]);
    http::response<http::empty_body> res{http::status::partial_content, req.version()};
    res.set(http::field::content_type, "video/mp4");
    res.set(http::field::content_range, "bytes " + std::to_string(first) + "-" +
                                            std::to_string(last) + "/" + std::to_string(size));
    // Both ends are included, hence the + 1: bytes 0 to 1048575 are 1048576 bytes.
    res.content_length(last - first + 1);
    res.keep_alive(true);
    // The serializer refers to `res` instead of copying it, so `res` has to stay alive until the
    // header is written. Only the header goes out here; the body follows as raw chunks.
    http::response_serializer<http::empty_body> head(res);
    co_await http::async_write_header(socket, head, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // `at` is the next byte to send. It advances by what pread returned, not by what was asked, so
    // a short read is continued at the right offset, and `last + 1 - at` trims the final chunk to
    // the range.
    for (std::uint64_t at = first; at <= last;) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunkBytes, last + 1 - at));
      const auto n = ::pread(fd, chunk.data(), want, static_cast<off_t>(at));
      // The header has already promised a length, so an error or an early end of file can only be
      // shown by dropping the connection.
      if (n <= 0) co_return;
      co_await asio::async_write(socket, asio::buffer(chunk.data(), static_cast<std::size_t>(n)),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      at += static_cast<std::uint64_t>(n);
    }
  }
}

// Accepts until the acceptor fails, for example because it was closed. The acceptor is held by
// reference and must outlive this coroutine.
asio::awaitable<void> bare_loop(tcp::acceptor& acceptor, int fd, std::uint64_t size) {
  for (;;) {
    beast::error_code ec;
    tcp::socket s(asio::make_strand(acceptor.get_executor()));
    co_await acceptor.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    s.set_option(tcp::no_delay(true), ec);
    // Fetched before the call, because the socket is moved from within the same argument list.
    auto ex = s.get_executor();
    asio::co_spawn(ex, bare_session(std::move(s), fd, size), asio::detached);
  }
}

// Any failure leaves as an exception and reaches `load` through the future. `received` belongs to
// `load`, which waits for all clients before it returns.
asio::awaitable<void> client(std::uint16_t port, std::uint64_t size, unsigned seed,
                             std::atomic<std::uint64_t>& received) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  s.set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  // A fixed seed per client makes both benchmarks ask for the same ranges on files of equal size.
  std::mt19937_64 pick(seed);
  for (int i = 0; i < kRequestsPerClient; ++i) {
    // Needs a file larger than one range, or the modulus is not positive. For 64 MiB, `first` is
    // at most 67108864 - 1048576 - 1 = 66060287, so the range ends at 67108862 at the latest,
    // inside the file.
    const std::uint64_t first = pick() % (size - kRangeBytes);
    http::request<http::empty_body> req{http::verb::get, "/f", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::range,
            "bytes=" + std::to_string(first) + "-" + std::to_string(first + kRangeBytes - 1));
    co_await http::async_write(s, req, asio::use_awaitable);
    http::response_parser<http::string_body> res;
    // Lets the expected 1 MiB through but fails the read if the whole file (64 MiB or more) were
    // sent instead.
    res.body_limit(2 * kRangeBytes);
    co_await http::async_read(s, buffer, res, asio::use_awaitable);
    if (res.get().result_int() != 206 || res.get().body().size() != kRangeBytes)
      throw std::runtime_error("unexpected answer");
    received += res.get().body().size();
  }
}

struct Figures {
  double mib_per_second = 0;
  double rss_growth_mib = 0;
};

// Clients and server share this process, so the growth measured includes the clients' own buffers.
// Both benchmarks go through this function and carry the same client share.
Figures load(std::uint16_t port, std::uint64_t size) {
  const long before = resident_kib();
  asio::thread_pool clients(2);
  std::atomic<std::uint64_t> received = 0;
  // Only the sampler writes it after this point, so its separate compare and store cannot lose an
  // update.
  std::atomic<long> peak = before;
  std::atomic<bool> done = false;
  std::thread sampler([&] {
    while (!done) {
      const long now = resident_kib();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::future<void>> finished;
  const auto began = Clock::now();
  for (int i = 0; i < kClients; ++i)
    finished.push_back(
        asio::co_spawn(clients, client(port, size, 7u + i, received), asio::use_future));
  for (auto& f : finished)
    f.get();
  // Taken before the sampler is stopped, so its last sleep of up to 5 ms is not counted.
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  done = true;
  sampler.join();
  // Bytes become MiB and KiB become MiB: 800 MiB in 2 s gives 400, and a peak 51200 KiB above the
  // start gives 50.
  return {received / seconds / (1 << 20), (peak - before) / 1024.0};
}

struct Report {
  Figures sum;
  void add(const Figures& f) {
    sum.mib_per_second += f.mib_per_second;
    sum.rss_growth_mib += f.rss_growth_mib;
  }
  void write(benchmark::State& state) const {
    using benchmark::Counter;
    // The sums cover all iterations; kAvgIterations divides them by the iteration count when
    // reported.
    state.counters["MiB_per_s"] = Counter(sum.mib_per_second, Counter::kAvgIterations);
    state.counters["rss_growth_MiB"] = Counter(sum.rss_growth_mib, Counter::kAvgIterations);
  }
};

void BM_SingleFileService(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const auto path = write_file(static_cast<std::uint64_t>(state.range(0)));
  runtime::Runtime rt({.worker_threads = 2});
  Router router;
  router.route("/f", MethodRouter().get(make_handler(
                         [&rt, file = path.string()](Request& req) -> asio::awaitable<Response> {
                           co_return co_await serve_file_checked(rt, file, req);
                         })));
  HandlerPtr handler = std::move(router).into_handler();
  Report report;
  // Each iteration binds a fresh listener, port 0 letting the system choose a free port, while the
  // handler is shared by all of them.
  for (auto _ : state) {
    auto bound = bind_loopback_listener(rt.executor(), 0);
    if (!bound) std::abort();
    const auto port = bound->port;
    // `tx` has to stay alive during the load: dropping it is what tells the server to stop.
    auto [tx, rx] = make_channel<Shutdown>(1);
    auto served = asio::co_spawn(rt.executor(),
                                 serve_http(std::move(bound->listener), handler, std::move(rx), {}),
                                 asio::use_future);
    report.add(load(port, size));
    { auto drop = std::move(tx); }
    // Waits for the server to finish, so that its shutdown does not overlap the next iteration's
    // memory baseline.
    served.get();
  }
  report.write(state);
  std::filesystem::remove(path);
}

void BM_BarePreadHandler(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) << 20;
  const auto path = write_file(static_cast<std::uint64_t>(state.range(0)));
  // One descriptor serves all connections and iterations, and is closed only after the last loop
  // has ended.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  runtime::Runtime rt({.worker_threads = 2});
  Report report;
  for (auto _ : state) {
    report.add(tw::testing::measure_bare_loop(
        rt.executor(),
        [fd, size](tcp::acceptor& acceptor) { return bare_loop(acceptor, fd, size); },
        [size](std::uint16_t port) { return load(port, size); }));
  }
  report.write(state);
  ::close(fd);
  std::filesystem::remove(path);
}

// The work runs on other threads, so wall time is used instead of the CPU time of the benchmark
// thread. Sizes a factor of four apart make growth that follows the file size stand out.
BENCHMARK(BM_SingleFileService)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BarePreadHandler)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tw::features::webserver

BENCHMARK_MAIN();
