// "/mcp" on a real loopback server started by the web-server manager with the MCP switch on, the
// API secret in a real encrypted store, and curl, raw sockets and the MCP SDK's client (node) as
// the clients: the guards in their order, the transport's answers, sessions and their streams,
// and a restart through the settings command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/fsproxy/runtime_state.h"
#include "features/mcpserver/router.h"
#include "features/mcpserver/test_support.h"
#include "features/mf/httpapi/test_support.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/usersettings/service.h"
#include "features/usersettings/test_support.h"
#include "features/webserver/manager.h"
#include "features/webserver/server.h"
#include "features/webserver/test_support.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "support/test_paths.h"
#include "zodovud/config/config.h"

namespace tw::features::mcpserver {
namespace {

namespace asio = boost::asio;
namespace shell = platform::shell;
namespace web = webserver;
using analytics::ScopedRecordingReports;
using Json = nlohmann::json;
using testing::events_of;
using ::testing::HasSubstr;
using ::testing::Not;
using web::testing::curl;
using web::testing::CurlAnswer;
using web::testing::RawClient;
using web::testing::url;
using namespace std::chrono_literals;

// Both fixtures store this value as the API secret and kAuth sends it back, so a request with
// kAuth passes the bearer check. The leak test also searches the log and the reports for this
// exact text.
constexpr char kEndpointSecret[] = "taksjmmzlxy_Sd8Bq4Et7Vn4Kt0Fc9Un0On3Qr6Ne2Hb";
const std::string kAuth = std::string("Authorization: Bearer ") + kEndpointSecret;
// A POST has to accept both types or it gets 406, since its answer comes as an event stream. A GET
// that opens or resumes a stream gets by with text/event-stream alone.
constexpr char kBothTypes[] = "Accept: application/json, text/event-stream";
constexpr char kJson[] = "Content-Type: application/json";

// A complete first message: posted without a session id, it makes the server open a session and
// return its id in the Mcp-Session-Id header. The answer echoes id 1.
const Json kInitialize = {{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "initialize"},
                          {"params",
                           {{"protocolVersion", "2025-11-25"},
                            {"capabilities", Json::object()},
                            {"clientInfo", {{"name", "curl"}, {"version", "1"}}}}}};

// Builds an app with its own settings store and starts the web server through the manager, so a
// test can also change settings with a command and see the server restart. Each test gets a fresh
// instance, hence no sessions left over from another test.
class McpEndpointTest : public ::testing::Test {
 protected:
  McpEndpointTest() {
    // The shell gets this runtime before the app is built, and the destructor takes it back after
    // the app is released.
    shell::set_async_runtime(rt_);
    // The dispatcher is needed to build the app, but the commands need the app. The binding breaks
    // the circle: it goes into the dispatcher empty and is given the app right after build().
    auto binding = std::make_shared<commands::AppBinding>();
    shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding));
    auto context = shell::testing::test_context();
    // This version comes back in serverInfo, where two tests compare it, so a change here needs
    // the same change there.
    context.identity.version = "3.1.4";
    app_ = *b.build(context);
    binding->bind(app_);
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(
        *zodovud::config::read_app_config()));
    app_->manage(std::make_shared<usersettings::storage::Storage>(f_.store));
    app_->manage(std::make_shared<usersettings::service::Service>(
        usersettings::service::usersettings_service_new(app_, f_.store)));
    app_->manage(std::make_shared<fsproxy::RuntimeState>(fsproxy::fsproxy_runtime_state_new()));
    manager_ = std::make_shared<web::manager::Manager>(
        app_, web::manager::ManagerOptions{.grace = 1000ms});
    // The app holds the manager as managed state, while the fixture keeps its own pointer to start
    // the server directly.
    app_->manage(manager_);
    running_.emplace(app_);
    // The restart test invokes its command from the window with this label, so the label has to
    // stay "main" in both places.
    EXPECT_TRUE(app_->create_window({.label = "main"}));
    EXPECT_TRUE(f_.run(usersettings::storage::usersettings_set_embedded_webserver_api_secret(
        f_.store, {kEndpointSecret})));
    // The secret and the MCP switch are both in the store before the server starts, so it comes up
    // with "/mcp" present and guarded by this secret.
    f_.put("embedded_webserver_mcp_enabled", "true");
    // A random port lets several test processes run at once without fighting over one number. The
    // port actually bound is read from the result, and port_ stays 0 if the start failed.
    auto started = web::manager::webserver_start(
        *manager_, {false, true, usersettings::EmbeddedWebserverPortRandomOnAppStart{}});
    EXPECT_TRUE(started);
    port_ = started ? started->port : 0;
  }
  // Lets go of things in the reverse order of their making: the running app, the manager, then the
  // app itself. The shell's runtime is reset after them, and rt_ is destroyed later still, as a
  // member.
  ~McpEndpointTest() override {
    running_.reset();
    manager_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }

  // curl against "/mcp" with these header lines (and further arguments).
  CurlAnswer mcp(std::vector<std::string> headers, std::vector<std::string> more = {}) {
    std::vector<std::string> args;
    for (auto& h : headers) {
      args.push_back("-H");
      args.push_back(std::move(h));
    }
    for (auto& m : more)
      args.push_back(std::move(m));
    // The URL goes last, after the headers and the extra arguments. With no -X or data among
    // those, curl sends a GET, which the stream tests rely on.
    args.push_back(url(port_, "/mcp"));
    return curl(args);
  }
  // The given headers are added after the three standard ones and do not replace them. A test that
  // needs another Accept or Content-Type, or no token, has to call mcp() instead.
  CurlAnswer post(const Json& message, std::vector<std::string> headers = {}) {
    headers.insert(headers.begin(), {kAuth, kBothTypes, kJson});
    return mcp(std::move(headers), {"-X", "POST", "--data-binary", message.dump()});
  }
  // A new session's id.
  std::string initialize() {
    const auto a = post(kInitialize);
    EXPECT_EQ(a.status, 200) << a.body;
    // A missing header becomes an empty string, so callers assert that the id is not empty before
    // they use it.
    return a.header("mcp-session-id").value_or("");
  }
  // Sends one request in the session and returns the JSON-RPC answer from its stream. The stream
  // holds two events: a priming event with id 0, then the answer. With another count the result is
  // a null Json, which fails the caller's comparison.
  Json call(const std::string& session, const Json& message) {
    const auto a = post(message, {"Mcp-Session-Id: " + session});
    EXPECT_EQ(a.status, 200) << a.body;
    const auto events = events_of(a.body);
    if (events.size() != 2) return Json();
    // With exceptions turned off, bad JSON gives a discarded value rather than a throw, so the
    // caller sees a failed comparison and not an aborted test.
    return Json::parse(events[1].data, nullptr, false);
  }

  usersettings::testing::SettingsFixture f_;
  // Members are destroyed from the bottom up, so the runtime outlives the app, manager and running
  // app declared below it, and the settings fixture above it outlives the runtime.
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<web::manager::Manager> manager_;
  std::optional<shell::RunningApp> running_;
  std::uint16_t port_ = 0;
};

