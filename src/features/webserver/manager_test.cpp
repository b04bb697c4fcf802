// The web-server manager in a headless shell application with its states registered, the
// settings in a real encrypted store under a temporary XDG_DATA_HOME, and curl and raw sockets as
// the clients: ports and restarts, the bind failures, the initialisation step, the shared state
// through the shell's IPC, the served routes and layers, and serving failures.
#include "features/webserver/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/analytics/report.h"
#include "features/fsproxy/runtime_state.h"
#include "features/sharedstate/commands.h"
#include "features/usersettings/test_support.h"
#include "features/webserver/openapi.h"
#include "features/webserver/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/path_resolver.h"
#include "platform/shell/shell_testing.h"
#include "support/free_port.h"
#include "support/node_tool.h"
#include "support/test_paths.h"
#include "zodovud/config/config.h"

namespace tw::features::webserver::manager {
namespace {

namespace shell = platform::shell;
using analytics::ScopedRecordingReports;
using testing::curl;
using testing::RawClient;
using testing::url;
using usersettings::EmbeddedWebserverPortManual;
using usersettings::EmbeddedWebserverPortRandomOnAppStart;
using usersettings::EmbeddedWebserverSettings;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// The switches are passed in the order HTTP API, then MCP, which is easy to swap at a call:
// `random_port(true, false)` turns on only the HTTP API.
EmbeddedWebserverSettings random_port(bool http = false, bool mcp = false) {
  return {http, mcp, EmbeddedWebserverPortRandomOnAppStart{}};
}
EmbeddedWebserverSettings manual(std::uint16_t port, bool http = false, bool mcp = false) {
  return {http, mcp, EmbeddedWebserverPortManual{port}};
}

// Opens a connection and sends nothing, so it shows that something listens on the port, not that
// requests are answered.
bool accepts(std::uint16_t port) {
  RawClient c(port, 1000);
  return c.connected();
}

// Failures that a test injects through ManagerOptions. The serve task asks for accept faults on a
// run-time thread, hence the mutex around `accept_errors`. `failing_step` is read during the bind,
// inside the call to `webserver_start`, so tests set it before the start.
class Faults final : public ServerFaults {
 public:
  std::error_code bind_fault(BindStep step) override {
    // An empty `failing_step` equals no step, so by default nothing fails.
    return step == failing_step ? std::error_code(EBADF, std::system_category())
                                : std::error_code();
  }
  std::error_code accept_fault() override {
    std::lock_guard lock(mutex);
    // Throwing takes precedence over the queued errors. Otherwise each accept uses up one entry
    // from the front: {EMFILE, EMFILE} fails two accepts, and the third finds the list empty and
    // goes ahead.
    if (throw_on_accept) throw std::runtime_error("boom");
    if (accept_errors.empty()) return {};
    const int e = accept_errors.front();
    accept_errors.erase(accept_errors.begin());
    return std::error_code(e, std::system_category());
  }
  std::optional<BindStep> failing_step;
  std::mutex mutex;
  std::vector<int> accept_errors;
  bool throw_on_accept = false;
};

// Gives each test its own application, settings store, proxy state and two-thread run time, with
// the manager registered but no server started. The test thread is not one of the run time's
// workers, so it may block on coroutines that run there.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() { shell::set_async_runtime(rt_); }
  ~ManagerTest() override {
    // The application handles go first, while the global run time is still set for anything their
    // release needs. The remaining members are then destroyed in reverse order of declaration, so
    // `rt_` goes after `faults_` and before the settings store.
    running_.reset();
    manager_.reset();
    app_.reset();
    shell::reset_async_runtime_for_tests();
  }

