/*
 * Runs the two GET functions, `post` and `get_stream` through a real `CurlHttpClient` against a
 * `ContentServer` on the loopback address. Coroutines run on one thread pool and transfers on
 * another, and `block_on` hands each result back to the test thread. The checks look at both ends:
 * the value or error chain the caller gets, and the requests the server recorded, which show what
 * was sent or that nothing was. In an error chain the outermost text names the step and the root
 * cause names the reason.
 */
#include "service/http/http.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <future>

#include "lib/runtime/block_on.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"

namespace tw::service::http {
namespace {

using tw::testing::ContentServer;
using tw::testing::ServedResource;

// Members are built in the order they are declared, so `blocking_` must stand before `client_`,
// which takes its executor. The client's total time-out is cut to 10 s so that a hanging transfer
// fails the test soon.
class HttpFetchTest : public ::testing::Test {
 protected:
  Result<std::string> get(const std::string& url) {
    return tw::runtime::block_on(pool_.get_executor(), http_simple_get_bytes(client_, url));
  }
  // Passing `std::nullopt` as `etag` makes the GET unconditional, though a 200 must still bring an
  // ETag.
  Result<ConditionalGetResult> get_if(const std::string& url, std::optional<std::string> etag) {
    return tw::runtime::block_on(
        pool_.get_executor(), http_simple_get_bytes_if_none_match(client_, url, std::move(etag)));
  }

  boost::asio::thread_pool pool_{2};
  boost::asio::thread_pool blocking_{2};
  CurlHttpClient client_{blocking_.get_executor(),
                         {.total_timeout = std::chrono::seconds(10), .allow_loopback_http = true}};
  ContentServer server_;
};

// The same resource is fetched twice. The first call has no ETag and gets the body; the second
// sends the tag it was given, which matches the served one, and gets 304.
TEST_F(HttpFetchTest, SendsIfNoneMatchOnlyWhenAnEtagIsGiven) {
  server_.serve("/sig", {.body = "abc", .etag = "\"v1\""});
  auto first = get_if(server_.url("/sig"), std::nullopt);
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(std::get<BodyWithEtag>(*first), (BodyWithEtag{"abc", "\"v1\""}));

  auto second = get_if(server_.url("/sig"), "\"v1\"");
  ASSERT_TRUE(second) << second.error().full_text();
  EXPECT_TRUE(std::holds_alternative<NotModified>(*second));

  // Requests are recorded in arrival order, so `seen[0]` is the call without an ETag and `seen[1]`
  // the one with it.
  auto seen = server_.requests_for("/sig");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].header("If-None-Match"));
  EXPECT_EQ(seen[1].header("If-None-Match"), "\"v1\"");
  EXPECT_FALSE(seen[0].header("Accept-Encoding"));
}

// The caller holds "v1" while the server has "v2", so the tags differ and a full 200 answer
// replaces both the body and the tag.
TEST_F(HttpFetchTest, ChangedResourceGivesNewBodyAndEtag) {
  server_.serve("/sig", {.body = "new", .etag = "\"v2\""});
  auto r = get_if(server_.url("/sig"), "\"v1\"");
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(std::get<BodyWithEtag>(*r), (BodyWithEtag{"new", "\"v2\""}));
}

// The served resource has no ETag and none was sent. The result is still `NotModified`, because a
// 304 is recognised by its status before anything else is asked of it.
TEST_F(HttpFetchTest, NotModifiedAlsoWithoutSentEtag) {
  server_.serve("/sig", {.body = "ignored", .status = 304});
  auto r = get_if(server_.url("/sig"), std::nullopt);
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_TRUE(std::holds_alternative<NotModified>(*r));
}

// The W/ prefix and the quotes are part of the tag. Were either stripped on the way in, the second
// request would carry another text than the one served and could not be relied on to match.
TEST_F(HttpFetchTest, WeakEtagComesBackAndIsResentByteForByte) {
  server_.serve("/sig", {.body = "x", .etag = "W/\"x-1\""});
  auto r = get_if(server_.url("/sig"), std::nullopt);
  ASSERT_TRUE(r) << r.error().full_text();
  const std::string etag = std::get<BodyWithEtag>(*r).etag;
  EXPECT_EQ(etag, "W/\"x-1\"");
  auto again = get_if(server_.url("/sig"), etag);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_TRUE(std::holds_alternative<NotModified>(*again));
  EXPECT_EQ(server_.requests_for("/sig").back().header("If-None-Match"), "W/\"x-1\"");
}