TEST_F(McpEndpointTest, OriginsAreCheckedBeforeTheTransport) {
  struct Case {
    std::optional<std::string> origin;
    int status;
    std::string body;
  };
  // The transport's own answer to a DELETE without a session shows the request reached it.
  const std::string reached = "Bad Request: Session ID is required";
  // The accepted rows vary scheme, port and address form. Among the refused ones, LOCALHOST shows
  // that the comparison is case-sensitive, and localhost.evil.example that a matching beginning is
  // not enough. The two error texts tell a well-formed but foreign origin from a value that does
  // not count as an origin.
  const Case cases[] = {
      {std::nullopt, 400, reached},
      {"http://localhost:9", 400, reached},
      {"https://127.0.0.1", 400, reached},
      {"http://[::1]:3000", 400, reached},
      {"null", 403, R"({"error":"Origin must be local"})"},
      {"http://LOCALHOST", 403, R"({"error":"Origin must be local"})"},
      {"http://localhost.evil.example", 403, R"({"error":"Origin must be local"})"},
      {"file://", 403, R"({"error":"Invalid Origin header"})"},
      {std::string("http://localhost\xC3\xA9"), 403, R"({"error":"Invalid Origin header"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers = {kAuth};
    // Without a value no Origin header is sent at all, which is a different case from the literal
    // text "null", refused with 403.
    if (c.origin) headers.push_back("Origin: " + *c.origin);
    const auto a = mcp(headers, {"-X", "DELETE"});
    const std::string what = c.origin.value_or("(no origin)");
    EXPECT_EQ(a.status, c.status) << what;
    EXPECT_EQ(a.body, c.body) << what;
    // Checked on refusals as well: without this header a browser would keep the error body from
    // the page that sent the request.
    EXPECT_EQ(a.header("access-control-allow-origin"), "*") << what;
    if (c.status == 403) {
      EXPECT_EQ(a.header("content-type"), "application/json") << what;
    }
  }
  // The Origin check answers before the secret is looked at.
  const auto tokenless = mcp({"Origin: http://evil.example"}, {"-X", "DELETE"});
  EXPECT_EQ(tokenless.status, 403);
  EXPECT_EQ(tokenless.body, R"({"error":"Origin must be local"})");
  // A preflight is the cross-origin layer's, whatever the origin.
  const auto preflight = mcp({"Origin: http://evil.example"}, {"-X", "OPTIONS"});
  // The request carries no token, as browsers send none on a preflight, and must still succeed.
  // Otherwise a browser client could not go on to its real request.
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.header("access-control-allow-methods"), "*");
}

