// The bearer check in front of a stand-in route on a real loopback server, with curl (and a raw
// socket for what curl will not send) as the client and the secret in a real encrypted store;
// the JSON error answers.
#include "features/webserver/bearer_auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "features/analytics/report.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/usersettings/test_support.h"
#include "features/webserver/error_response.h"
#include "features/webserver/server.h"
#include "features/webserver/test_support.h"
#include "lib/runtime/runtime.h"

namespace tw::features::webserver {
namespace {

namespace asio = boost::asio;
namespace shell = platform::shell;
using analytics::ScopedRecordingReports;
using testing::curl;
using ::testing::HasSubstr;
using testing::RawClient;
using ::testing::StartsWith;
using testing::url;
using namespace std::chrono_literals;

// Holds both letter cases, so the upper-cased row of the table below differs from it in case
// alone.
constexpr char kSecret[] = "s3cret-Token_42";

// Gives each test its own server, application and settings store. No secret is stored at the
// start; a test that needs one calls `store_secret`, and the 500 test relies on its absence.
class BearerAuthTest : public ::testing::Test {
 protected:
  BearerAuthTest() {
    // Registers this fixture's runtime with the shell; the destructor takes it back before `rt_`
    // itself is destroyed.
    shell::set_async_runtime(rt_);
    app_ = *shell::Builder().build(shell::testing::test_context());
    // Managed under the very type that the bearer layer looks up with `state<Storage>()`, and over
    // the store that `store_secret` writes to, so a new secret is visible to the running server.
    app_->manage(std::make_shared<usersettings::storage::Storage>(f_.store));
    Router r;
    // The body "in" is the sign that a request got past the layer.
    r.route("/guarded", MethodRouter().get(make_handler([](Request&) -> asio::awaitable<Response> {
      co_return Response::text(200, "text/plain", "in");
    })));
    // The layer keeps only a weak pointer; the fixture's `app_` is what keeps the application
    // alive while the server runs.
    r.route_layer(httpapi_bearer_auth_layer(app_));
    auto bound = bind_loopback_listener(rt_.executor(), 0);
    port_ = bound->port;
    auto [tx, rx] = make_channel<Shutdown>(1);
    tx_.emplace(std::move(tx));
    // The future lets the destructor wait until the serving coroutine has returned.
    served_ = asio::co_spawn(
        rt_.executor(),
        serve_http(std::move(bound->listener),
                   loopback_peer_layer(catch_panic_layer(std::move(r).into_handler())),
                   std::move(rx), {}),
        asio::use_future);
  }
  ~BearerAuthTest() override {
    // Dropping the sender is the stop signal; nothing is ever sent through it. The order matters:
    // waiting first would block on a server that still runs, and releasing `app_` before the wait
    // could turn a late request into a 500.
    tx_.reset();
    served_.wait();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }
  void store_secret(const std::string& secret) {
    auto r = f_.run(
        usersettings::storage::usersettings_set_embedded_webserver_api_secret(f_.store, {secret}));
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // without the secret.
    ASSERT_TRUE(r);
  }
  // Passes the headers to curl in the order given, which the rows with two Authorization headers
  // depend on. An empty list sends none.
  testing::CurlAnswer get(const std::vector<std::string>& headers) {
    std::vector<std::string> args;
    for (const auto& h : headers) {
      args.push_back("-H");
      args.push_back(h);
    }
    args.push_back(url(port_, "/guarded"));
    return curl(args);
  }

