// The HTTP/1.1 server over real loopback sockets: request limits and malformed input from a raw
// socket, keep-alive, HEAD, bodies, panics and the graceful stop, with curl as the client where
// a real client fits.
#include "features/webserver/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "features/webserver/router.h"
#include "features/webserver/test_support.h"
#include "lib/runtime/runtime.h"
#include "support/descriptors.h"
#include "support/log_capture.h"

namespace tw::features::webserver {
namespace {

namespace asio = boost::asio;
using testing::curl;
using ::testing::HasSubstr;
using testing::RawClient;
using ::testing::StartsWith;
using testing::url;
using tw::testing::allow_descriptors;
using tw::testing::open_descriptors;
using namespace std::chrono_literals;

// One piece, then open until the server cancels it.
class HeldStream final : public ResponseStream {
 public:
  HeldStream() {
    auto [tx, rx] = make_channel<int>(1);
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
  }
  asio::awaitable<std::optional<std::string>> next() override {
    if (!first_sent_) {
      first_sent_ = true;
      co_return std::string("data: 1\n\n");
    }
    co_await rx_->async_receive();
    co_return std::nullopt;
  }
  void cancel() override {
    std::lock_guard lock(mutex_);
    tx_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<Sender<int>> tx_;
  std::optional<Receiver<int>> rx_;
  bool first_sent_ = false;
};

// A stream whose whole body is there before its head is sent, in the parts the target's query
// names ("/ended?a,,bc": "a", "" and "bc").
class EndedStream final : public ResponseStream {
 public:
  explicit EndedStream(std::string_view query) {
    for (;;) {
      const auto comma = query.find(',');
      parts_.push_back(std::make_shared<const std::string>(query.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      query.remove_prefix(comma + 1);
    }
  }
  asio::awaitable<std::optional<std::string>> next() override { co_return std::nullopt; }
  void cancel() override {}
  std::optional<std::vector<SharedBytes>> take_if_ended() override { return std::move(parts_); }

 private:
  std::vector<SharedBytes> parts_;
};

asio::awaitable<void> sleep_ms(long ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
}

std::string shared_text() {
  std::string text;
  for (int i = 0; text.size() < 400'000; ++i)
    text += std::to_string(i) + ',';
  return text;
}

HandlerPtr test_router() {
  Router r;
  r.route("/hello", MethodRouter().get(make_handler([](Request&) -> asio::awaitable<Response> {
    co_return Response::text(200, "text/plain", "hello");
  })));
  r.route("/echo", MethodRouter().post(make_handler([](Request& req) -> asio::awaitable<Response> {
    auto body = co_await req.read_body();
    if (!body) co_return body_rejection(body.error());
    co_return Response::text(200, "text/plain", std::to_string(body->size()));
  })));
  r.route("/throw", make_handler([](Request&) -> asio::awaitable<Response> {
            throw std::runtime_error("boom");
            co_return Response::empty(200);
          }));
  r.route("/slow", make_handler([](Request& req) -> asio::awaitable<Response> {
            const auto target = req.target;
            const long ms = std::atol(target.substr(target.find('=') + 1).c_str());
            co_await sleep_ms(ms);
            co_return Response::text(200, "text/plain", "slow");
          }));
  r.route("/stream", make_handler([](Request&) -> asio::awaitable<Response> {
            Response res = Response::empty(200);
            res.set_header("content-type", "text/event-stream");
            res.stream = std::make_shared<HeldStream>();
            co_return res;
          }));
  r.route("/ended", make_handler([](Request& req) -> asio::awaitable<Response> {
            Response res = Response::empty(200);
            res.set_header("content-type", "text/event-stream");
            const std::string_view target = req.target;
            res.stream = std::make_shared<EndedStream>(target.substr(target.find('?') + 1));
            co_return res;
          }));
  // The same kept bytes for every request.
  r.route("/shared", make_handler([](Request&) -> asio::awaitable<Response> {
            static const SharedBytes kept = std::make_shared<const std::string>(shared_text());
            co_return Response::shared_text(200, "application/json", kept);
          }));
  r.fallback(not_found_handler()).layer(cors_layer);
  return loopback_peer_layer(catch_panic_layer(std::move(r).into_handler()));
}

class ScriptedFaults final : public ServerFaults {
 public:
  std::error_code accept_fault() override {
    std::lock_guard lock(mutex_);
    if (next_.empty()) return {};
    auto ec = next_.front();
    next_.erase(next_.begin());
    return ec;
  }
  void push(int errnum) {
    std::lock_guard lock(mutex_);
    next_.push_back(std::error_code(errnum, std::system_category()));
  }

 private:
  std::mutex mutex_;
  std::vector<std::error_code> next_;
};

// Loopback connections that each send `bytes` and then nothing more. They are opened in groups,
// each followed by a GET on a connection of its own: the listener's queue is first in, first
// out, so once that answer is in every connection before it has been accepted, and the client
// never outruns the listener's backlog of 128 (a full backlog drops a new connection's first
// packet, and its client tries again only after a second).
class StalledClients {
 public:
  StalledClients(std::uint16_t port, std::size_t n, const std::string& bytes) {
    constexpr std::size_t kGroup = 32;
    for (std::size_t i = 0; i < n; ++i) {
      if (i % kGroup == kGroup - 1) {
        RawClient paced(port, 5000);
        paced.send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        paced.read_all();
      }
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      fds_.push_back(fd);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
      if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
      ++connected_;
    }
    closed_.assign(fds_.size(), false);
  }
  ~StalledClients() {
    for (int fd : fds_)
      ::close(fd);
  }
  StalledClients(const StalledClients&) = delete;
  StalledClients& operator=(const StalledClients&) = delete;

  std::size_t connected() const { return connected_; }
  // Waits until the server has closed every connection or `limit` has passed; how many it left
  // open. What the server sends before it closes is read and dropped.
  std::size_t wait_closed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<pollfd> open;
      std::vector<std::size_t> index;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (closed_[i]) continue;
        open.push_back({fds_[i], POLLIN, 0});
        index.push_back(i);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (open.empty() || left.count() <= 0) return open.size();
      if (::poll(open.data(), open.size(), static_cast<int>(left.count())) < 0) return open.size();
      for (std::size_t k = 0; k < open.size(); ++k) {
        if (open[k].revents == 0) continue;
        char buf[4096];
        const auto n = ::recv(open[k].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) closed_[index[k]] = true;
      }
    }
  }
  // How many the server has closed, without waiting.
  std::size_t closed_now() {
    wait_closed(0ms);
    return static_cast<std::size_t>(std::count(closed_.begin(), closed_.end(), true));
  }

 private:
  std::vector<int> fds_;
  std::vector<bool> closed_;
  std::size_t connected_ = 0;
};

// GETs "/hello" on a fresh connection at a time, over and over, until stopped; the slowest
// answer and the requests that got none.
class GetProbe {
 public:
  struct Figures {
    int answered = 0;
    int unanswered = 0;
    std::chrono::microseconds slowest{0};
  };