TEST_F(McpEndpointTest, TheTransportsRefusalsCarryTheirTexts) {
  // One live session serves all the rows, so a row that sends its id fails for the reason it names
  // and not for a missing session.
  const std::string session = initialize();
  ASSERT_FALSE(session.empty());
  // A valid ping. In the rows that post it unchanged, the refusal therefore comes from the headers
  // and not from the message.
  const std::string body = Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}}.dump();
  struct Case {
    std::string name;
    std::vector<std::string> headers;
    std::vector<std::string> more;
    int status;
    std::string body;
  };
  const std::string with = "Mcp-Session-Id: " + session;
  const std::vector<std::string> post_ping = {"-X", "POST", "--data-binary", body};
  // curl drops a header written as "Host:" with nothing after it, so the first row sends no Host.
  // The row without a token gets 403 and not 401, which puts the Host check before the bearer
  // check. The capital host and the IPv6 host get as far as the session check, so Host is compared
  // without regard to case or port, unlike Origin. A missing session id is 400, an unknown one
  // 404.
  const Case cases[] = {
      {"no host", {kAuth, "Host:"}, {"-X", "DELETE"}, 400, "Bad Request: missing Host header"},
      {"other host",
       {kAuth, "Host: example.com"},
       {"-X", "DELETE"},
       403,
       "Forbidden: Host header is not allowed"},
      {"other host, local origin, no token",
       {"Host: example.com", "Origin: http://localhost"},
       {"-X", "DELETE"},
       403,
       "Forbidden: Host header is not allowed"},
      {"capital host",
       {kAuth, "Host: LOCALHOST:1234"},
       {"-X", "DELETE"},
       400,
       "Bad Request: Session ID is required"},
      {"ipv6 host",
       {kAuth, "Host: [::1]:8"},
       {"-X", "DELETE"},
       400,
       "Bad Request: Session ID is required"},
      {"put", {kAuth}, {"-X", "PUT"}, 405, ""},
      {"json only",
       {kAuth, "Accept: application/json", kJson, with},
       post_ping,
       406,
       "Not Acceptable: Client must accept both application/json and text/event-stream"},
      {"plain text",
       {kAuth, kBothTypes, "Content-Type: text/plain", with},
       post_ping,
       415,
       "Unsupported Media Type: Content-Type must be application/json"},
      {"get without streams",
       {kAuth, "Accept: application/json", with},
       {},
       406,
       "Not Acceptable: Client must accept text/event-stream"},
      {"no session",
       {kAuth, kBothTypes, kJson},
       post_ping,
       400,
       "Bad Request: Session ID is required"},
      {"unknown session",
       {kAuth, kBothTypes, kJson, "Mcp-Session-Id: nope"},
       post_ping,
       404,
       "Not Found: Session not found"},
      {"old protocol",
       {kAuth, kBothTypes, kJson, with, "MCP-Protocol-Version: 1999-01-01"},
       post_ping,
       400,
       "Bad Request: Unsupported MCP-Protocol-Version: 1999-01-01"},
      {"non-ascii protocol",
       {kAuth, kBothTypes, kJson, with, std::string("MCP-Protocol-Version: 2025-11-25\xC3\xA9")},
       post_ping,
       400,
       "Bad Request: Invalid MCP-Protocol-Version header encoding"},
      {"not json",
       {kAuth, kBothTypes, kJson, with},
       {"-X", "POST", "--data-binary", "{nope"},
       400,
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"batch",
       {kAuth, kBothTypes, kJson, with},
       {"-X", "POST", "--data-binary", "[" + body + "]"},
       400,
       R"({"error":{"code":-32600,"message":"Invalid Request: batches are not supported"},"id":null,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) {
    const auto a = mcp(c.headers, c.more);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    // HTTP requires a 405 answer to list the methods the resource does support.
    if (c.status == 405) {
      EXPECT_EQ(a.header("allow"), "GET, POST, DELETE") << c.name;
    }
  }
  // A notification alone is accepted with no body.
  const auto note = post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, {with});
  EXPECT_EQ(note.status, 202);
  EXPECT_EQ(note.body, "");
}