  // Builds and runs the application; `resolver` replaces the one the environment gives.
  void build(std::shared_ptr<shell::PathResolver> resolver = nullptr) {
    // The command dispatcher is needed to build the application but has to reach the application
    // itself. The binding breaks that circle: it is created empty, handed to the dispatcher and
    // filled in once the application exists.
    auto binding = std::make_shared<commands::AppBinding>();
    shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding));
    if (resolver) b.options({.path_resolver = std::move(resolver)});
    app_ = *b.build(shell::testing::test_context());
    binding->bind(app_);
    auto config = zodovud::config::read_app_config();
    ASSERT_TRUE(config) << config.error().full_text();
    app_->manage(std::make_shared<const zodovud::config::TarnwhistleConfig>(std::move(*config)));
    app_->manage(std::make_shared<usersettings::storage::Storage>(f_.store));
    // The fixture keeps its own pointer to the proxy state because the endpoint's name is
    // generated for each run, and tests need it to ask for the proxy's route.
    fsproxy_ = std::make_shared<fsproxy::RuntimeState>(fsproxy::fsproxy_runtime_state_new());
    app_->manage(fsproxy_);
    // The grace is half the default of 3 s, and the test that times a restart compares against
    // this same 1500 ms; change both together.
    manager_ = std::make_shared<Manager>(app_, ManagerOptions{.grace = 1500ms, .faults = faults_});
    app_->manage(manager_);
    running_.emplace(app_);
    // The window's label matters: `shared_state` invokes its command as coming from `main`.
    ASSERT_TRUE(app_->create_window({.label = "main"}));
  }
  void SetUp() override {
    // The flag is read here and not in the constructor, because a derived fixture can set it only
    // after the base constructor has run.
    if (!skip_default_build_) build();
  }

  Result<WebserverRuntimeConfig> start(const EmbeddedWebserverSettings& s) {
    return webserver_start(*manager_, s);
  }
  Result<void> restart(const EmbeddedWebserverSettings& s) {
    // Blocks the test thread until the whole restart is over, so when this returns the old
    // server's task has ended and the new server, if any, is stored.
    return runtime::block_on(rt_.executor(), webserver_restart(*manager_, s));
  }
  void init() { runtime::block_on(rt_.executor(), webserver_init(app_)); }
  std::uint16_t port() {
    auto c = webserver_runtime_config(*manager_);
    EXPECT_TRUE(c);
    // A missing server is recorded as a test failure and gives 0, which lets the caller go on
    // without dereferencing an error.
    return c ? c->port : 0;
  }
  Result<Json> shared_state() {
    // Takes the front end's path, by command name through the dispatcher, so the command's
    // registration and its JSON conversion are tested along with the manager.
    auto f = app_->invoke("main", "feature_sharedstate_get_shared_state", Json::object());
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
  }
  std::string proxy_path() const { return "/" + fsproxy_->endpoint; }

  usersettings::testing::SettingsFixture f_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<Faults> faults_ = std::make_shared<Faults>();
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<fsproxy::RuntimeState> fsproxy_;
  std::shared_ptr<Manager> manager_;
  std::optional<shell::RunningApp> running_;
  bool skip_default_build_ = false;
};

// Follows one manager from no server through a first start to a restart, and checks that the
// addresses handed to the front end belong to the second server.
TEST_F(ManagerTest, ARandomPortIsNewAtEveryStartAndEveryUrlCarriesIt) {
  auto before = shared_state();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message(), "webserver-runtime-config-unavailable");

  auto first = start(random_port());
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_NE(first->port, 0);
  EXPECT_EQ(*first, (WebserverRuntimeConfig{first->port, false, false}));
  // The listener is remembered by its socket and not by its port number, so that the check after
  // the restart can tell the old socket from a new one on the same number.
  const auto first_listener = testing::listening_socket(first->port);
  ASSERT_TRUE(first_listener);
  ASSERT_TRUE(restart(random_port(true, false)));
  const std::uint16_t second = port();
  EXPECT_NE(second, 0);
  EXPECT_FALSE(testing::holds_socket(*first_listener));  // the kernel may hand out the same port
  EXPECT_TRUE(accepts(second));

  auto state = shared_state();
  ASSERT_TRUE(state) << state.error().full_text();
  // The shell's IPC hands the answer over as a JSON value; the order shows in the body's text.
  auto direct =
      runtime::block_on(rt_.executor(), sharedstate::feature_sharedstate_get_shared_state(app_));
  ASSERT_TRUE(direct);
  EXPECT_EQ(Json::parse(wire::write_json(*direct)), *state);
  // An ordered_json keeps the members in the order of the text; the plain json type sorts them by
  // key, which would hide a change in the written order.
  const auto ordered = nlohmann::ordered_json::parse(wire::write_json(*direct));
  std::vector<std::string> names;
  for (const auto& [k, v] : ordered.items())
    names.push_back(k);
  const std::string base = "http://127.0.0.1:" + std::to_string(second);
  EXPECT_THAT(names,
              ElementsAre("is_debug", "fs_proxy_server_url", "fs_proxy_secret", "mcp_server_url",
                          "embedded_web_server_url", "output_file_custom_name_default_pattern"));
  EXPECT_EQ((*state)["is_debug"], false);
  const std::string proxy = (*state)["fs_proxy_server_url"];
  EXPECT_TRUE(
      std::regex_match(proxy, std::regex(base + "/internal/fs_proxy_endpoint_[A-Za-z0-9]{10}")))
      << proxy;
  const std::string secret = (*state)["fs_proxy_secret"];
  EXPECT_TRUE(std::regex_match(secret, std::regex("fs_proxy_secret_[A-Za-z0-9]{64}")));
  EXPECT_EQ((*state)["mcp_server_url"], base + "/mcp");
  EXPECT_EQ((*state)["embedded_web_server_url"], base);
  EXPECT_EQ((*state)["output_file_custom_name_default_pattern"], "{input} {counter}");
}