  explicit GetProbe(std::uint16_t port) : thread_([this, port] { run(port); }) {}
  ~GetProbe() { stop(); }
  GetProbe(const GetProbe&) = delete;
  GetProbe& operator=(const GetProbe&) = delete;

  Figures stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return figures_;
  }

 private:
  void run(std::uint16_t port) {
    while (!stopping_) {
      const auto began = std::chrono::steady_clock::now();
      RawClient raw(port, 2000);
      const bool answered =
          raw.connected() &&
          raw.send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") &&
          raw.read_until("\r\n\r\nhello").find("\r\n\r\nhello") != std::string::npos;
      const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - began);
      if (answered) {
        ++figures_.answered;
        figures_.slowest = std::max(figures_.slowest, took);
      } else {
        ++figures_.unanswered;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  std::atomic<bool> stopping_{false};
  Figures figures_;
  std::thread thread_;
};

class ServerTest : public ::testing::Test {
 protected:
  void start(ServeOptions options = {}) {
    auto bound = bind_loopback_listener(rt_.executor(), 0);
    ASSERT_TRUE(bound) << bound.error().full_text();
    port_ = bound->port;
    auto [tx, rx] = make_channel<Shutdown>(1);
    tx_.emplace(std::move(tx));
    served_ = asio::co_spawn(
        rt_.executor(),
        serve_http(std::move(bound->listener), test_router(), std::move(rx), std::move(options)),
        asio::use_future);
  }
  // Signals the stop; the serving result and how long it took to end.
  std::pair<Result<void>, std::chrono::milliseconds> stop() {
    const auto began = std::chrono::steady_clock::now();
    tx_.reset();
    EXPECT_EQ(served_.wait_for(20s), std::future_status::ready);
    auto r = served_.get();
    return {r, std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - began)};
  }
  void TearDown() override {
    if (tx_) stop();
  }
  void expect_served() {
    const auto a = curl({url(port_, "/hello")});
    EXPECT_EQ(a.exit_code, 0);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "hello");
  }