// Nesting far past the strict reader's limit is refused as the parse error before anything
// copies or walks the message (a recursive copy of 55,000 objects runs off the end of the stack);
// the message's own object is its first level, so params of 126 levels still read.
TEST_F(McpEndpointTest, NestingPastTheReadersLimitIsAParseErrorAndTheServerGoesOn) {
  // Builds an initialize message whose params nest the given number of levels around a 1. Two
  // levels of objects give {"a":{"a":1}}, two levels of arrays give [[1]]. The last brace closes
  // the message itself.
  auto initialize_nesting = [](int levels, bool objects) {
    std::string text = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)";
    for (int i = 0; i < levels; ++i)
      text += objects ? R"({"a":)" : "[";
    text += "1" + std::string(static_cast<std::size_t>(levels), objects ? '}' : ']');
    return text + "}";
  };
  const std::string parse_error =
      R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
  struct Row {
    int levels;
    bool objects;
    int status;
  };
  // The message's own object adds one level: 126 levels of params make 127 in all and are read,
  // 127 make 128 and are refused. Objects and arrays are both tried at the same boundary, and the
  // two huge rows go far beyond it.
  const Row rows[] = {{55'000, true, 400}, {100'000, false, 400}, {127, true, 400},
                      {127, false, 400},   {126, true, 200},      {126, false, 200}};
  // The process id keeps test processes that run side by side from writing to the same file.
  const std::string file =
      ::testing::TempDir() + "/tw-mcp-nested-body-" + std::to_string(::getpid());
  for (const Row& row : rows) {
    {
      // The inner block closes the stream, and so flushes it, before curl opens the file.
      std::ofstream out(file, std::ios::binary);
      out << initialize_nesting(row.levels, row.objects);
    }
    // The body goes through a file because the largest is too long for a command line: 55,000
    // objects take 6 bytes a level, about 330,000 bytes, while Linux allows 128 KiB for one
    // argument. The "@" makes curl read the file, and --data-binary sends it unchanged.
    const auto a = mcp({kAuth, kBothTypes, kJson}, {"-X", "POST", "--data-binary", "@" + file});
    const std::string what = std::to_string(row.levels) + (row.objects ? " objects" : " arrays");
    EXPECT_EQ(a.status, row.status) << what;
    if (row.status == 400) {
      EXPECT_EQ(a.body, parse_error) << what;
    }
  }
  std::filesystem::remove(file);
  // A fresh session after all the rows shows that the server survived the deep ones.
  EXPECT_FALSE(initialize().empty());
}

TEST_F(McpEndpointTest, TheBearerCheckGuardsTheTransportAndLeaksNothing) {
  // Reports and log lines are captured from before the first request, so the search at the end
  // covers the refused requests and the accepted one.
  ScopedRecordingReports reports;
  usersettings::testing::LogLines log;
  const std::string wrong = "tarnwhistle_wrongwrongwrongwrongwrongwrongwr";
  // No header at all, the right secret under the wrong scheme, and a wrong secret under the right
  // scheme. The second row shows that knowing the secret is not enough without "Bearer".
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"Authorization: Basic " + std::string(kEndpointSecret)},
      {"Authorization: Bearer " + wrong},
  };
  for (const auto& auth : refused) {
    std::vector<std::string> headers = auth;
    headers.insert(headers.end(), {kBothTypes, kJson});
    const auto a = mcp(headers, {"-X", "POST", "--data-binary", kInitialize.dump()});
    const std::string what = auth.empty() ? "(none)" : auth[0];
    EXPECT_EQ(a.status, 401) << what;
    EXPECT_EQ(a.body, R"({"error":"Invalid bearer token"})") << what;
    EXPECT_EQ(a.header("www-authenticate"), "Bearer") << what;
    // A refused initialize must not open a session, so no id may come back.
    EXPECT_EQ(a.header("mcp-session-id"), std::nullopt) << what;
  }
  const auto right = post(kInitialize);
  EXPECT_EQ(right.status, 200);
  EXPECT_TRUE(right.header("mcp-session-id"));
  EXPECT_THAT(reports.keys(), ::testing::Each("httpapi-bearer-auth-unauthorized"));
  // Key, causes and payload are joined into one text, so a single search finds a secret in
  // whichever of them it might land.
  std::string reported;
  for (const auto& r : reports.reports()) {
    reported += r.key;
    for (const auto& c : r.causes)
      reported += c;
    if (r.payload) reported += r.payload->dump();
  }
  // The wrong token is searched for as well: a mistyped secret in a log can be almost as telling
  // as the right one.
  for (const std::string& secret : {std::string(kEndpointSecret), wrong}) {
    EXPECT_THAT(log.text(), Not(HasSubstr(secret)));
    EXPECT_THAT(reported, Not(HasSubstr(secret)));
  }
}