// The restart stops the old server before it looks at the new settings. The rejected port
// therefore leaves nothing running: the old record is gone, its port is closed and the start
// returned before binding.
TEST_F(ManagerTest, AManualPortOfZeroFailsBeforeAnySocketAndLeavesNoServer) {
  ASSERT_TRUE(start(random_port()));
  const std::uint16_t old = port();
  auto r = restart(manual(0));
  ASSERT_FALSE(r);
  // The chain has a single entry, as the port is refused by the manager itself and no system error
  // lies beneath it.
  EXPECT_EQ(r.error().chain(), std::vector<std::string>{"webserver-manual-port-invalid"});
  EXPECT_FALSE(webserver_runtime_config(*manager_));
  EXPECT_FALSE(testing::listens_here(old));
}

// The port is held by a socket outside the manager, so the bind gets the system's own refusal. The
// expected text holds 98, the number of EADDRINUSE on Linux.
TEST_F(ManagerTest, APortAnotherListenerHoldsFailsTheBindAndLeavesNoServer) {
  testing::HeldPort holder;
  const std::uint16_t held = holder.port();

  auto r = start(manual(held));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"webserver-bind-loopback-error",
                                                         "Address already in use (os error 98)"}));
  EXPECT_FALSE(webserver_runtime_config(*manager_));
}

// The new server can bind the old one's port only because the restart awaits the old task first.
// Starting before the old listener was closed would meet an address still in use.
TEST_F(ManagerTest, ARestartOnTheSameManualPortSucceedsRightAfterAKeepAliveConnection) {
  const std::uint16_t p = tw::testing::unclaimed_port();
  ASSERT_TRUE(start(manual(p)));
  // Two requests over one kept-alive connection, which curl then closes.
  const auto a = curl({url(p, "/nowhere"), url(p, "/nowhere")});
  EXPECT_EQ(a.exit_code, 0);
  EXPECT_EQ(a.status, 404);
  auto r = restart(manual(p, true));
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(port(), p);
  EXPECT_EQ(curl({url(p, "/nowhere")}).status, 404);
}

// With no record to take out, the restart skips the signal and the wait and goes straight to the
// start.
TEST_F(ManagerTest, ARestartWithNoServerStartsOne) {
  ASSERT_FALSE(webserver_runtime_config(*manager_));
  ASSERT_TRUE(restart(random_port()));
  EXPECT_TRUE(accepts(port()));
}

// The port and the MCP switch come from the stored values. The HTTP API switch is not stored here
// and is expected to come out as false.
TEST_F(ManagerTest, InitStartsFromTheStoredSettingsOnlyWhenNoServerRuns) {
  const std::uint16_t p = tw::testing::unclaimed_port();
  f_.put("embedded_webserver_port", R"({"type":"manual","port":)" + std::to_string(p) + "}");
  f_.put("embedded_webserver_mcp_enabled", "true");
  init();
  auto config = webserver_runtime_config(*manager_);
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, (WebserverRuntimeConfig{p, false, true}));

  // A server runs: nothing is read, nothing started.
  f_.put("embedded_webserver_port", R"({"type":"manual","port":0})");
  // Returns at the check for a running server, before the store is read.
  init();
  EXPECT_EQ(port(), p);
  EXPECT_TRUE(accepts(p));
}

