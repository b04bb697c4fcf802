// The load the server benchmarks put on a loopback server: many keep-alive clients at once on two
// client threads, each timing its own requests, summed up as requests per second and the 99th
// percentile latency, averaged over a benchmark's iterations.
//
//   auto figures = tw::testing::measure_request_load(100, [port](auto& latencies, auto& mutex) {
//     return client(port, latencies, mutex);   // appends its latencies (ms) under the mutex
//   });
#pragma once

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::testing {

struct RequestLoadFigures {
  double requests_per_second = 0;
  double p99_ms = 0;
};

// `client(latencies, mutex)` gives the awaitable of one client.
template <class Client>
RequestLoadFigures measure_request_load(int clients, Client client) {
  using Clock = std::chrono::steady_clock;
  boost::asio::thread_pool threads(2);
  std::vector<double> latencies;
  std::mutex mutex;
  std::vector<std::future<void>> done;
  const auto began = Clock::now();
  for (int i = 0; i < clients; ++i) {
    done.push_back(
        boost::asio::co_spawn(threads, client(latencies, mutex), boost::asio::use_future));
  }
  for (auto& d : done)
    d.get();
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  std::sort(latencies.begin(), latencies.end());
  RequestLoadFigures f;
  f.requests_per_second = latencies.size() / seconds;
  f.p99_ms = latencies[latencies.size() * 99 / 100];
  return f;
}

// One load run against a bare baseline server: `serve(acceptor)` gives the accept loop, run on a
// loopback port of its own while `measure(port)` loads it; the acceptor is closed after, and the
// loop's sessions get a moment to end before the next run.
template <class Serve, class Measure>
auto measure_bare_loop(const boost::asio::any_io_executor& executor, Serve serve, Measure measure) {
  namespace asio = boost::asio;
  asio::ip::tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  asio::co_spawn(acceptor.get_executor(), serve(acceptor), asio::detached);
  auto figures = measure(port);
  asio::post(acceptor.get_executor(), [&] { acceptor.close(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return figures;
}

// The figures averaged over the iterations.
struct RequestLoadReport {
  RequestLoadFigures sum;
  void add(const RequestLoadFigures& f) {
    sum.requests_per_second += f.requests_per_second;
    sum.p99_ms += f.p99_ms;
  }
  void write(benchmark::State& state) const {
    using benchmark::Counter;
    state.counters["requests_per_s"] = Counter(sum.requests_per_second, Counter::kAvgIterations);
    state.counters["p99_ms"] = Counter(sum.p99_ms, Counter::kAvgIterations);
  }
};

}  // namespace tw::testing