TEST_F(McpEndpointTest, SessionsAnswerOnEventStreamsAndEndOnDelete) {
  const auto init = post(kInitialize);
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.header("content-type"), "text/event-stream");
  const std::string session = init.header("mcp-session-id").value_or("");
  ASSERT_FALSE(session.empty());
  // The stream opens with a priming event that carries an id and a retry time but no answer. It
  // gives the client an id to resume from before the answer exists.
  EXPECT_TRUE(init.body.starts_with("id: 0\nretry: 3000\n")) << init.body;
  const auto events = events_of(init.body);
  ASSERT_EQ(events.size(), 2u) << init.body;
  EXPECT_EQ(events[0].id, "0");
  EXPECT_EQ(events[0].retry, "3000");
  const Json answer = Json::parse(events[1].data);
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["result"]["serverInfo"],
            (Json{{"name", "tarnwhistle-mcp"}, {"version", "3.1.4"}}));
  // The size is in bytes. The SDK client's test expects the same number, so an edit that changes
  // the length of the instructions has to update both.
  EXPECT_EQ(answer["result"]["instructions"].get<std::string>().size(), 1847u);

  // The handler's answers as the client reads them.
  EXPECT_EQ(call(session, {{"jsonrpc", "2.0"}, {"id", "p"}, {"method", "ping"}}),
            (Json{{"jsonrpc", "2.0"}, {"id", "p"}, {"result", Json::object()}}));
  // An unknown method is answered inside the stream with HTTP 200 and JSON-RPC's "method not
  // found" code, -32601. It is not an HTTP error like the transport's own refusals.
  EXPECT_EQ(call(session, {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tasks/list"}}),
            (Json{{"jsonrpc", "2.0"},
                  {"id", 3},
                  {"error", {{"code", -32601}, {"message", "tasks/list"}}}}));

  // A tool call runs beside its open stream, and its answer still arrives on it.
  EXPECT_EQ(
      call(session, {{"jsonrpc", "2.0"},
                     {"id", 5},
                     {"method", "tools/call"},
                     {"params", {{"name", "TARNWHISTLE_LIST_FILES"}}}}),
      (Json{{"jsonrpc", "2.0"},
            {"id", 5},
            {"error", {{"code", -32602}, {"message", "Unknown tool: TARNWHISTLE_LIST_FILES"}}}}));

  // Resuming with the priming id replays the latest stream's answer; with that answer's id,
  // nothing is left after it.
  const auto ping =
      post({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "ping"}}, {"Mcp-Session-Id: " + session});
  const auto ping_events = events_of(ping.body);
  ASSERT_EQ(ping_events.size(), 2u);
  const auto resumed =
      mcp({kAuth, "Accept: text/event-stream", "Mcp-Session-Id: " + session, "Last-Event-Id: 0"});
  EXPECT_EQ(resumed.status, 200);
  const auto replayed = events_of(resumed.body);
  // A single event means the resumed stream replays the answer without a priming event of its own,
  // unlike a new stream.
  ASSERT_EQ(replayed.size(), 1u) << resumed.body;
  EXPECT_EQ(replayed[0].id, ping_events[1].id);
  EXPECT_EQ(replayed[0].data, ping_events[1].data);
  const auto after = mcp({kAuth, "Accept: text/event-stream", "Mcp-Session-Id: " + session,
                          "Last-Event-Id: " + ping_events[1].id});
  EXPECT_EQ(after.status, 200);
  EXPECT_TRUE(events_of(after.body).empty()) << after.body;

  const auto gone = mcp({kAuth, "Mcp-Session-Id: " + session}, {"-X", "DELETE"});
  EXPECT_EQ(gone.status, 200);
  // The first DELETE has removed the session, so the same id is now unknown and gives 404 and not
  // a second 200.
  const auto again = mcp({kAuth, "Mcp-Session-Id: " + session}, {"-X", "DELETE"});
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, "Not Found: Session not found");
}