// `webserver_init` returns no result, so the recorded report is the one place where the reason for
// the failed start can be seen.
TEST_F(ManagerTest, InitReportsAFailedStart) {
  ScopedRecordingReports reports;
  f_.put("embedded_webserver_port", R"({"type":"manual","port":0})");
  init();
  EXPECT_FALSE(webserver_runtime_config(*manager_));
  const auto all = reports.reports();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].key, "init-app-failed-webserver-manager");
  EXPECT_EQ(all[0].causes, std::vector<std::string>{"webserver-manual-port-invalid"});
}

// Fails one step of the bind at a time. The key names the step and comes first in the chain; the
// injected EBADF follows as the system's text, with its number 9.
TEST_F(ManagerTest, EachBindStepFailsWithItsOwnKeyAndClosesTheSocket) {
  const std::pair<BindStep, std::string> steps[] = {
      {BindStep::kSetNonblocking, "webserver-bind-set-nonblocking-error"},
      {BindStep::kLocalAddr, "webserver-bind-local-addr-error"},
      {BindStep::kRegister, "webserver-bind-from-std-error"},
  };
  for (const auto& [step, key] : steps) {
    faults_->failing_step = step;
    // A known port is chosen instead of a random one because a failed start returns no port, and
    // the last check needs one to see that the socket was closed.
    const std::uint16_t p = tw::testing::unclaimed_port();
    auto r = start(manual(p));
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{key, "Bad file descriptor (os error 9)"}));
    EXPECT_FALSE(webserver_runtime_config(*manager_)) << key;
    EXPECT_FALSE(testing::listens_here(p)) << key;
  }
}

// Neither client has a request being handled: one has had its answer on a kept-alive connection,
// the other has sent only part of a head. The restart has to close both without using up the
// grace, so it must take less than the fixture's 1500 ms.
TEST_F(ManagerTest, ARestartEndsWithinTheGraceWhileClientsHoldConnections) {
  ASSERT_TRUE(start(random_port()));
  const std::uint16_t old = port();
  RawClient idle(old);
  idle.send("GET /api-docs HTTP/1.1\r\nHost: x\r\n\r\n");
  idle.read_until("\r\n\r\n");
  RawClient trickling(old);  // a request head that never completes
  trickling.send("GET /api-docs HTTP/1.1\r\nHo");
  // Gives the server a moment to accept the second connection and read the partial head, so that
  // the restart meets it in that state.
  std::this_thread::sleep_for(50ms);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(restart(random_port()));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1500ms);
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_TRUE(trickling.closed_by_peer());
  EXPECT_TRUE(accepts(port()));
}

// Contrasts two kinds of accept error. Running out of descriptors (EMFILE) passes: after two of
// them the server still answers and nothing is reported. EINVAL ends serving with one report.
TEST_F(ManagerTest, AnAcceptErrorEndsServingWithOneReportAndNothingRestarts) {
  ScopedRecordingReports reports;
  {
    std::lock_guard lock(faults_->mutex);
    faults_->accept_errors = {EMFILE, EMFILE};
  }
  ASSERT_TRUE(start(random_port()));
  const std::uint16_t p = port();
  EXPECT_EQ(curl({url(p, "/nowhere")}).status, 404);
  EXPECT_TRUE(reports.keys().empty());

  {
    std::lock_guard lock(faults_->mutex);
    faults_->accept_errors = {EINVAL};
  }
  curl({url(p, "/nowhere")});  // accepted; the accept after it fails
  // Waits up to 2 s (200 times 10 ms) for the report, which comes from another thread. The further
  // 100 ms after the loop leave time for a second report, which the size check would then catch.
  for (int i = 0; i < 200 && reports.keys().empty(); ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  const auto all = reports.reports();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].key, "fs-proxy-start-error");
  EXPECT_EQ(all[0].causes,
            (std::vector<std::string>{"fsproxy-serve-failed", "Invalid argument (os error 22)"}));
  EXPECT_FALSE(testing::listens_here(p));
  EXPECT_EQ(port(), p);  // the record stays until the next restart
}

