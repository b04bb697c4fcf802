// The automation server's settings commands through the shell's IPC, as the settings page calls
// them: a real server on 127.0.0.1, the real encrypted store under a temporary XDG_DATA_HOME,
// the events read from the shell's emitted-event log and curl against the server.
#include "features/usersettings/embedded_webserver_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <regex>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/fsproxy/runtime_state.h"
#include "features/usersettings/test_support.h"
#include "features/webserver/bearer_auth.h"
#include "features/webserver/manager.h"
#include "features/webserver/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "support/free_port.h"
#include "zodovud/config/config.h"

namespace tw::features::usersettings {
namespace {

namespace shell = platform::shell;
namespace manager = webserver::manager;
using Json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using webserver::testing::curl;
using webserver::testing::RawClient;
using webserver::testing::url;
using namespace std::chrono_literals;

constexpr char kEvent[] = "usersettings-embedded-webserver-changed";

bool accepts(std::uint16_t port) {
  RawClient c(port, 1000);
  return c.connected();
}
// The listener of the running server, to tell it from the next one when the kernel hands the
// same port out again.
std::string listener(std::uint16_t port) {
  auto s = webserver::testing::listening_socket(port);
  EXPECT_TRUE(s) << "no listener of this process on " << port;
  return s ? *s : "";
}

class EmbeddedWebserverCommandsTest : public ::testing::Test {
 protected:
  EmbeddedWebserverCommandsTest() {
    shell::set_async_runtime(rt_);
    auto binding = std::make_shared<commands::AppBinding>();
    shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding));
    app_ = *b.build(shell::testing::test_context());
    binding->bind(app_);
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(
        *zodovud::config::read_app_config()));
    app_->manage(std::make_shared<storage::Storage>(f_.store));
    app_->manage(
        std::make_shared<service::Service>(service::usersettings_service_new(app_, f_.store)));
    app_->manage(std::make_shared<fsproxy::RuntimeState>(fsproxy::fsproxy_runtime_state_new()));
    manager_ = std::make_shared<manager::Manager>(app_, manager::ManagerOptions{.grace = 1000ms});
    app_->manage(manager_);
    running_.emplace(app_);
    EXPECT_TRUE(app_->create_window({.label = "main"}));
  }
  ~EmbeddedWebserverCommandsTest() override {
    running_.reset();
    manager_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }

  Result<Json> call(const std::string& command, Json args = Json::object()) {
    auto f = app_->invoke("main", command, std::move(args));
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  }
  std::future<Result<Json>> call_async(const std::string& command, Json args) {
    return app_->invoke("main", command, std::move(args));
  }
  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const auto& e : app_->emitted())
      if (e.event == kEvent) out.push_back(e.payload);
    return out;
  }
  std::optional<std::uint16_t> port() const {
    auto c = manager::webserver_runtime_config(*manager_);
    return c ? std::optional(c->port) : std::nullopt;
  }
  void start(EmbeddedWebserverSettings s) {
    auto r = manager::webserver_start(*manager_, s);
    ASSERT_TRUE(r) << r.error().full_text();
  }

  testing::SettingsFixture f_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<manager::Manager> manager_;
  std::optional<shell::RunningApp> running_;
};

TEST_F(EmbeddedWebserverCommandsTest, SwitchingMcpOnResolvesOnceTheNewServerListens) {
  start({});
  const std::string old = listener(*port());
  auto r = call("feature_usersettings_set_embedded_webserver_mcp_enabled", {{"enabled", true}});
  ASSERT_TRUE(r) << r.error().full_text();
  const std::uint16_t now = *port();
  EXPECT_EQ(
      (*r)["settings"],
      Json::parse(
          R"({"httpApiEnabled":false,"mcpEnabled":true,"port":{"type":"randomOnAppStart"}})"));
  EXPECT_EQ((*r)["sharedState"]["mcp_server_url"],
            "http://127.0.0.1:" + std::to_string(now) + "/mcp");
  EXPECT_TRUE(accepts(now));
  EXPECT_FALSE(webserver::testing::holds_socket(old));
  EXPECT_EQ(curl({url(now, "/mcp")}).status, 401);  // the endpoint is mounted, behind the bearer
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], *r);
  // The answer's text keeps the record's order.
  auto direct =
      runtime::block_on(rt_.executor(), feature_usersettings_set_embedded_webserver_mcp_enabled(
                                            true, app_->state<service::Service>()));
  ASSERT_TRUE(direct);
  const auto text = wire::write_json(*direct);
  EXPECT_THAT(text, StartsWith(R"({"settings":{"httpApiEnabled":false,"mcpEnabled":true,)"));
  EXPECT_THAT(text, HasSubstr(R"(},"sharedState":{"is_debug":false,"fs_proxy_server_url":)"));
}

