// The files-updates stream under load: 100 subscribers on "/v1/files-updates", each receiving
// every one of a fixed number of changed "media-handler-files" events of 100 tracked files, sent
// on the shell's event bus as the handler's emitter writes them. Against it, in the same run, a
// bare Boost.Beast server that pushes the same frames, made beforehand, to 100 clients. Both
// report the process's CPU time per delivered event and the 99th percentile delay from the emit
// to the client's receipt. The stream also reports what is left after its clients have gone,
// against the level before they came: resident memory as it stands (with the pages the allocator
// keeps for reuse) and after malloc_trim(0), the allocator's bytes in use, and the payload text
// the shell's log of emitted events took in (kept by the shell, bounded, not by the streams).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "features/mf/httpapi/server_test_support.h"
#include "features/mf/media_files_status.h"

namespace tw::features::mf::httpapi {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kSubscribers = 100;
constexpr int kEvents = 40;
constexpr int kFiles = 100;

std::map<std::string, MediaFileDto> files_at(int step) {
  std::map<std::string, MediaFileDto> files;
  for (int i = 0; i < kFiles; ++i) {
    MediaFileDto d;
    d.id = "file_" + std::to_string(1000000000 + i);
    d.input_path = "/home/user/Videos/clip-" + std::to_string(i) + ".mp4";
    d.input_file_size = 123456789;
    d.presets_override = nlohmann::json::object();
    d.status = status::Processing{progress::Determinate{static_cast<float>(step)},
                                  ext::engine::JobStage{"s", 0, 1, std::nullopt}};
    d.file_source = source::EmbeddedWebServer{};
    files.emplace(d.id, std::move(d));
  }
  return files;
}

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The bytes the allocator has handed out and not had back, whatever it keeps of the freed ones.
long heap_in_use_kib() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The payload text the shell's bounded log of emitted events holds.
long emitted_log_kib(const platform::shell::App& app) {
  std::size_t bytes = 0;
  for (const auto& e : app.emitted())
    if (e.payload.is_string()) bytes += e.payload.get_ref<const std::string&>().size();
  return static_cast<long>(bytes / 1024);
}

// Reads `events` frames ("\n\n"-ended data, keep-alives aside) after the answer's head, noting
// when each arrived.
asio::awaitable<void> subscriber(std::uint16_t port, std::string request, int events,
                                 std::vector<Clock::time_point>& arrivals,
                                 std::promise<void>& ready) {
  tcp::socket s(co_await asio::this_coro::executor);
  co_await s.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
  co_await asio::async_write(s, asio::buffer(request), asio::use_awaitable);
  asio::streambuf buffer;
  co_await asio::async_read_until(s, buffer, "\r\n\r\n", asio::use_awaitable);
  ready.set_value();
  std::string seen(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
  seen.erase(0, seen.find("\r\n\r\n") + 4);
  std::size_t searched = 0;
  char chunk[65536];
  while (static_cast<int>(arrivals.size()) < events) {
    for (auto end = seen.find("}\n\n", searched); end != std::string::npos;
         end = seen.find("}\n\n", searched)) {
      arrivals.push_back(Clock::now());
      searched = end + 3;
    }
    if (static_cast<int>(arrivals.size()) >= events) break;
    const std::size_t n = co_await s.async_read_some(asio::buffer(chunk), asio::use_awaitable);
    seen.append(chunk, n);
  }
}

struct Figures {
  double cpu_per_event_us = 0;
  double p99_delay_ms = 0;
};

// Runs the subscribers against `port`, calls `push(i)` for every event (noting its time), and
// sums the figures up.
template <class Push>
Figures run_load(std::uint16_t port, const std::string& request, Push push) {
  asio::thread_pool clients(2);
  std::vector<std::vector<Clock::time_point>> arrivals(kSubscribers);
  std::vector<std::promise<void>> ready(kSubscribers);
  std::vector<std::future<void>> done;
  for (int i = 0; i < kSubscribers; ++i)
    done.push_back(asio::co_spawn(
        clients, subscriber(port, request, kEvents, arrivals[i], ready[i]), asio::use_future));
  for (auto& r : ready)
    r.get_future().wait();
  const double cpu_before = cpu_seconds();
  std::vector<Clock::time_point> pushed;
  for (int i = 0; i < kEvents; ++i) {
    pushed.push_back(Clock::now());
    push(i);
  }
  for (auto& d : done)
    d.get();
  Figures f;
  f.cpu_per_event_us = (cpu_seconds() - cpu_before) * 1e6 / (kSubscribers * kEvents);
  std::vector<double> delays;
  for (const auto& a : arrivals)
    for (int i = 0; i < kEvents; ++i)
      delays.push_back(std::chrono::duration<double, std::milli>(a[i] - pushed[i]).count());
  std::sort(delays.begin(), delays.end());
  f.p99_delay_ms = delays[delays.size() * 99 / 100];
  return f;
}

void BM_FilesUpdatesStream(benchmark::State& state) {
  testing::ApiServer server(ObserveOptions{std::chrono::minutes(5)});
  const std::string body = R"({"ids":[]})";
  const std::string request =
      std::string("GET /v1/files-updates HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") +
      testing::kApiSecret +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  std::vector<nlohmann::json> payloads;
  for (int i = 0; i < kEvents; ++i)
    payloads.emplace_back(media_files_sorted_text(files_at(i)));
  Figures sum;
  long leftover = 0, trimmed_left = 0, heap_left = 0, log_gained = 0;
  for (auto _ : state) {
    // Both resident figures start from pages the allocator has handed back.
    ::malloc_trim(0);
    const long before = resident_kib();
    const long heap_before = heap_in_use_kib();
    const long log_before = emitted_log_kib(*server.app);
    const Figures f = run_load(server.port, request, [&](int i) {
      if (!server.app->emit(kFilesEvent, payloads[i])) std::abort();
    });
    sum.cpu_per_event_us += f.cpu_per_event_us;
    sum.p99_delay_ms += f.p99_delay_ms;
    while (server.app->listener_count(kFilesEvent) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    leftover += resident_kib() - before;
    heap_left += heap_in_use_kib() - heap_before;
    log_gained += emitted_log_kib(*server.app) - log_before;
    ::malloc_trim(0);
    trimmed_left += resident_kib() - before;
  }
  using benchmark::Counter;
  state.counters["cpu_us_per_event"] = Counter(sum.cpu_per_event_us, Counter::kAvgIterations);
  state.counters["p99_delay_ms"] = Counter(sum.p99_delay_ms, Counter::kAvgIterations);
  state.counters["rss_left_kib"] = Counter(static_cast<double>(leftover), Counter::kAvgIterations);
  state.counters["rss_left_trimmed_kib"] =
      Counter(static_cast<double>(trimmed_left), Counter::kAvgIterations);
  state.counters["heap_left_kib"] =
      Counter(static_cast<double>(heap_left), Counter::kAvgIterations);
  state.counters["emitted_log_kib"] =
      Counter(static_cast<double>(log_gained), Counter::kAvgIterations);
}

// The same frames, made beforehand, written by a bare loop to every connection it accepted.
void BM_BareBeastPush(benchmark::State& state) {
  runtime::Runtime rt({.worker_threads = 2});
  std::vector<std::string> frames;
  for (int i = 0; i < kEvents; ++i) {
    std::map<std::string, FileStatus> statuses;
    for (const auto& [id, dto] : files_at(i))
      statuses.emplace(id, file_status_of(dto));
    const std::string event = "data: " + media_files_sorted_text(statuses) + "\n\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    frames.push_back(size + event + "\r\n");
  }
  const std::string head =
      "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ncache-control: no-cache\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  Figures sum;
  for (auto _ : state) {
    tcp::acceptor acceptor(rt.executor(), {asio::ip::address_v4::loopback(), 0});
    const auto port = acceptor.local_endpoint().port();
    std::mutex mutex;
    std::vector<std::shared_ptr<tcp::socket>> sockets;
    // Named, so that the coroutine's captures outlive it.
    auto accept = [&]() -> asio::awaitable<void> {
      for (int i = 0; i < kSubscribers; ++i) {
        auto s = std::make_shared<tcp::socket>(
            co_await acceptor.async_accept(asio::make_strand(rt.executor()), asio::use_awaitable));
        char request[1024];
        co_await s->async_read_some(asio::buffer(request), asio::use_awaitable);
        co_await asio::async_write(*s, asio::buffer(head), asio::use_awaitable);
        std::lock_guard lock(mutex);
        sockets.push_back(std::move(s));
      }
    };
    auto accept_all = asio::co_spawn(rt.executor(), accept(), asio::use_future);
    const Figures f = run_load(port, "GET / HTTP/1.1\r\n\r\n", [&](int i) {
      if (i == 0) accept_all.wait();
      std::vector<std::future<void>> writes;
      for (auto& s : sockets)
        writes.push_back(asio::co_spawn(
            s->get_executor(),
            [](std::shared_ptr<tcp::socket> s, const std::string& frame) -> asio::awaitable<void> {
              co_await asio::async_write(*s, asio::buffer(frame), asio::use_awaitable);
            }(s, frames[i]),
            asio::use_future));
      for (auto& w : writes)
        w.get();
    });
    sum.cpu_per_event_us += f.cpu_per_event_us;
    sum.p99_delay_ms += f.p99_delay_ms;
  }
  using benchmark::Counter;
  state.counters["cpu_us_per_event"] = Counter(sum.cpu_per_event_us, Counter::kAvgIterations);
  state.counters["p99_delay_ms"] = Counter(sum.p99_delay_ms, Counter::kAvgIterations);
}

BENCHMARK(BM_BareBeastPush)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilesUpdatesStream)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tw::features::mf::httpapi

BENCHMARK_MAIN();