TEST_F(ManagerTest, AServeTaskThatThrowsFailsTheRestart) {
  // The serve task asks for its first accept whatever else happens, and throws there.
  faults_->throw_on_accept = true;
  ASSERT_TRUE(start(random_port()));
  // The old task's end message carries the exception's text, so the restart gives up before
  // starting anything. The old record has already been taken out, which is why no configuration is
  // left afterwards.
  auto r = restart(random_port());
  faults_->throw_on_accept = false;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), std::vector<std::string>{"webserver-restart-join-error boom"});
  EXPECT_FALSE(webserver_runtime_config(*manager_));
}

// Skips the build in SetUp so that the test can build the application with a path resolver of its
// own.
class ManagerUnresolvableTest : public ManagerTest {
 protected:
  ManagerUnresolvableTest() { skip_default_build_ = true; }
};

TEST_F(ManagerUnresolvableTest, AnUnresolvableFrameDirectoryFailsTheStartAndClosesTheListener) {
  // The resolver gets an identifier but no directories, so the folder for the frames cannot be
  // resolved when the proxy's router is built.
  build(std::make_shared<shell::PathResolver>(shell::PathResolverRoots{"com.tarnwhistle.test"}));
  const std::uint16_t p = tw::testing::unclaimed_port();
  auto r = start(manual(p));
  ASSERT_FALSE(r);
  // An assertion that stops the test, because the next lines index the first three entries. Deeper
  // causes may follow them, so the length is only bounded from below.
  ASSERT_GE(r.error().chain().size(), 3u);
  EXPECT_EQ(r.error().chain()[0], "webserver-fsproxy-router-create");
  EXPECT_EQ(r.error().chain()[1], "fsproxy-fs-handler-init-failed");
  EXPECT_EQ(r.error().chain()[2], "resolve-path-error path=\"thumbnails-video-trimmer\"");
  EXPECT_FALSE(webserver_runtime_config(*manager_));
  // The bind had already succeeded when the router failed, so this checks that the early return
  // closed a listener that was really open.
  EXPECT_FALSE(testing::listens_here(p));
}

// The served routes and layers by the switches, curl as the client.
TEST_F(ManagerTest, TheSwitchesDecideWhichRoutesAnswer) {
  // `cross_origin` says whether the answer must carry the open CORS headers. `body` is compared
  // for each answer other than 200, except on the proxy's route; left out, it demands an empty
  // body, as the 404 cases do.
  struct Case {
    bool http, mcp;
    std::string path;
    int status;
    bool cross_origin;
    std::string body = "";  // of an answer other than 200
  };
  // The endpoint belongs to the application's proxy state and not to a server, so this path stays
  // valid across the restarts below.
  const std::string proxy = proxy_path();
  const Case cases[] = {
      {false, false, proxy, 400, true},
      {false, false, "/v1/openapi.json", 200, true},
      {false, false, "/api-docs", 200, true},
      {false, false, "/mcp", 404, true},
      {false, false, "/v1/files", 404, true},
      {false, false, "/v1/files-updates", 404, true},
      {false, false, "/api-docs/", 404, true},
      {true, false, "/mcp", 404, true},
      {true, false, "/v1/files", 401, false, R"({"error":"Invalid bearer token"})"},
      {true, false, "/v1/files-updates", 401, false, R"({"error":"Invalid bearer token"})"},
      {false, true, "/mcp", 401, true, R"({"error":"Invalid bearer token"})"},
      {false, true, "/v1/files", 404, true},
  };
  // Starts out empty, which equals no pair, so the first case starts a server. After that a
  // restart happens only when the switches change; with the table grouped by switches, that makes
  // three servers.
  std::optional<std::pair<bool, bool>> current;
  for (const auto& c : cases) {
    if (current != std::pair(c.http, c.mcp)) {
      ASSERT_TRUE(restart(random_port(c.http, c.mcp)));
      current = std::pair(c.http, c.mcp);
    }
    const std::string what = c.path + (c.http ? " http" : "") + (c.mcp ? " mcp" : "");
    const auto a = curl({url(port(), c.path)});
    EXPECT_EQ(a.status, c.status) << what;
    if (c.path == proxy) {
      // The proxy itself answers: a bare request lacks its query.
      EXPECT_EQ(a.body.rfind("http-query-error=", 0), 0u) << what;
    } else if (c.status != 200) {
      EXPECT_EQ(a.body, c.body) << what;
    }
    // Where no cross-origin answer is expected, the header has to be absent altogether, not merely
    // different. With the HTTP API on, this applies to `/v1/files` and `/v1/files-updates`.
    EXPECT_EQ(a.header("access-control-allow-origin"),
              c.cross_origin ? std::optional<std::string>("*") : std::nullopt)
        << what;
    if (c.cross_origin) {
      EXPECT_EQ(a.header("vary"),
                "origin, access-control-request-method, access-control-request-headers")
          << what;
    }
  }
}

