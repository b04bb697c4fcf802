// Routing, method dispatch and the layers, driven with requests made in memory.
#include "features/webserver/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/runtime/block_on.h"

namespace tw::features::webserver {
namespace {

namespace asio = boost::asio;

HandlerPtr answering(std::string text) {
  return make_handler([text](Request&) -> asio::awaitable<Response> {
    co_return Response::text(200, "text/plain", text);
  });
}

Response call(const HandlerPtr& h, std::string method, std::string target,
              std::string peer = "127.0.0.1") {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.peer = asio::ip::make_address(peer);
  return runtime::block_on(h->handle(r));
}

TEST(RouterTest, PathsMatchExactlyAndTheQueryIsIgnored) {
  Router router;
  router.route("/a", answering("a")).route("/a/b", answering("ab"));
  const HandlerPtr h = std::move(router).into_handler();
  const std::pair<std::string, unsigned> cases[] = {
      {"/a", 200}, {"/a?x=1", 200}, {"/a/b", 200},   {"/a/", 404},
      {"/A", 404}, {"/", 404},      {"/a%2Fb", 404},
  };
  for (const auto& [target, status] : cases) {
    const Response r = call(h, "GET", target);
    EXPECT_EQ(r.status, status) << target;
    if (status == 404) {
      EXPECT_EQ(r.body, "") << target;
    }
  }
  EXPECT_EQ(call(h, "GET", "/a/b").body, "ab");
}

TEST(RouterTest, MethodDispatchAnswersHeadWithGetAndListsTheMethods) {
  const HandlerPtr only_get = MethodRouter().get(answering("g")).into_handler();
  const HandlerPtr get_post =
      MethodRouter().get(answering("g")).post(answering("p")).into_handler();
  struct Case {
    const HandlerPtr* handler;
    std::string method;
    unsigned status;
    std::string body;
    std::optional<std::string> allow;
  };
  const Case cases[] = {
      {&only_get, "GET", 200, "g", std::nullopt},   {&only_get, "HEAD", 200, "g", std::nullopt},
      {&only_get, "DELETE", 405, "", "GET,HEAD"},   {&only_get, "POST", 405, "", "GET,HEAD"},
      {&only_get, "OPTIONS", 405, "", "GET,HEAD"},  {&get_post, "POST", 200, "p", std::nullopt},
      {&get_post, "PUT", 405, "", "GET,HEAD,POST"}, {&get_post, "get", 405, "", "GET,HEAD,POST"},
  };
  for (const auto& c : cases) {
    const Response r = call(*c.handler, c.method, "/x");
    EXPECT_EQ(r.status, c.status) << c.method;
    EXPECT_EQ(r.body, c.body) << c.method;
    if (c.allow) {
      EXPECT_EQ(r.header("allow"), *c.allow) << c.method;
    } else {
      EXPECT_EQ(r.header("allow"), std::nullopt) << c.method;
    }
  }
}

TEST(RouterTest, TheCrossOriginLayerAnswersPreflightsAndMarksEveryOtherAnswer) {
  Router router;
  router.route("/doc", MethodRouter().get(answering("doc"))).fallback(not_found_handler());
  router.layer(cors_layer);
  const HandlerPtr h = std::move(router).into_handler();
  const std::string vary = "origin, access-control-request-method, access-control-request-headers";

  for (const std::string target : {"/doc", "/nowhere"}) {
    const Response pre = call(h, "OPTIONS", target);
    EXPECT_EQ(pre.status, 200u) << target;
    EXPECT_EQ(pre.body, "") << target;
    EXPECT_EQ(pre.header("access-control-allow-origin"), "*") << target;
    EXPECT_EQ(pre.header("access-control-allow-methods"), "*") << target;
    EXPECT_EQ(pre.header("access-control-allow-headers"), "*") << target;
    EXPECT_EQ(pre.header("vary"), vary) << target;
  }
  const std::pair<std::string, unsigned> others[] = {
      {"/doc", 200}, {"/nowhere", 404}, {"/doc/", 404}};
  for (const auto& [target, status] : others) {
    const Response r = call(h, "GET", target);
    EXPECT_EQ(r.status, status) << target;
    EXPECT_EQ(r.header("access-control-allow-origin"), "*") << target;
    EXPECT_EQ(r.header("access-control-expose-headers"), "*") << target;
    EXPECT_EQ(r.header("access-control-allow-methods"), std::nullopt) << target;
    EXPECT_EQ(r.header("vary"), vary) << target;
  }
  // A refusal from inside (405) is marked too.
  const Response refused = call(h, "DELETE", "/doc");
  EXPECT_EQ(refused.status, 405u);
  EXPECT_EQ(refused.header("access-control-allow-origin"), "*");
}

TEST(RouterTest, MergedRoutersKeepTheirLayersAndTheLastFallbackAnswers) {
  Router crossed;
  crossed.route("/proxy", answering("proxy")).layer(cors_layer);
  Router plain;
  plain.route("/v1/files", answering("files"));
  Router docs;
  docs.route("/api-docs", answering("docs")).fallback(not_found_handler()).layer(cors_layer);
  crossed.merge(std::move(plain)).merge(std::move(docs));
  const HandlerPtr h = std::move(crossed).into_handler();

  EXPECT_EQ(call(h, "GET", "/proxy").header("access-control-allow-origin"), "*");
  EXPECT_EQ(call(h, "GET", "/api-docs").header("access-control-allow-origin"), "*");
  const Response files = call(h, "OPTIONS", "/v1/files");
  EXPECT_EQ(files.body, "files");  // no cross-origin layer on it: the handler answers
  EXPECT_EQ(files.header("access-control-allow-origin"), std::nullopt);
  const Response missing = call(h, "GET", "/missing");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.header("access-control-allow-origin"), "*");
}

TEST(RouterTest, APanicBecomesA500AndOtherRequestsGoOn) {
  Router router;
  router.route("/throw", make_handler([](Request&) -> asio::awaitable<Response> {
                 throw std::runtime_error("secret detail");
                 co_return Response::empty(200);
               }));
  router.route("/fine", answering("fine"));
  const HandlerPtr h = catch_panic_layer(std::move(router).into_handler());
  const Response r = call(h, "GET", "/throw");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "Service panicked");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(call(h, "GET", "/fine").body, "fine");
}

TEST(RouterTest, OnlyLoopbackPeersPass) {
  const HandlerPtr h = loopback_peer_layer(answering("in"));
  const std::pair<std::string, bool> peers[] = {
      {"127.0.0.1", true},    {"127.0.0.2", true}, {"127.255.255.254", true},   {"::1", true},
      {"192.168.1.5", false}, {"10.0.0.1", false}, {"::ffff:127.0.0.1", false}, {"::2", false},
      {"128.0.0.1", false},   {"0.0.0.0", false},
  };
  for (const auto& [peer, passes] : peers) {
    const Response r = call(h, "GET", "/", peer);
    EXPECT_EQ(r.status, passes ? 200u : 403u) << peer;
    EXPECT_EQ(r.body, passes ? "in" : "") << peer;
    EXPECT_EQ(is_loopback_peer(asio::ip::make_address(peer)), passes) << peer;
  }
}

}  // namespace
}  // namespace tw::features::webserver