// A 200 without an ETag is useless to a caller that wants to ask again conditionally, but a plain
// GET never looks at the header. The chain has a single entry because the error is made on the
// spot, with no cause beneath it.
TEST_F(HttpFetchTest, MissingEtagFailsOnlyTheConditionalGet) {
  server_.serve("/doc", {.body = "body"});
  const std::string url = server_.url("/doc");
  auto conditional = get_if(url, std::nullopt);
  ASSERT_FALSE(conditional);
  EXPECT_EQ(conditional.error().chain(),
            std::vector<std::string>{"simple-get-bytes-if-none-match-etag-missing url=" + url});
  auto plain = get(url);
  ASSERT_TRUE(plain) << plain.error().full_text();
  EXPECT_EQ(*plain, "body");
}

// The two bytes 0xC3 0xA9 are one accented letter in UTF-8, and both lie above 0x7E. The chain has
// two entries: the step with its URL, and below it the reason.
TEST_F(HttpFetchTest, EtagWithOtherThanVisibleAsciiIsRefused) {
  server_.serve("/sig", {.body = "x", .etag = "\"caf\xC3\xA9\""});
  const std::string url = server_.url("/sig");
  auto r = get_if(url, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "simple-get-bytes-if-none-match-etag-invalid url=" + url);
  EXPECT_EQ(r.error().chain().size(), 2u);
}