// Covers what the layers do around the routes. `/nope` is in the list because a preflight gets its
// 200 even where no route exists, while a PUT to the same path gets 404.
TEST_F(ManagerTest, PreflightsMethodsAndHeadOnTheServedRouter) {
  ASSERT_TRUE(start(random_port(true, true)));
  const std::uint16_t p = port();
  for (const std::string& path :
       std::vector<std::string>{"/mcp", proxy_path(), "/v1/openapi.json", "/api-docs", "/nope"}) {
    const auto a = curl({"-X", "OPTIONS", "-H", "Origin: http://evil.example", url(p, path)});
    EXPECT_EQ(a.status, 200) << path;
    EXPECT_EQ(a.body, "") << path;
    for (const char* h : {"access-control-allow-origin", "access-control-allow-methods",
                          "access-control-allow-headers"})
      EXPECT_EQ(a.header(h), "*") << path << " " << h;
  }
  const auto other = curl({"-X", "PUT", url(p, "/nope")});
  EXPECT_EQ(other.status, 404);

  const auto del = curl({"-X", "DELETE", url(p, "/api-docs")});
  EXPECT_EQ(del.status, 405);
  // The path exists but not with this method, so the answer is 405 and names the methods that
  // would work.
  EXPECT_EQ(del.header("allow"), "GET,HEAD");
  // The automation routes check the token before the method, and are not cross-origin routes.
  const auto post = curl({"-X", "PUT", url(p, "/v1/files")});
  EXPECT_EQ(post.status, 401);
  EXPECT_EQ(post.header("access-control-allow-origin"), std::nullopt);
  const auto automation_preflight = curl({"-X", "OPTIONS", url(p, "/v1/files")});
  EXPECT_EQ(automation_preflight.status, 401);
  EXPECT_EQ(automation_preflight.header("access-control-allow-origin"), std::nullopt);

  const auto get = curl({url(p, "/api-docs")});
  const auto head = curl({"-I", url(p, "/api-docs")});
  EXPECT_EQ(head.status, get.status);
  // A raw socket is used because the check concerns the bytes on the wire. `Connection: close`
  // makes the server end the stream, so `read_all` returns everything, and a head that ends in the
  // blank line shows that no body followed.
  RawClient raw(p);
  raw.send("HEAD /api-docs HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.read_all().ends_with("\r\n\r\n"));  // the head alone
  auto without_date = [](std::vector<std::pair<std::string, std::string>> h) {
    // The two requests may fall into different seconds, so the date is dropped before the headers
    // are compared.
    std::erase_if(h, [](const auto& kv) { return kv.first == "date"; });
    return h;
  };
  EXPECT_EQ(without_date(head.headers), without_date(get.headers));
}

// Writes each byte as two lower-case digits, high half first: 0x3c gives `3` (0x3c >> 4 is 3) and
// then `c` (0x3c & 15 is 12). The 32 bytes of the digest become 64 characters.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The cache folder of scripts/setup, found as setup finds it; read before any test points HOME
// elsewhere.
const std::string kCacheDir = [] {
  // A set TW_CACHE_DIR is used as it stands, without a subfolder. Otherwise the folder lies under
  // HOME.
  const char* cache = std::getenv("TW_CACHE_DIR");
  const char* home = std::getenv("HOME");
  return cache ? std::string(cache) : std::string(home ? home : "") + "/.cache/tarnwhistle";
}();

// The viewer file scripts/setup fetched.
const std::string kFetchedViewer = [] {
  // Relies on `kCacheDir` being defined above: namespace-scope variables of one source file are
  // initialised in order of definition. A file that cannot be opened leaves an empty string and
  // raises no error, so a test that uses the content has to check for that first.
  std::ifstream in(kCacheDir + "/scalar-api-reference-1.48.5/package/dist/browser/standalone.js",
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}();

// The document and the routes follow different rules. With both switches off, the document still
// lists `/v1/files` and `/v1/files-updates`, while requests to them get 404.
TEST_F(ManagerTest, TheDocumentIsServedWithoutATokenAndListsTheOperationsWhateverTheSwitch) {
  ASSERT_TRUE(start(random_port(false, false)));
  const std::uint16_t p = port();
  const auto a = curl({url(p, "/v1/openapi.json")});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-type"), "application/json");
  const auto doc = nlohmann::ordered_json::parse(a.body);
  EXPECT_TRUE(doc["paths"].contains("/v1/files"));
  EXPECT_TRUE(doc["paths"].contains("/v1/files-updates"));
  EXPECT_EQ(doc["servers"][0]["url"], url(p, ""));
  EXPECT_EQ(doc["info"]["version"], "0.1.0");  // the test context's identity
  EXPECT_EQ(curl({url(p, "/v1/files")}).status, 404);
  EXPECT_EQ(curl({url(p, "/v1/files-updates")}).status, 404);

  RawClient raw(p);
  raw.send("HEAD /v1/openapi.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string head = raw.read_all();
  // A HEAD answer states the length that the GET body would have without sending it, so the body
  // fetched above supplies the expected number.
  EXPECT_THAT(head, ::testing::HasSubstr("Content-Length: " + std::to_string(a.body.size())));
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));

  // A restart on another port: the document names the new one.
  const std::uint16_t next = tw::testing::unclaimed_port();
  // The second port is chosen by hand so that the expected address is known before the server
  // starts.
  ASSERT_TRUE(restart(manual(next, true, false)));
  const auto after = nlohmann::json::parse(curl({url(next, "/v1/openapi.json")}).body);
  EXPECT_EQ(after["servers"][0]["url"], url(next, ""));
}

TEST_F(ManagerTest, ThePageNamesThePortAndTheViewerIsTheFetchedFile) {
  ASSERT_TRUE(start(random_port()));
  const std::uint16_t p = port();
  const auto page = curl({url(p, "/api-docs")});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  // The expected policy is computed for this port by the server's own function, which shows that
  // the header is sent unchanged. The check after it pins how the text begins, independently of
  // that function.
  EXPECT_EQ(page.header("content-security-policy"), api_docs_content_security_policy(p));
  EXPECT_THAT(page.header("content-security-policy").value_or(""),
              ::testing::StartsWith("default-src 'self'; script-src 'self' 'sha256-"));
  EXPECT_THAT(page.body, ::testing::HasSubstr(url(p, "/v1/openapi.json")));
  EXPECT_THAT(page.body, ::testing::HasSubstr(url(p, "/mcp")));
  const auto viewer = curl({url(p, "/api-docs/api-reference.js")});
  EXPECT_EQ(viewer.status, 200);
  EXPECT_EQ(viewer.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(viewer.header("access-control-allow-origin"), "*");
  // Stops the test when the fetched file was not found, so that the comparison below never has an
  // empty string as its expected content.
  ASSERT_FALSE(kFetchedViewer.empty());
  // Comparing digests keeps a failure readable: it prints two 64-character strings instead of two
  // copies of the whole script.
  EXPECT_EQ(sha256_hex(viewer.body), sha256_hex(kFetchedViewer));
  const auto viewer_head = curl({"-I", url(p, "/api-docs/api-reference.js")});
  EXPECT_EQ(viewer_head.header("content-length"), std::to_string(kFetchedViewer.size()));
}

// The document is fetched from the running server by the external script, so it is checked as
// served. Exit code 0 means it passed; otherwise the script's error output is shown with the
// failure.
TEST_F(ManagerTest, TheServedDocumentPassesAnOpenApi31Validator) {
  ASSERT_TRUE(start(random_port(true, false)));
  const auto run =
      tw::testing::run_node_tool("openapi_validate.cjs", {url(port(), "/v1/openapi.json")});
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// The script receives the page's address and three names, and its exit code decides the test.
TEST_F(ManagerTest, HeadlessChromiumRendersThePageWithNoOtherHostReachable) {
  ASSERT_TRUE(start(random_port()));
  const auto run = tw::testing::run_node_tool(
      "api_docs_browser.cjs",
      {url(port(), "/api-docs"), "getMediaFiles", "handleMediaFiles", "observeMediaFiles"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

}  // namespace
}  // namespace tw::features::webserver::manager