TEST_F(McpEndpointTest, ARestartThroughTheSettingsEndsSessionsAndStreams) {
  const std::string session = initialize();
  ASSERT_FALSE(session.empty());
  // A raw socket is used because the stream stays open: curl would not return until it ended, and
  // the test has to act while it is open.
  RawClient stream(port_, 5000);
  ASSERT_TRUE(stream.send("GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kAuth +
                          "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session +
                          "\r\n\r\n"));
  // Waiting for the priming event makes sure the stream is established before the restart begins.
  // Otherwise the close could hit a request not yet answered.
  EXPECT_THAT(stream.read_until("retry: 3000"), HasSubstr("id: 0\nretry: 3000"));

  const auto begun = std::chrono::steady_clock::now();
  // Sets the port the server already has, now as a manual choice. The server restarts on the same
  // number, so port_ still holds for the request at the end.
  auto f = app_->invoke("main", "feature_usersettings_set_embedded_webserver_port",
                        {{"params", {{"type", "manual"}, {"port", port_}}}});
  // The bounded wait turns a restart that hangs into a failed test, where get() alone would block
  // for good.
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  auto changed = f.get();
  ASSERT_TRUE(changed) << changed.error().full_text();
  EXPECT_TRUE(stream.closed_by_peer());
  // An open stream does not end by itself, so the restart has to close it. The limit leaves room
  // for the manager's grace time of one second.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
  // The request reaches the new server with a valid token, and 404 shows that sessions are not
  // carried over the restart.
  const auto old = mcp({kAuth, "Mcp-Session-Id: " + session}, {"-X", "DELETE"});
  EXPECT_EQ(old.status, 404);
}

TEST_F(McpEndpointTest, TheSdkClientConnectsListsAndCloses) {
  auto run =
      testing::run_node_client("tests/node/mcp_client.mjs", {url(port_, "/mcp"), kEndpointSecret});
  ASSERT_TRUE(run) << run.error().full_text();
  const Json& seen = *run;
  EXPECT_EQ(seen["server"], (Json{{"name", "tarnwhistle-mcp"}, {"version", "3.1.4"}}));
  EXPECT_EQ(seen["capabilities"], (Json{{"prompts", Json::object()},
                                        {"resources", Json::object()},
                                        {"tools", Json::object()}}));
  EXPECT_EQ(seen["instructionsLength"], 1847);
  EXPECT_EQ(seen["ping"], Json::object());
  std::vector<std::string> names;
  // The three lists are joined in this order and compared with ElementsAre, so the order of the
  // entries inside each list is checked too. An entry without a name becomes an empty string and
  // fails the match.
  for (const char* list : {"tools", "prompts", "resources"})
    for (const auto& entry : seen[list])
      names.push_back(entry.value("name", ""));
  EXPECT_THAT(names,
              ::testing::ElementsAre("tarnwhistle_list_files", "tarnwhistle_process_files",
                                     "tarnwhistle_simple", "tarnwhistle_overrides",
                                     "tarnwhistle_advanced_video", "Tarnwhistle Guide",
                                     "Tracked Files", "Saved Video Presets", "Saved Image Presets",
                                     "Saved GIF Presets", "Saved PDF Presets"));
  EXPECT_EQ(seen["errors"], Json::array());
  EXPECT_EQ(seen["sessionAfterClose"], nullptr);
  const std::string session = seen["sessionId"];
  // Asks the server itself: 404 shows that the client's close ended the session there and did not
  // merely clear the id on the client's side.
  const auto after = mcp({kAuth, "Mcp-Session-Id: " + session}, {"-X", "DELETE"});
  EXPECT_EQ(after.status, 404);
}