  // Members are destroyed in reverse order, so the runtime outlives the application, the sender
  // and the future declared after it.
  usersettings::testing::SettingsFixture f_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<shell::App> app_;
  std::uint16_t port_ = 0;
  std::optional<Sender<Shutdown>> tx_;
  std::future<Result<void>> served_;
};

// Asserts one answer for every refusal. The reason is not in it, so the callers look for that in
// the recorded reports.
void expect_refused(const testing::CurlAnswer& a, const std::string& what) {
  EXPECT_EQ(a.status, 401) << what;
  EXPECT_EQ(a.header("www-authenticate"), "Bearer") << what;
  EXPECT_EQ(a.header("content-type"), "application/json") << what;
  EXPECT_EQ(a.body, R"({"error":"Invalid bearer token"})") << what;
}

TEST_F(BearerAuthTest, OnlyTheStoredSecretAsABearerTokenPasses) {
  store_secret(kSecret);
  const std::string s = kSecret;
  struct Case {
    std::vector<std::string> headers;
    std::optional<std::string> refusal;  // none: passes
  };
  // In the row with two blanks the second blank belongs to the token, which is then one character
  // longer than the secret: a mismatch, not a bad scheme. The last two rows send two headers, a
  // right and a wrong one in both orders, and show that the first alone decides.
  const Case cases[] = {
      {{"Authorization: Bearer " + s}, std::nullopt},
      {{"Authorization: bearer " + s}, std::nullopt},
      {{"Authorization: BEARER " + s}, std::nullopt},
      {{"authorization: Bearer " + s}, std::nullopt},
      {{"Authorization: Bearer"}, "unsupported_authorization_scheme"},
      {{"Authorization: Basic dXNlcjpwYXNz"}, "unsupported_authorization_scheme"},
      {{"Authorization: Bearer-" + s}, "unsupported_authorization_scheme"},
      {{"Authorization: Bearer  " + s}, "token_mismatch"},
      {{"Authorization: Bearer S3CRET-TOKEN_42"}, "token_mismatch"},
      {{"Authorization: Bearer " + s + "x"}, "token_mismatch"},
      {{"Authorization: Bearer " + s.substr(1)}, "token_mismatch"},
      {{"Authorization: Bearer s3cr\xE9t"}, "authorization_header_not_utf8"},
      {{}, "missing_authorization_header"},
      {{"Authorization: Bearer " + s, "Authorization: Bearer wrong"}, std::nullopt},
      {{"Authorization: Bearer wrong", "Authorization: Bearer " + s}, "token_mismatch"},
  };
  for (const auto& c : cases) {
    // A new recorder for each case, so the single report counted below can only come from this
    // request.
    ScopedRecordingReports reports;
    const std::string what = c.headers.empty() ? "(no header)" : c.headers.front();
    const auto a = get(c.headers);
    if (!c.refusal) {
      EXPECT_EQ(a.status, 200) << what;
      EXPECT_EQ(a.body, "in") << what;
      // A request that passes must leave no report.
      EXPECT_TRUE(reports.keys().empty()) << what;
      continue;
    }
    expect_refused(a, what);
    const auto all = reports.reports();
    ASSERT_EQ(all.size(), 1u) << what;
    EXPECT_EQ(all[0].key, "httpapi-bearer-auth-unauthorized") << what;
    EXPECT_EQ(all[0].causes, std::vector<std::string>{*c.refusal}) << what;
    EXPECT_EQ(all[0].payload, nlohmann::json({{"reason", *c.refusal}})) << what;
  }
}

// A header value reaches the check without its trailing blanks (HTTP drops them), so an empty
// token only arises from a value handed over as it is; the header steps alone show it.
TEST(BearerHeaderTest, TheHeaderStepsInTheirOrder) {
  // Several values break more than one rule, and the expected reason shows which step comes first:
  // "Basic\xFF" has a bad byte and no blank, yet is refused for the byte. A tab passes the byte
  // check but does not separate scheme and token, so "Bearer\ttoken" fails on the scheme.
  const std::pair<std::optional<std::string>, std::string> refusals[] = {
      {std::nullopt, "missing_authorization_header"},
      {"Bearer \x7F", "authorization_header_not_utf8"},
      {"Bearer \x01", "authorization_header_not_utf8"},
      {"Basic\xFF", "authorization_header_not_utf8"},
      {"Bearer", "unsupported_authorization_scheme"},
      {"", "unsupported_authorization_scheme"},
      {"Bearer\ttoken", "unsupported_authorization_scheme"},
      {"Token abc", "unsupported_authorization_scheme"},
      {"Bearer ", "empty_bearer_token"},
      {"bEaReR ", "empty_bearer_token"},
  };
  for (const auto& [value, reason] : refusals) {
    // The table owns its texts as strings, so the views handed out here stay valid for the checks
    // below.
    const auto h =
        bearer_header_token(value ? std::optional<std::string_view>(*value) : std::nullopt);
    EXPECT_EQ(h.token, std::nullopt) << value.value_or("(none)");
    EXPECT_EQ(h.refusal, reason) << value.value_or("(none)");
  }
  // Only the first blank separates: further blanks, a trailing one and a tab stay in the token.
  const std::pair<std::string, std::string> tokens[] = {
      {"Bearer abc", "abc"}, {"bearer  abc ", " abc "}, {"Bearer a\tb c", "a\tb c"}};
  for (const auto& [value, token] : tokens)
    EXPECT_EQ(bearer_header_token(value).token, token) << value;
}

TEST_F(BearerAuthTest, WithoutASecretAWellFormedHeaderGets500AndNoHeaderStill401) {
  ScopedRecordingReports reports;
  const auto a = get({"Authorization: Bearer anything"});
  EXPECT_EQ(a.status, 500);
  // The challenge belongs to the 401 answers; this failure says nothing about the client's token.
  EXPECT_EQ(a.header("www-authenticate"), std::nullopt);
  EXPECT_EQ(a.body, R"({"error":"Failed to verify bearer token"})");
  auto all = reports.reports();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].key, "httpapi-bearer-auth-secret-load-error");
  EXPECT_EQ(all[0].causes, std::vector<std::string>{"store-get-embedded-webserver-api-secret"});
  EXPECT_EQ(all[0].payload, nlohmann::json::object());