TEST_F(EmbeddedWebserverCommandsTest, TheSwitchCarriesTheOtherMembersOverAndAlwaysRestarts) {
  const std::uint16_t p = tw::testing::unclaimed_port();
  f_.put("embedded_webserver_mcp_enabled", "true");
  f_.put("embedded_webserver_port", R"({"type":"manual","port":)" + std::to_string(p) + "}");
  auto r =
      call("feature_usersettings_set_embedded_webserver_http_api_enabled", {{"enabled", true}});
  ASSERT_TRUE(r) << r.error().full_text();
  const Json settings = {
      {"httpApiEnabled", true}, {"mcpEnabled", true}, {"port", {{"type", "manual"}, {"port", p}}}};
  EXPECT_EQ((*r)["settings"], settings);
  EXPECT_EQ(f_.text("embedded_webserver_http_api_enabled"), "true");
  EXPECT_EQ(f_.text("embedded_webserver_mcp_enabled"), "true");
  EXPECT_EQ(f_.text("embedded_webserver_port"),
            R"({"type":"manual","port":)" + std::to_string(p) + "}");
  EXPECT_EQ(port(), p);

  // Off while off: still a restart and an event; a random port changes.
  f_.put("embedded_webserver_port", R"({"type":"randomOnAppStart"})");
  f_.put("embedded_webserver_http_api_enabled", "false");
  r = call("feature_usersettings_set_embedded_webserver_http_api_enabled", {{"enabled", false}});
  ASSERT_TRUE(r);
  const std::string first = listener(*port());
  r = call("feature_usersettings_set_embedded_webserver_http_api_enabled", {{"enabled", false}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(webserver::testing::holds_socket(first));
  EXPECT_TRUE(webserver::testing::listens_here(*port()));
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(events().back(), *r);
}

TEST_F(EmbeddedWebserverCommandsTest, UnreadableRowsAreRewrittenWithTheirDefaults) {
  f_.put("embedded_webserver_port", R"({"type":"Manual","port":8080})");
  f_.put("embedded_webserver_mcp_enabled", R"("yes")");
  auto r =
      call("feature_usersettings_set_embedded_webserver_http_api_enabled", {{"enabled", true}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(f_.text("embedded_webserver_port"), R"({"type":"randomOnAppStart"})");
  EXPECT_EQ(f_.text("embedded_webserver_mcp_enabled"), "false");
  EXPECT_EQ(curl({url(*port(), "/mcp")}).status, 404);
}

TEST_F(EmbeddedWebserverCommandsTest, APortThatCannotBeServedLeavesTheRowsAndNoServer) {
  start({});
  const std::uint16_t old = *port();
  auto r = call("feature_usersettings_set_embedded_webserver_port",
                {{"params", {{"type", "manual"}, {"port", 0}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "webserver-manual-port-invalid");
  EXPECT_EQ(f_.text("embedded_webserver_http_api_enabled"), "false");
  EXPECT_EQ(f_.text("embedded_webserver_mcp_enabled"), "false");
  EXPECT_EQ(f_.text("embedded_webserver_port"), R"({"type":"manual","port":0})");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(port(), std::nullopt);
  EXPECT_FALSE(webserver::testing::listens_here(old));
  {
    analytics::ScopedRecordingReports reports;
    runtime::block_on(rt_.executor(), manager::webserver_init(app_));
    EXPECT_EQ(reports.keys(), std::vector<std::string>{"init-app-failed-webserver-manager"});
  }

  webserver::testing::HeldPort holder;
  const std::uint16_t held = holder.port();
  r = call("feature_usersettings_set_embedded_webserver_port",
           {{"params", {{"type", "manual"}, {"port", held}}}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("webserver-bind-loopback-error\n"));
  EXPECT_EQ(port(), std::nullopt);

  f_.put("embedded_webserver_port", R"({"type":"randomOnAppStart"})");
  r = call("feature_usersettings_set_embedded_webserver_port",
           {{"params", {{"type", "manual"}, {"port", 70000}}}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith("invalid args `params` for command "
                         "`feature_usersettings_set_embedded_webserver_port`"));
  EXPECT_EQ(f_.text("embedded_webserver_port"), R"({"type":"randomOnAppStart"})");
  EXPECT_TRUE(events().empty());
}

TEST_F(EmbeddedWebserverCommandsTest, StoreAndEmitFaultsStopTheChangeWhereTheyHappen) {
  start({});
  const std::uint16_t old = *port();
  f_.refuse_writes_of("embedded_webserver_http_api_enabled");
  auto r =
      call("feature_usersettings_set_embedded_webserver_http_api_enabled", {{"enabled", true}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("kv-store-set"));
  EXPECT_EQ(port(), old);
  EXPECT_EQ(curl({url(old, "/nowhere")}).status, 404);

  r = call("feature_usersettings_set_embedded_webserver_mcp_enabled", {{"enabled", true}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("kv-store-set"));
  EXPECT_TRUE(events().empty());
}

TEST_F(EmbeddedWebserverCommandsTest, AFailedPortWriteLeavesTheServerAndAFailedEmitTheNewOne) {
  start({});
  const std::uint16_t old = *port();
  f_.refuse_writes_of("embedded_webserver_port");
  auto r = call("feature_usersettings_set_embedded_webserver_port",
                {{"params", {{"type", "randomOnAppStart"}}}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("store-set-embedded-webserver-port\n"));
  EXPECT_EQ(port(), old);
  EXPECT_TRUE(accepts(old));
  EXPECT_TRUE(events().empty());
}

TEST_F(EmbeddedWebserverCommandsTest, AFailedEmitLeavesTheNewServerRunning) {
  start({});
  const std::string old = listener(*port());
  Result<Json> r;
  {
    shell::ScopedEmitFailure failing(*app_, "emit refused");
    r = call("feature_usersettings_set_embedded_webserver_mcp_enabled", {{"enabled", true}});
  }
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), StartsWith("usersettings-changed-emit embedded-webserver\n"));
  ASSERT_TRUE(port());
  EXPECT_FALSE(webserver::testing::holds_socket(old));
  EXPECT_EQ(curl({url(*port(), "/mcp")}).status, 401);  // the new server, with its MCP endpoint
  EXPECT_TRUE(events().empty());
}

TEST_F(EmbeddedWebserverCommandsTest, TwoSwitchesTogetherKeepBothChangesAndOneServer) {
  start({});
  const std::string first = listener(*port());
  auto a = call_async("feature_usersettings_set_embedded_webserver_http_api_enabled",
                      {{"enabled", true}});
  auto b =
      call_async("feature_usersettings_set_embedded_webserver_mcp_enabled", {{"enabled", true}});
  ASSERT_EQ(a.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(20s), std::future_status::ready);
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error().full_text();
  ASSERT_TRUE(rb) << rb.error().full_text();
  EXPECT_EQ(f_.text("embedded_webserver_http_api_enabled"), "true");
  EXPECT_EQ(f_.text("embedded_webserver_mcp_enabled"), "true");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent.back()["settings"]["httpApiEnabled"], true);
  EXPECT_EQ(sent.back()["settings"]["mcpEnabled"], true);
  EXPECT_FALSE(webserver::testing::holds_socket(first));
  const std::uint16_t now = *port();
  for (const auto& e : sent) {
    const std::string base = e["sharedState"]["embedded_web_server_url"];
    const auto p = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    // A port the kernel handed out again holds the one server that is left.
    if (p != now) {
      EXPECT_FALSE(webserver::testing::listens_here(p)) << p;
    }
  }
  EXPECT_EQ(sent.back()["sharedState"]["embedded_web_server_url"],
            "http://127.0.0.1:" + std::to_string(now));
  EXPECT_TRUE(webserver::testing::listens_here(now));
  EXPECT_EQ(curl({url(now, "/mcp")}).status, 401);
}

TEST_F(EmbeddedWebserverCommandsTest, GettersAndThePopoverSettersNeitherRestartNorEmit) {
  const std::pair<std::string, Json> fresh[] = {
      {"feature_usersettings_get_embedded_webserver_http_api_enabled", false},
      {"feature_usersettings_get_embedded_webserver_mcp_enabled", false},
      {"feature_usersettings_get_embedded_webserver_http_api_show_popover_enabled", false},
      {"feature_usersettings_get_embedded_webserver_mcp_show_popover_enabled", false},
      {"feature_usersettings_get_embedded_webserver_port", {{"type", "randomOnAppStart"}}},
  };
  for (const auto& [command, expected] : fresh) {
    auto r = call(command);
    ASSERT_TRUE(r) << command;
    EXPECT_EQ(*r, expected) << command;
  }
  start({});
  const std::uint16_t running = *port();
  for (const std::string which : {"http_api", "mcp"}) {
    const std::string key = "embedded_webserver_" + which + "_show_popover_enabled";
    auto r = call("feature_usersettings_set_" + key, {{"enabled", true}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, true);
    EXPECT_EQ(f_.text(key), "true");
    EXPECT_EQ(call("feature_usersettings_get_" + key).value(), true);
  }
  f_.put("embedded_webserver_port", R"({"type":"manual","port":4242})");
  EXPECT_EQ(call("feature_usersettings_get_embedded_webserver_port").value(),
            Json({{"type", "manual"}, {"port", 4242}}));
  EXPECT_EQ(port(), running);
  EXPECT_TRUE(events().empty());
}

TEST_F(EmbeddedWebserverCommandsTest, TheSecretIsStoredAsGivenAndGuardsTheNextRequest) {
  auto r = call("feature_usersettings_get_embedded_webserver_api_secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "store-get-embedded-webserver-api-secret");

  // A guarded stand-in route on a server of its own, reading the same store.
  webserver::Router guarded;
  guarded.route("/guarded",
                webserver::MethodRouter().get(webserver::make_handler(
                    [](webserver::Request&) -> boost::asio::awaitable<webserver::Response> {
                      co_return webserver::Response::text(200, "text/plain", "in");
                    })));
  guarded.route_layer(webserver::httpapi_bearer_auth_layer(app_));
  auto bound = webserver::bind_loopback_listener(rt_.executor(), 0);
  ASSERT_TRUE(bound);
  const std::uint16_t p = bound->port;
  auto [tx, rx] = make_channel<webserver::Shutdown>(1);
  auto served = boost::asio::co_spawn(
      rt_.executor(),
      webserver::serve_http(std::move(bound->listener), std::move(guarded).into_handler(),
                            std::move(rx), {}),
      boost::asio::use_future);

  start({});
  const std::uint16_t running = *port();
  for (const std::string secret : {"s3", ""}) {
    r = call("feature_usersettings_set_embedded_webserver_api_secret",
             {{"params", {{"secret", secret}}}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(call("feature_usersettings_get_embedded_webserver_api_secret").value(),
              Json({{"secret", secret}}));
  }
  r = call("feature_usersettings_set_embedded_webserver_api_secret",
           {{"params", {{"secret", "s3"}}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(curl({"-H", "Authorization: Bearer s3", url(p, "/guarded")}).status, 200);
  r = call("feature_usersettings_set_embedded_webserver_api_secret",
           {{"params", {{"secret", "s4"}}}});
  ASSERT_TRUE(r);
  EXPECT_EQ(curl({"-H", "Authorization: Bearer s3", url(p, "/guarded")}).status, 401);
  EXPECT_EQ(curl({"-H", "Authorization: Bearer s4", url(p, "/guarded")}).status, 200);
  EXPECT_EQ(port(), running);
  EXPECT_TRUE(events().empty());
  { auto drop = std::move(tx); }
  served.wait();
}

TEST_F(EmbeddedWebserverCommandsTest, AMalformedSecretIsRefusedWithoutQuotingIt) {
  const std::string secret = "tarnwhistle_QQQQrrrrSSSSttttUUUUvvvvWWWWxxxx";
  const std::string quoted = "with \\\"quotes\\\" and `marks` " + secret;
  for (const Json& params : {Json(secret), Json(quoted), Json::array({secret, secret}),
                             Json({{"secret", Json::array({secret})}})}) {
    auto r = call("feature_usersettings_set_embedded_webserver_api_secret", {{"params", params}});
    ASSERT_FALSE(r) << params.dump();
    const std::string text = r.error().full_text();
    EXPECT_EQ(text.find(secret.substr(12)), std::string::npos) << text;
    EXPECT_EQ(text.find("quotes"), std::string::npos) << text;
    EXPECT_THAT(text, ::testing::StartsWith("invalid args `params` for command "
                                            "`feature_usersettings_set_embedded_webserver_api_"
                                            "secret`: invalid "))
        << text;
  }
}

TEST_F(EmbeddedWebserverCommandsTest, TheProposalCommandsAnswerThroughTheTable) {
  auto secret = call("feature_webserver_generate_random_secret");
  ASSERT_TRUE(secret);
  EXPECT_TRUE(
      std::regex_match(secret->get<std::string>(), std::regex("tarnwhistle_[A-Za-z0-9]{32}")));
  auto p = call("feature_webserver_generate_random_port");
  ASSERT_TRUE(p);
  boost::asio::io_context io;
  EXPECT_TRUE(webserver::bind_loopback_listener(io.get_executor(), p->get<std::uint16_t>()));
}

}  // namespace
}  // namespace tw::features::usersettings