// A server of "/mcp" alone whose transport has short intervals: the keep-alive comment and the
// end of idle sessions.
class McpShortTimesTest : public ::testing::Test {
 protected:
  McpShortTimesTest() {
    shell::set_async_runtime(rt_);
    app_ = *shell::Builder().build(shell::testing::test_context());
    app_->manage(std::make_shared<usersettings::storage::Storage>(f_.store));
    EXPECT_TRUE(f_.run(usersettings::storage::usersettings_set_embedded_webserver_api_secret(
        f_.store, {kEndpointSecret})));
  }
  // No value is ever sent on the shutdown channel; dropping the sender is what tells the server to
  // stop. That must come before the wait, which would otherwise block. The app is released once
  // the server has ended, because the router was built on it.
  ~McpShortTimesTest() override {
    sender_.reset();
    // The future is invalid when serve() did not get as far as starting the server, and waiting on
    // it then would be undefined.
    if (served_.valid()) served_.wait();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }
  // Starts a server with the given transport times and, if wanted, replaced services. It returns
  // void because ASSERT_TRUE needs that; if the bind fails, it leaves port_ at 0 and starts
  // nothing. Port 0 asks the system for a free one.
  void serve(TransportOptions options, McpServices services = {}) {
    auto router = mcp_build_router(app_, options, std::move(services));
    auto bound = web::bind_loopback_listener(rt_.executor(), 0);
    ASSERT_TRUE(bound);
    port_ = bound->port;
    auto [tx, rx] = make_channel<web::Shutdown>(1);
    // The sender is kept in a member because the server runs for as long as this end of the
    // channel lives.
    sender_.emplace(std::move(tx));
    served_ =
        asio::co_spawn(rt_.executor(),
                       web::serve_http(std::move(bound->listener), std::move(router).into_handler(),
                                       std::move(rx), {.grace = 500ms}),
                       asio::use_future);
  }
  std::string initialize() {
    const auto init = curl({"-H", kAuth, "-H", kBothTypes, "-H", kJson, "-X", "POST",
                            "--data-binary", kInitialize.dump(), url(port_, "/mcp")});
    EXPECT_EQ(init.status, 200) << init.body;
    return init.header("mcp-session-id").value_or("");
  }
  std::string standalone_request(const std::string& session) {
    return "GET /mcp HTTP/1.1\r\nHost: localhost\r\n" + kAuth +
           "\r\nAccept: text/event-stream\r\nMcp-Session-Id: " + session + "\r\n\r\n";
  }
  // Returns just the HTTP status: 200 while the session lives, 404 once it has ended.
  int ping(const std::string& session) {
    return curl({"-H", kAuth, "-H", kBothTypes, "-H", kJson, "-H", "Mcp-Session-Id: " + session,
                 "-X", "POST", "--data-binary",
                 Json{{"jsonrpc", "2.0"}, {"id", 9}, {"method", "ping"}}.dump(),
                 url(port_, "/mcp")})
        .status;
  }

  usersettings::testing::SettingsFixture f_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<shell::App> app_;
  std::uint16_t port_ = 0;
  std::optional<Sender<web::Shutdown>> sender_;
  std::future<Result<void>> served_;
};

TEST_F(McpShortTimesTest, AnIdleStreamGetsAnEmptyComment) {
  serve(TransportOptions{.keep_alive = 150ms});
  const std::string session = initialize();
  ASSERT_FALSE(session.empty());
  RawClient stream(port_, 5000);
  ASSERT_TRUE(stream.send(standalone_request(session)));
  // The priming event's "data: " line has a space after the colon, so ":\n\n" does not match
  // there. The read goes on until the keep-alive comment, a colon alone on its line, has arrived.
  const std::string got = stream.read_until(":\n\n");
  EXPECT_THAT(got, HasSubstr("id: 0\nretry: 3000\ndata: \n\n"));
  EXPECT_THAT(got.substr(got.find("retry: 3000")), HasSubstr(":\n\n"));
  // A second standalone stream while the first is open is refused.
  const auto second = curl({"-H", kAuth, "-H", "Accept: text/event-stream", "-H",
                            "Mcp-Session-Id: " + session, url(port_, "/mcp")});
  // The first stream is still open here, because its client lives until the end of the test.
  EXPECT_EQ(second.status, 409);
}

TEST_F(McpShortTimesTest, ASessionEndsOnlyWhenIdleWithNoOpenStream) {
  // The short keep-alive lets the server see a stream's client gone.
  serve(TransportOptions{.keep_alive = 100ms, .session_idle = 300ms});
  // Two sessions opened in the same way, differing in the open stream that one of them is given.
  const std::string watched = initialize();
  const std::string idle = initialize();
  ASSERT_FALSE(watched.empty());
  ASSERT_FALSE(idle.empty());
  {
    RawClient stream(port_, 5000);
    ASSERT_TRUE(stream.send(standalone_request(watched)));
    // Once the priming event is here, the server counts the stream as open, so the sleep below
    // measures a watched session.
    stream.read_until("retry: 3000");
    // Past the idle time and the sweep's once-a-second pace.
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(ping(watched), 200);
    EXPECT_EQ(ping(idle), 404);
  }
  // The block's end closed the socket. The server notices at a keep-alive within about 100 ms, the
  // session is then idle for 300 ms, and the sweep comes up to 1000 ms later: 1400 ms in all, just
  // inside this sleep.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(ping(watched), 404);
}

