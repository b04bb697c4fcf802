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

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "features/webserver/router.h"
#include "features/webserver/test_support.h"
#include "lib/runtime/runtime.h"
#include "support/log_capture.h"

namespace tw::features::webserver {
namespace {

namespace asio = boost::asio;
using testing::curl;
using ::testing::HasSubstr;
using testing::RawClient;
using ::testing::StartsWith;
using testing::url;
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

asio::awaitable<void> sleep_ms(long ms) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await t.async_wait(asio::use_awaitable);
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
  RawClient late(port_);
  EXPECT_FALSE(late.connected());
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

}  // namespace
}  // namespace tw::features::webserver