  // Drops the first request's report so that the check below sees the second one alone. There is
  // still no secret, so a 401 here proves that the header is judged before the store is read.
  reports.sink().clear();
  expect_refused(get({}), "(no header)");
  EXPECT_EQ(reports.keys(), std::vector<std::string>{"httpapi-bearer-auth-unauthorized"});
}

TEST_F(BearerAuthTest, ASecretChangeGuardsTheNextRequestAndNoTextReachesLogOrReport) {
  // The log capture and the recorder start before the first secret is stored, so the writing of
  // secrets is covered as well as the requests.
  usersettings::testing::LogLines log;
  ScopedRecordingReports reports;
  store_secret("first-9d2c41");
  EXPECT_EQ(get({"Authorization: Bearer first-9d2c41"}).status, 200);
  // Replaces the secret while the server runs: the token that just passed must now fail, which a
  // secret cached at start-up would not achieve.
  store_secret("second-77ab0e");
  EXPECT_EQ(get({"Authorization: Bearer first-9d2c41"}).status, 401);
  EXPECT_EQ(get({"Authorization: Bearer second-77ab0e"}).status, 200);
  EXPECT_EQ(get({"Authorization: Bearer guess-5510fa"}).status, 401);
  EXPECT_EQ(get({"Authorization: Basic cred-31c0aa"}).status, 401);
  // Joins keys, causes and payloads into one text, so a single search covers every part of a
  // report.
  std::string reported;
  for (const auto& r : reports.reports()) {
    reported += r.key + "\n";
    for (const auto& c : r.causes)
      reported += c + "\n";
    if (r.payload) reported += r.payload->dump() + "\n";
  }
  // The last two texts are the tails of the two secrets, so a line that shows only part of one is
  // caught too.
  for (const char* text :
       {"first-9d2c41", "second-77ab0e", "guess-5510fa", "cred-31c0aa", "9d2c41", "77ab0e"}) {
    EXPECT_EQ(log.text().find(text), std::string::npos) << text;
    EXPECT_EQ(reported.find(text), std::string::npos) << text;
  }
}

TEST(BearerTokenTest, TheComparisonIsExactAndCaseSensitive) {
  // The last row is built with explicit lengths because of its zero byte. A comparison that
  // stopped there would see "a" twice and call the texts equal; the difference lies behind it.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "ABC", false},
      {"abc", "abcd", false},
      {"", "", true},
      {" abc", "abc", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& [token, secret, equal] : cases)
    EXPECT_EQ(bearer_token_matches(token, secret), equal) << token << " / " << secret;
}

TEST(ErrorResponseTest, TheMessageTravelsAsCompactEscapedJson) {
  // In the second row the message holds a real line break, while the raw string expects a
  // backslash and an "n".
  const std::tuple<unsigned, std::string, std::string> cases[] = {
      {401, "Invalid bearer token", R"({"error":"Invalid bearer token"})"},
      {400, "say \"hi\"\nnow", R"({"error":"say \"hi\"\nnow"})"},
      {500, "", R"({"error":""})"},
  };
  for (const auto& [status, message, body] : cases) {
    const Response r = webserver_error_response(status, message);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.body, body);
  }
}

}  // namespace
}  // namespace tw::features::webserver