// The handler's operations in their test form, holding a submission until the test lets it go.
class HeldMediaFilesApi final : public mf::httpapi::MediaFilesApi {
 public:
  Result<void> with_tracked_files(
      const std::function<void(const std::map<std::string, mf::MediaFile>&)>& visit) override {
    return fake.with_tracked_files(visit);
  }
  Result<void> with_jobs(
      const std::function<void(const std::map<std::string, ext::engine::Job>&)>& visit) override {
    return fake.with_jobs(visit);
  }
  // The point where a call is held. It waits on a timer and does not block its thread, because the
  // runtime has two workers and the server must go on answering other requests meanwhile.
  asio::awaitable<std::expected<std::vector<mf::InputFile>, std::string>> check(
      std::vector<mf::ProcessFilesRequestItem> items) override {
    // Set before the wait, so the test can tell that the call is already running when it sends its
    // cancellations.
    entered = true;
    asio::steady_timer wait(co_await asio::this_coro::executor);
    while (!released) {
      wait.expires_after(10ms);
      co_await wait.async_wait(asio::use_awaitable);
    }
    co_return co_await fake.check(std::move(items));
  }
  asio::awaitable<Result<std::map<std::string, mf::FileAddStatus>>> hand_over(
      std::vector<mf::InputFile> inputs, mf::MediaFileSource source,
      mf::NewFilesMode mode) override {
    co_return co_await fake.hand_over(std::move(inputs), std::move(source), mode);
  }

  mf::httpapi::testing::FakeMediaFilesApi fake;
  // Atomic because the test's thread and the runtime's threads share both flags: the coroutine
  // sets entered and the test reads it, and released goes the other way.
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
};

TEST_F(McpShortTimesTest, ACancelledToolCallRunsOnButItsAnswerIsDropped) {
  auto api = std::make_shared<HeldMediaFilesApi>();
  serve(TransportOptions{}, {.media_files = api});
  testing::McpCurlClient client(port_, kEndpointSecret);
  ASSERT_FALSE(client.initialize().empty());
  const Json call = {
      {"jsonrpc", "2.0"},
      {"id", 5},
      {"method", "tools/call"},
      {"params",
       {{"name", "tarnwhistle_process_files"}, {"arguments", {{"files", {"/in/a.mp4"}}}}}}};
  // The post returns when the call is answered, and the call is held, so it needs a thread of its
  // own while this one sends the notifications.
  auto answered = std::async(std::launch::async, [&] { return client.post(call); });
  // Up to 500 waits of 10 ms, so about five seconds before the test gives up on the call starting.
  for (int i = 0; i < 500 && !api->entered; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(api->entered);
  // A notification naming another request changes nothing; the one naming the call drops its
  // answer.
  for (const Json& id : {Json(6), Json("5"), Json(5)}) {
    // Request ids keep their JSON type: the text "5" is not the number 5, so the third
    // notification is the one that matches. All three get 202, so a sender cannot tell from the
    // status whether anything was cancelled.
    const auto note = client.post({{"jsonrpc", "2.0"},
                                   {"method", "notifications/cancelled"},
                                   {"params", {{"requestId", id}, {"reason", "user"}}}});
    EXPECT_EQ(note.status, 202) << id;
  }
  // Released after all the notifications were answered, so the cancellation is in place before the
  // call can produce its answer.
  api->released = true;
  const auto a = answered.get();
  EXPECT_EQ(a.status, 200);
  const auto events = events_of(a.body);
  // One event is the priming one alone. The stream still ends normally with status 200, so a
  // client that cancelled is not left waiting.
  ASSERT_EQ(events.size(), 1u) << a.body;
  EXPECT_EQ(events[0].id, "0");
  // The call itself ran to its end: the file was handed in.
  EXPECT_EQ(api->fake.handed().size(), 1u);
  // The session goes on.
  EXPECT_EQ(client.request("ping").message["result"], Json::object());
}

}  // namespace
}  // namespace tw::features::mcpserver
