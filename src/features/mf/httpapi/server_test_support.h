// Test support: the HTTP API's router over the test form of the handler's operations, served on
// a real loopback server on port 0 with the layers the program puts around it, in a headless
// application whose bearer secret sits in a real encrypted store under a temporary
// XDG_DATA_HOME, with the recording pop-over manager registered. `curl_api` runs Debian's curl
// with the bearer token.
//
//   ApiServer s;
//   auto a = s.curl_api({"-X", "POST", "-H", "Content-Type: application/json", "-d",
//                        R"({"files":[]})", s.url("/v1/files")});
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/mf/httpapi/router.h"
#include "features/mf/httpapi/test_support.h"
#include "features/popover/recording_manager.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/usersettings/test_support.h"
#include "features/webserver/server.h"
#include "features/webserver/test_support.h"
#include "lib/runtime/block_on.h"
#include "lib/runtime/runtime.h"
#include "platform/shell/shell_testing.h"
#include "service/kv_store/kv_database.h"

namespace tw::features::mf::httpapi::testing {

inline constexpr char kApiSecret[] = "tarnwhistle_0123456789abcdefghijABCDEFGHIJ01";

class ApiServer {
 public:
  explicit ApiServer(ObserveOptions observe = {},
                     std::chrono::milliseconds grace = std::chrono::milliseconds(3000))
      : observe_(observe) {
    platform::shell::set_async_runtime(rt);
    app = *platform::shell::Builder().build(platform::shell::testing::test_context());
    app->manage(std::make_shared<usersettings::storage::Storage>(settings.store));
    app->manage<popover::Manager>(popover);
    auto stored =
        settings.run(usersettings::storage::usersettings_set_embedded_webserver_api_secret(
            settings.store, {kApiSecret}));
    if (!stored) throw std::runtime_error(stored.error().full_text());
    start(grace);
  }
  ~ApiServer() {
    stop();
    app.reset();
    // The settings database's statements complete on the run time: its pool is closed and
    // drained while the run time still stands.
    runtime::block_on(rt.executor(), service::kv_store::kv_store_close(settings.db));
    platform::shell::reset_async_runtime_for_tests();
  }
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  void start(std::chrono::milliseconds grace) {
    auto routed = mf_httpapi_build_router(app, api, observe_);
    auto bound = webserver::bind_loopback_listener(rt.executor(), 0);
    if (!bound) throw std::runtime_error(bound.error().full_text());
    port = bound->port;
    auto [tx, rx] = make_channel<webserver::Shutdown>(1);
    shutdown.emplace(std::move(tx));
    document = routed.document;
    webserver::Router served = std::move(routed.router);
    served.fallback(webserver::not_found_handler());
    served_task = boost::asio::co_spawn(
        rt.executor(),
        webserver::serve_http(std::move(bound->listener),
                              webserver::loopback_peer_layer(
                                  webserver::catch_panic_layer(std::move(served).into_handler())),
                              std::move(rx), {.grace = grace}),
        boost::asio::use_future);
  }
  // Signals the server to stop and waits for its end.
  void stop() {
    if (!shutdown) return;
    shutdown.reset();
    served_task.wait();
  }

  std::string url(const std::string& path) const { return webserver::testing::url(port, path); }
  std::vector<std::string> with_token(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-H", std::string("Authorization: Bearer ") + kApiSecret});
    return args;
  }
  webserver::testing::CurlAnswer curl_api(std::vector<std::string> args) const {
    return webserver::testing::curl(with_token(std::move(args)));
  }
  // POST "/v1/files" with a JSON body.
  webserver::testing::CurlAnswer post_files(const std::string& body,
                                            const std::string& content_type = "application/json") {
    return curl_api({"-X", "POST", "-H", "Content-Type: " + content_type, "--data-binary", body,
                     url("/v1/files")});
  }

  usersettings::testing::SettingsFixture settings;
  runtime::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<platform::shell::App> app;
  std::shared_ptr<FakeMediaFilesApi> api = std::make_shared<FakeMediaFilesApi>();
  std::shared_ptr<popover::testing::RecordingManager> popover =
      std::make_shared<popover::testing::RecordingManager>();
  std::uint16_t port = 0;
  nlohmann::ordered_json document;  // the router's, as the served document takes it in
  std::optional<Sender<webserver::Shutdown>> shutdown;
  std::future<Result<void>> served_task;

 private:
  ObserveOptions observe_;
};

}  // namespace tw::features::mf::httpapi::testing