  runtime::Runtime rt_{{.worker_threads = 2}};
  std::uint16_t port_ = 0;
  std::optional<Sender<Shutdown>> tx_;
  std::future<Result<void>> served_;
};

TEST_F(ServerTest, BadInputIsAnsweredAndClosesThatConnectionOnly) {
  start();
  const std::string big_header(20 * 1024, 'x');
  const std::string over_limit_body(2'097'153, 'b');
  struct Case {
    std::string name;
    std::string bytes;
    std::string status_line;
  };
  const Case cases[] = {
      {"garbage request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"bad header", "GET /hello HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", "HTTP/1.1 400"},
      {"20 KiB header", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + big_header + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"non-numeric length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
       "HTTP/1.1 400"},
      {"bad chunking",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
      {"body over 2 MiB",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2097153\r\n\r\n" + over_limit_body,
       "HTTP/1.1 413"},
      {"chunked body over 2 MiB",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n200001\r\n" +
           over_limit_body + "\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    RawClient raw(port_);
    ASSERT_TRUE(raw.connected()) << c.name;
    raw.send(c.bytes);
    const std::string answer = raw.read_all();  // ends only when the server closes
    EXPECT_THAT(answer, StartsWith(c.status_line)) << c.name;
    expect_served();
  }
}

TEST_F(ServerTest, ABodyOfExactlyTheLimitIsReadAndExpectContinueIsAnswered) {
  start();
  const auto dir = std::filesystem::temp_directory_path();
  const auto file = dir / ("tw-body-" + std::to_string(port_));
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(2'097'152, 'a');
  }
  const auto a = curl(
      {"-H", "Expect: 100-continue", "--data-binary", "@" + file.string(), url(port_, "/echo")});
  std::filesystem::remove(file);
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "2097152");

  RawClient raw(port_);
  raw.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_THAT(raw.read_until("\r\n\r\n"), StartsWith("HTTP/1.1 100 Continue\r\n\r\n"));
  raw.send("abc");
  EXPECT_THAT(raw.read_until("\r\n\r\n3"), HasSubstr("\r\n\r\n3"));
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsAndHeadSendsNoBody) {
  start();
  RawClient raw(port_);
  raw.send("HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string both = raw.read_until("\r\n\r\nhello");
  // The HEAD answer carries the GET answer's length and no body; the GET answer follows at once.
  const auto second = both.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << both;
  const std::string head = both.substr(0, second);
  EXPECT_THAT(head, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(head, HasSubstr("Content-Length: 5\r\n"));
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
  EXPECT_THAT(both.substr(second), HasSubstr("\r\n\r\nhello"));

  const auto h = curl({"-I", url(port_, "/hello")});
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.header("content-length"), "5");
}

// A shared body goes out whole with its length, again for the next request: sending it must not
// take it from its keeper. HEAD gives the same length without it.
TEST_F(ServerTest, ASharedBodyIsSentWholeToEveryRequestAndHeadGivesItsLength) {
  start();
  const std::string expected = shared_text();
  RawClient raw(port_);
  raw.send(
      "HEAD /shared HTTP/1.1\r\nHost: x\r\n\r\nGET /shared HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /shared HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string all = raw.read_until("\r\n\r\nhello");
  const std::string length = "\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n";
  std::size_t at = 0;
  for (const bool with_body : {false, true, true}) {
    const auto head_end = all.find("\r\n\r\n", at);
    ASSERT_NE(head_end, std::string::npos) << all.substr(at, 200);
    const std::string head = all.substr(at, head_end + 4 - at);
    EXPECT_THAT(head, StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(head, HasSubstr(length));
    EXPECT_THAT(head, HasSubstr("\r\ncontent-type: application/json\r\n"));
    at = head_end + 4;
    if (!with_body) continue;
    EXPECT_EQ(all.compare(at, expected.size(), expected), 0) << "answer at " << at;
    at += expected.size();
  }
  EXPECT_THAT(all.substr(at), StartsWith("HTTP/1.1 200"));
  EXPECT_TRUE(all.ends_with("\r\n\r\nhello"));
}

// Its parts go out in order with their length, empty ones adding nothing, and the connection
// serves the next request after it.
TEST_F(ServerTest, AStreamEndedBeforeItsHeadIsSentWithItsLength) {
  start();
  RawClient raw(port_);
  raw.send(
      "GET /ended?a,,bc HTTP/1.1\r\nHost: x\r\n\r\nGET /ended?, HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string all = raw.read_until("\r\n\r\nhello");
  const auto second = all.find("HTTP/1.1 200", 1);
  const auto third = all.find("HTTP/1.1 200", second + 1);
  ASSERT_NE(third, std::string::npos) << all;
  const auto answer = [&](std::size_t from, std::size_t to) {
    const std::string text = all.substr(from, to - from);
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Transfer-Encoding")));
    const auto end = text.find("\r\n\r\n") + 4;
    return std::pair(text.substr(0, end), text.substr(end));
  };
  const auto [parts_head, parts] = answer(0, second);
  EXPECT_THAT(parts_head, HasSubstr("\r\nContent-Length: 3\r\n"));
  EXPECT_EQ(parts, "abc");
  const auto [empty_head, empty] = answer(second, third);
  EXPECT_THAT(empty_head, HasSubstr("\r\nContent-Length: 0\r\n"));
  EXPECT_EQ(empty, "");
  EXPECT_TRUE(all.ends_with("\r\n\r\nhello")) << all;
}

TEST_F(ServerTest, AnUnreadBodyClosesItsConnectionAfterTheAnswer) {
  start();
  RawClient raw(port_);
  raw.send("POST /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde");
  const std::string answer = raw.read_all();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 405"));
  EXPECT_THAT(answer, HasSubstr("allow: GET,HEAD\r\n"));
  EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
  expect_served();
}

TEST_F(ServerTest, APanicAnswers500AndTheConnectionServesTheNextRequest) {
  start();
  RawClient raw(port_);
  raw.send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string both = raw.read_until("\r\n\r\nhello");
  EXPECT_THAT(both, StartsWith("HTTP/1.1 500"));
  EXPECT_THAT(both, HasSubstr("content-type: text/plain; charset=utf-8\r\n"));
  EXPECT_THAT(both, HasSubstr("\r\n\r\nService panicked"));
  EXPECT_THAT(both, HasSubstr("HTTP/1.1 200"));
}

TEST_F(ServerTest, NoRequestHeaderReachesTheLog) {
  tw::testing::LogCapture log;
  start();
  const auto a = curl(
      {"-H", "Authorization: Bearer tok-8d1f0c", "-H", "X-Private: pv-93a1", url(port_, "/throw")});
  EXPECT_EQ(a.status, 500);
  RawClient raw(port_);
  raw.send("GET /hello HTTP/1.1\r\nAuthorization: Bearer tok-77e2\r\nbroken line\r\n\r\n");
  EXPECT_THAT(raw.read_all(), StartsWith("HTTP/1.1 400"));
  stop();
  tx_.reset();
  for (const char* secret : {"tok-8d1f0c", "pv-93a1", "tok-77e2", "boom"})
    EXPECT_EQ(log.text().find(secret), std::string::npos) << secret;
}

TEST_F(ServerTest, AStopEndsIdleConnectionsAndStreamsAtOnceAndTakesSlowRequestsAfterTheGrace) {
  start({.grace = 400ms});
  RawClient idle(port_);
  idle.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(idle.read_until("hello"), HasSubstr("hello"));
  RawClient streaming(port_);
  streaming.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(streaming.read_until("data: 1"), HasSubstr("data: 1"));
  RawClient slow(port_);
  slow.send("GET /slow?ms=10000 HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(100ms);  // the request is being handled

  const auto [served, took] = stop();
  tx_.reset();
  EXPECT_TRUE(served);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3000ms);
  EXPECT_TRUE(idle.closed_by_peer());
  streaming.read_all();            // ends: the server closed it
  EXPECT_EQ(slow.read_all(), "");  // no answer: the connection was taken
  EXPECT_FALSE(testing::listens_here(port_));
}

TEST_F(ServerTest, ARequestFinishingWithinTheGraceGetsItsAnswer) {
  start({.grace = 3000ms});
  RawClient slow(port_);
  slow.send("GET /slow?ms=300 HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  const auto [served, took] = stop();
  tx_.reset();
  EXPECT_TRUE(served);
  EXPECT_LT(took, 2500ms);
  const std::string answer = slow.read_all();
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
  EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
}

TEST_F(ServerTest, PassingAcceptFailuresAreRetriedAndOthersEndServing) {
  auto faults = std::make_shared<ScriptedFaults>();
  faults->push(EMFILE);
  faults->push(ECONNABORTED);
  start({.faults = faults});
  expect_served();
  faults->push(EINVAL);
  // This connection is accepted; the accept after it fails for good.
  RawClient last(port_, 500);
  ASSERT_EQ(served_.wait_for(10s), std::future_status::ready);
  auto r = served_.get();
  tx_.reset();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "Invalid argument (os error 22)");
}

// Limits short enough to pass within a test; the cap stays as served.
constexpr ConnectionLimits kShortLimits{
    .head = 300ms, .body_progress = 300ms, .keep_alive_idle = 300ms};

TEST_F(ServerTest, AThousandConnectionsStalledInAHeadOrABodyAreClosedWhileGetsAreServed) {
  constexpr std::size_t kStalled = 1000;
  // Both ends of every connection are in this process.
  ASSERT_TRUE(allow_descriptors(2 * kStalled + 256))
      << "the hard limit on open descriptors is below " << 2 * kStalled + 256;
  // Longer than opening them all takes, so that all are held at once.
  constexpr ConnectionLimits kLimits{.head = 1s, .body_progress = 1s, .keep_alive_idle = 1s};
  start({.limits = kLimits});
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"nothing sent", ""},
      {"part of a header line", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Wai"},
      {"3 bytes of a 5-byte body",
       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    const std::size_t before = open_descriptors();
    GetProbe probe(port_);
    StalledClients stalled(port_, kStalled, c.bytes);
    ASSERT_EQ(stalled.connected(), kStalled) << c.name;
    const std::size_t peak = open_descriptors();
    // Each was opened less than a limit ago; the slack is for a loaded machine.
    const std::size_t open = stalled.wait_closed(kLimits.head + 3000ms);
    const auto figures = probe.stop();
    const std::size_t after = open_descriptors();
    RecordProperty(c.name, std::to_string(open) + " of " + std::to_string(kStalled) +
                               " open; descriptors " + std::to_string(before) + ", " +
                               std::to_string(peak) + ", " + std::to_string(after) +
                               "; slowest GET " + std::to_string(figures.slowest.count()) +
                               " us of " + std::to_string(figures.answered));
    EXPECT_EQ(open, 0u) << c.name;
    // The server's ends are closed: only the clients' own remain.
    EXPECT_LE(after, before + kStalled + 8) << c.name << ": peak " << peak;
    EXPECT_GT(figures.answered, 0) << c.name;
    EXPECT_EQ(figures.unanswered, 0) << c.name;
    // Half the stall limit: a server that waited out a stalled connection would take a whole one;
    // the rest is slack for a loaded machine (156 ms seen under the sanitizers beside a full run).
    EXPECT_LT(figures.slowest, 500ms) << c.name;
  }
  expect_served();
}

// A body shorter than its Content-Length that stops is answered 408 once the body's limit has
// passed since its last byte, and the connection closes; with the limits the program serves with
// too, where it is the head's.
TEST_F(ServerTest, ABodyThatStopsIsAnswered408WithinTheBodyLimit) {
  struct Case {
    std::string name;
    ConnectionLimits limits;
  };
  const Case cases[] = {
      {"short limits", kShortLimits},
      {"the program's limits", ConnectionLimits{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start({.limits = c.limits});
    RawClient stalled(port_, static_cast<int>(c.limits.body_progress.count()) + 10'000);
    ASSERT_TRUE(stalled.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nab"));
    std::this_thread::sleep_for(kShortLimits.body_progress / 2);
    // A byte that comes in time starts the wait again.
    ASSERT_TRUE(stalled.send("c"));
    const auto began = std::chrono::steady_clock::now();
    const std::string answer = stalled.read_all();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 408 Request Timeout\r\n"));
    EXPECT_THAT(answer, HasSubstr("Connection: close\r\n"));
    EXPECT_THAT(answer, ::testing::EndsWith("\r\n\r\n")) << "no body, and nothing of the route's";
    EXPECT_GE(took, c.limits.body_progress - 50ms);
    // The slack is for a loaded machine; the limit used to be 30 s.
    EXPECT_LT(took, c.limits.body_progress + 3s);
    stop();
    tx_.reset();
  }
}

TEST_F(ServerTest, BeyondTheCapTheConnectionWaitingLongestForItsHeadIsClosed) {
  constexpr std::size_t kCap = 16;
  start({.limits = {.waiting_heads = kCap}});
  RawClient first(port_, 3000);
  first.send("GET /hello HTTP/1.1\r\nHo");
  // A whole exchange on a connection accepted after it: by its end the first one waits.
  expect_served();
  StalledClients stalled(port_, kCap, "GET /hello HTTP/1.1\r\nHo");
  ASSERT_EQ(stalled.connected(), kCap);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(first.closed_by_peer());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);  // the head limit is 10 s
  EXPECT_EQ(stalled.closed_now(), 0u);

  // A new request still gets its answer; the oldest of the waiting ones makes room for it.
  expect_served();
  EXPECT_EQ(stalled.wait_closed(2000ms), kCap - 1);
}

TEST_F(ServerTest, AnIdleConnectionIsClosedAfterTheKeepAliveLimitAndANewHeadGetsTheHeadLimit) {
  struct Case {
    std::string name;
    ConnectionLimits limits;
    std::string after_answer;  // sent once the first answer has arrived
  };
  const Case cases[] = {
      {"idle after an answer", {.head = 10s, .keep_alive_idle = 300ms}, ""},
      {"part of the next head", {.head = 300ms, .keep_alive_idle = 10s}, "GET /hel"},
  };
  for (const auto& c : cases) {
    start({.limits = c.limits});
    RawClient raw(port_, 5000);
    raw.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_THAT(raw.read_until("\r\n\r\nhello"), HasSubstr("hello")) << c.name;
    if (!c.after_answer.empty()) raw.send(c.after_answer);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(raw.closed_by_peer()) << c.name;
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, 250ms) << c.name;
    EXPECT_LT(took, 3000ms) << c.name;
    stop();
    tx_.reset();
  }
}

TEST_F(ServerTest, AnEventStreamOutlivesEveryLimitAndAStalledBodyDoesNot) {
  start({.limits = kShortLimits});
  RawClient streaming(port_, 1500);
  streaming.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_THAT(streaming.read_until("data: 1"), HasSubstr("data: 1"));

  // Bytes that keep coming are read past the body limit; a body that stops is dropped.
  RawClient dribble(port_, 5000);
  dribble.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n");
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(100ms);
    dribble.send("x");
  }
  EXPECT_THAT(dribble.read_until("\r\n\r\n8"), HasSubstr("\r\n\r\n8"));
  dribble.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\nxyz");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(dribble.read_all().find("\r\n\r\n8"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3000ms);

  // Five limits on, the stream is still open: the receive times out rather than ending.
  EXPECT_EQ(streaming.read_some(), "");
  EXPECT_FALSE(streaming.closed_by_peer());
}

}  // namespace
}  // namespace tw::features::webserver