// Each row is one status tried with both operations. An error status such as 404 fails both with a
// status cause. A success other than 200, such as 204, passes the plain GET but fails the
// conditional one with a single entry, since no error status lies behind it.
TEST_F(HttpFetchTest, StatusesAcceptedDifferByOperation) {
  struct Case {
    unsigned status;
    // When true, `plain_chain` stays empty and is not compared.
    bool plain_ok;
    std::vector<std::string> plain_chain;  // with "{url}" for the URL
    std::vector<std::string> conditional_chain;
  };
  const std::vector<Case> cases = {
      {404,
       false,
       {"simple-get-bytes response-error url={url}", "http-status-error status=404"},
       {"simple-get-bytes-if-none-match response-error url={url}", "http-status-error status=404"}},
      {503,
       false,
       {"simple-get-bytes response-error url={url}", "http-status-error status=503"},
       {"simple-get-bytes-if-none-match response-error url={url}", "http-status-error status=503"}},
      {204, true, {}, {"simple-get-bytes-if-none-match response-error url={url}"}},
      {201, true, {}, {"simple-get-bytes-if-none-match response-error url={url}"}},
      {206, true, {}, {"simple-get-bytes-if-none-match response-error url={url}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/s" + std::to_string(c.status);
    // An ETag is served with each status, so a refusal by the conditional GET cannot come from a
    // missing tag. A 204 answer has no body by definition, hence the empty one here and in the
    // check below.
    server_.serve(path,
                  {.body = c.status == 204 ? "" : "payload", .etag = "\"e\"", .status = c.status});
    const std::string url = server_.url(path);
    // Takes the chain by value, so the const table stays as it is. The 5 is the length of the
    // placeholder, which is replaced once in each text that holds it; the status texts have none
    // and pass unchanged.
    auto expand = [&](std::vector<std::string> chain) {
      for (auto& t : chain) {
        if (auto at = t.find("{url}"); at != std::string::npos) t.replace(at, 5, url);
      }
      return chain;
    };
    auto plain = get(url);
    EXPECT_EQ(plain.has_value(), c.plain_ok);
    if (plain) {
      EXPECT_EQ(*plain, c.status == 204 ? "" : "payload");
    } else {
      EXPECT_EQ(plain.error().chain(), expand(c.plain_chain));
    }
    auto conditional = get_if(url, std::nullopt);
    ASSERT_FALSE(conditional);
    EXPECT_EQ(conditional.error().chain(), expand(c.conditional_chain));
  }
}

// The body mixes a UTF-8 byte order mark, both kinds of line end, a NUL, a byte that is not valid
// UTF-8 and trailing blanks. Any decoding, trimming or handling as a C string would change it.
TEST_F(HttpFetchTest, BodiesComeBackUntouched) {
  using namespace std::string_literals;
  // The `s` suffix keeps the literal's full length; built from a plain `const char*`, the string
  // would end at the NUL.
  const std::string body = "\xEF\xBB\xBF{\"a\": 1}\n \t\r\n\x00\xFF end  \n"s;
  server_.serve("/doc", {.body = body, .etag = "\"b\""});
  auto plain = get(server_.url("/doc"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, body);
  auto conditional = get_if(server_.url("/doc"), std::nullopt);
  ASSERT_TRUE(conditional);
  EXPECT_EQ(std::get<BodyWithEtag>(*conditional).body, body);
}

// `is_acceptable_etag` is applied only to tags that are received, so a bad tag given by the caller
// has to be stopped by the client.
TEST_F(HttpFetchTest, EtagWithControlCharactersIsNeverSent) {
  server_.serve("/sig", {.body = "x", .etag = "\"e\""});
  const std::string url = server_.url("/sig");
  // The first value would end the header line and begin a second one, the next holds a lone
  // control byte, the last a bare line feed.
  for (std::string bad :
       {std::string("\"e\"\r\nX-Injected: 1"), std::string("\"e\x01\""), std::string("a\nb")}) {
    auto r = get_if(url, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "simple-get-bytes-if-none-match get url=" + url);
    EXPECT_EQ(r.error().root_cause(), "http-header-value-invalid name=If-None-Match");
  }
  // Shows that the refusal comes before anything is sent, not after a bad request.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpFetchTest, FailuresBeforeTheHeadAndWhileReadingTheBody) {
  // A port nobody listens on: connect fails before any head.
  std::string dead_url;
  {
    // The server lives only inside this block. Its URL is kept as a string, and once the server is
    // destroyed nothing answers on that port.
    ContentServer gone;
    dead_url = gone.url("/x");
  }
  auto plain = get(dead_url);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "simple-get-bytes get url=" + dead_url);
  auto conditional = get_if(dead_url, "\"e\"");
  ASSERT_FALSE(conditional);
  EXPECT_EQ(conditional.error().message(), "simple-get-bytes-if-none-match get url=" + dead_url);

  // Here the head arrives and the body breaks off, so `get` itself succeeds and the failure waits
  // in `response.body`. The outer text therefore says "bytes" where the dead port gave "get".
  server_.serve("/cut", {.body = std::string(4096, 'a'), .etag = "\"c\"", .cut_body = true});
  const std::string cut_url = server_.url("/cut");
  auto cut = get(cut_url);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "simple-get-bytes bytes url=" + cut_url);
  auto cut_conditional = get_if(cut_url, std::nullopt);
  ASSERT_FALSE(cut_conditional);
  EXPECT_EQ(cut_conditional.error().message(),
            "simple-get-bytes-if-none-match bytes url=" + cut_url);
}

// Covers a 500 and a redirect: for a POST both are answers, not failures, and come back with their
// own status.
TEST_F(HttpFetchTest, APostSendsItsBodyOnceAndTakesAnyAnswerAsItIs) {
  server_.serve("/in", {.body = std::string(64 * 1024, 'a'), .status = 500});
  server_.redirect("/moved", server_.url("/in"));
  auto post = [&](const std::string& path) {
    // The length 8 is given because the body holds a NUL: 3 + 1 + 4 bytes. Without it only "one"
    // would be sent.
    return tw::runtime::block_on(pool_.get_executor(),
                                 client_.post(server_.url(path), {{"Content-Type", "text/plain"}},
                                              std::string("one\0body", 8)));
  };
  auto answered = post("/in");
  ASSERT_TRUE(answered) << answered.error().full_text();
  EXPECT_EQ(answered->status, 500);
  auto moved = post("/moved");
  ASSERT_TRUE(moved) << moved.error().full_text();
  EXPECT_EQ(moved->status, 302) << "a redirect is not followed";
  const auto requests = server_.requests();
  // One request for each call. A followed redirect or a repeated send would make it three or more.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, std::string("one\0body", 8));
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
  }
  auto refused =
      tw::runtime::block_on(pool_.get_executor(), client_.post("http://example.org/in", {}, "x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "http-url-refused url=http://example.org/in");
}

// Three refusals at three stages: while the body is read, before the head arrives, and before any
// connection is made.
TEST(HttpClientLimitsTest, BodyLimitTimeOutAndSchemes) {
  boost::asio::thread_pool pool(2);
  boost::asio::thread_pool blocking(2);
  ContentServer server;
  server.serve("/big", {.body = std::string(100, 'b')});
  server.serve("/slow", {.body = "late", .delay = std::chrono::seconds(5)});

  // The limits are set to be passed clearly: a body of 100 bytes against 10, and a delay of 5 s
  // against 300 ms.
  CurlHttpClient small(blocking.get_executor(), {.total_timeout = std::chrono::milliseconds(300),
                                                 .max_body_bytes = 10,
                                                 .allow_loopback_http = true});
  auto big =
      tw::runtime::block_on(pool.get_executor(), http_simple_get_bytes(small, server.url("/big")));
  ASSERT_FALSE(big);
  // The limit is hit after the head has arrived, so the step is "bytes"; the time-out below
  // strikes before any head, so its step is "get".
  EXPECT_EQ(big.error().message(), "simple-get-bytes bytes url=" + server.url("/big"));
  EXPECT_EQ(big.error().root_cause(), "http-body-too-large limit=10");

  auto slow =
      tw::runtime::block_on(pool.get_executor(), http_simple_get_bytes(small, server.url("/slow")));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(), "simple-get-bytes get url=" + server.url("/slow"));

  // Default options leave `allow_loopback_http` off, so the very URL that was reachable a moment
  // ago is refused.
  CurlHttpClient production(blocking.get_executor());
  auto plain_http = tw::runtime::block_on(pool.get_executor(),
                                          http_simple_get_bytes(production, server.url("/big")));
  ASSERT_FALSE(plain_http);
  EXPECT_EQ(plain_http.error().root_cause(), "http-url-refused url=" + server.url("/big"));
  // The one request is that of `small`; `production` never reached the server.
  EXPECT_TRUE(server.requests_for("/big").size() == 1u);
}

// Two clients differ only in `ca_file`. The one that has the server's authority reads over TLS;
// the other fails the certificate check and gets no head.
TEST(HttpsTest, TheServersOwnAuthorityIsTrustedOnlyWhereItIsGiven) {
  boost::asio::thread_pool pool(2);
  boost::asio::thread_pool blocking(2);
  ContentServer server({.tls = true});
  server.serve("/doc", {.body = "secure", .etag = "\"e1\""});
  server.serve("/open-ended", {.body = std::string(5000, 'x'), .no_length = true});
  ASSERT_TRUE(server.url("/doc").starts_with("https://127.0.0.1:"));

  // A client of a production build: https only, no extra authority.
  CurlHttpClient trusting(blocking.get_executor(),
                          {.total_timeout = std::chrono::seconds(10), .ca_file = server.ca_file()});
  auto doc = tw::runtime::block_on(
      pool.get_executor(),
      http_simple_get_bytes_if_none_match(trusting, server.url("/doc"), std::nullopt));
  ASSERT_TRUE(doc) << doc.error().full_text();
  EXPECT_EQ(std::get<BodyWithEtag>(*doc), (BodyWithEtag{"secure", "\"e1\""}));
  // With no length declared, the client must still tell a complete body from one that was cut off,
  // and return all 5000 bytes as a success.
  auto open_ended = tw::runtime::block_on(
      pool.get_executor(), http_simple_get_bytes(trusting, server.url("/open-ended")));
  ASSERT_TRUE(open_ended) << open_ended.error().full_text();
  EXPECT_EQ(*open_ended, std::string(5000, 'x'));

  CurlHttpClient stranger(blocking.get_executor(), {.total_timeout = std::chrono::seconds(10)});
  auto refused = tw::runtime::block_on(pool.get_executor(),
                                       http_simple_get_bytes(stranger, server.url("/doc")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "simple-get-bytes get url=" + server.url("/doc"));
  // Both got as far as the handshake; only the trusting client sent its requests.
  EXPECT_EQ(server.requests_for("/doc").size(), 1u);
}

// Three cases: a redirect to an allowed URL is followed, one to a URL that would be refused
// directly is refused as a hop too, and an endless one stops at the limit.
TEST_F(HttpFetchTest, RedirectsAreCheckedAtEveryHop) {
  server_.serve("/target", {.body = "arrived", .etag = "\"t\""});
  server_.redirect("/moved", server_.url("/target"), 301);
  auto followed = get(server_.url("/moved"));
  ASSERT_TRUE(followed) << followed.error().full_text();
  EXPECT_EQ(*followed, "arrived");

  const std::string elsewhere = "http://localhost:" + std::to_string(server_.port()) + "/target";
  server_.redirect("/away", elsewhere);
  auto refused = get(server_.url("/away"));
  ASSERT_FALSE(refused);
  // From the outside in: the URL the caller asked for, the redirect that was turned down, and the
  // target that caused it.
  EXPECT_EQ(refused.error().chain(),
            (std::vector<std::string>{"simple-get-bytes get url=" + server_.url("/away"),
                                      "http-redirect-refused status=302",
                                      "http-url-refused url=" + elsewhere}));

  server_.redirect("/loop", server_.url("/loop"), 307);
  auto loop = get(server_.url("/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().root_cause(), "http-too-many-redirects limit=10");
  // The first request plus 10 followed redirects make 11; the redirect in the 11th answer exceeds
  // the limit and is not fetched.
  EXPECT_EQ(server_.requests_for("/loop").size(), 11u);
}

}  // namespace
}  // namespace tw::service::http

namespace tw::service::http {
namespace http_stream_test {

using tw::testing::ContentServer;

// First reads a stream to its end and compares every byte, then takes one piece of a slow stream,
// drops it, and shows that the transfer lets go of its thread.
TEST(HttpStreamTest, PiecesArriveInOrderAndADroppedStreamStopsItsTransfer) {
  boost::asio::thread_pool pool(2);
  // One blocking thread: it is free again only once the transfer has stopped.
  boost::asio::thread_pool blocking(1);
  ContentServer server;
  std::string body(3 << 20, '\0');
  // Byte i holds i * 7 cut to eight bits: 36 gives 252, and 37 gives 259, kept as 3. The pattern
  // starts again every 256 bytes.
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(i * 7);
  server.serve("/whole", {.body = body});
  // 10 MiB at 200 KiB/s is 10240 / 200, about 51 s, so the thread can be free within the 10 s
  // allowed below only if the transfer is broken off.
  server.serve("/slow", {.body = std::string(10 << 20, 's'), .bytes_per_second = 200 << 10});
  CurlHttpClient client(blocking.get_executor(), {.allow_loopback_http = true});

  // The coroutine uses its captures through the closure, which is a temporary. It lives until this
  // full expression ends, and `block_on` returns only when the coroutine has finished, so the
  // references stay valid.
  auto whole = tw::runtime::block_on(
      pool.get_executor(), [&]() -> boost::asio::awaitable<Result<std::string>> {
        TW_CO_ASSIGN_OR_RETURN(auto stream,
                               co_await client.get_stream(server.url("/whole"), {}, {}));
        // `EXPECT` and not `ASSERT` inside the coroutine: a failing `ASSERT` does a plain
        // `return`, which a coroutine may not contain.
        EXPECT_EQ(stream.head().status, 200);
        EXPECT_EQ(stream.head().content_length, body.size());
        std::string got;
        for (;;) {
          TW_CO_ASSIGN_OR_RETURN(auto chunk, co_await stream.next_chunk());
          // An empty optional marks a complete body; a body that was cut off would have left
          // through the macro above as an error.
          if (!chunk) break;
          got += *chunk;
        }
        co_return got;
      }());
  ASSERT_TRUE(whole) << whole.error().full_text();
  EXPECT_TRUE(*whole == body);

  const auto started = std::chrono::steady_clock::now();
  auto first = tw::runtime::block_on(
      pool.get_executor(), [&]() -> boost::asio::awaitable<Result<std::size_t>> {
        TW_CO_ASSIGN_OR_RETURN(auto stream,
                               co_await client.get_stream(server.url("/slow"), {}, {}));
        TW_CO_ASSIGN_OR_RETURN(auto chunk, co_await stream.next_chunk());
        // `stream` is a local of the coroutine, so it is destroyed as the coroutine ends, after a
        // single piece. A stream that ended without any piece gives 0, which the check below
        // rejects.
        co_return chunk ? chunk->size() : 0;
      }());
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_GT(*first, 0u);
  std::promise<void> freed;
  // The pool has one thread, so this task can run only after the transfer has returned. The
  // promise being set is thus the proof that dropping the stream stopped it.
  boost::asio::post(blocking, [&] { freed.set_value(); });
  EXPECT_EQ(freed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The whole body would take 50 s at that rate.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace http_stream_test
}  // namespace tw::service::http
