// Test support: the MCP router on a real loopback server on port 0, over a real media-file handler
// (mf's StartFixture: the saved presets, the user settings and the engine's tables in an encrypted
// database under a temporary XDG_DATA_HOME, a video test extension installed, the recording
// pop-over manager) or over the test form of the handler's operations, with the API secret in the
// real settings store and registered the way the program registers its stores.
//
//   McpServerFixture s;
//   s.serve();                  // the real handler; s.serve(fake) for the failure rows
//   McpCurlClient c = s.client();
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "features/mcpserver/router.h"
#include "features/mcpserver/test_support.h"
#include "features/mediapresets/storage.h"
#include "features/mf/httpapi/media_files_api.h"
#include "features/mf/httpapi/test_support.h"
#include "features/mf/intake/intake.h"
#include "features/mf/trigger/trigger_test_support.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/webserver/server.h"

namespace tw::features::mcpserver::testing {

inline constexpr char kSecret[] = "tarnwhistle_mcp0123456789abcdefghijABCDEFGH";

class McpServerFixture {
 public:
  McpServerFixture() {
    start.install(mf::testing::extension_record(
        "video-a", mf::MediaType::video,
        mf::testing::test_extension_code("video-a", "video", {"mp4"})));
    app = start.f_.app;
    app->manage(start.handler_);
    app->manage(std::make_shared<usersettings::storage::Storage>(settings()));
    app->manage(std::make_shared<mediapresets::Storage>(*start.f_.store));
    auto stored = start.run(usersettings::storage::usersettings_set_embedded_webserver_api_secret(
        settings(), {kSecret}));
    if (!stored) throw std::runtime_error(stored.error().full_text());
  }
  ~McpServerFixture() { stop(); }
  McpServerFixture(const McpServerFixture&) = delete;
  McpServerFixture& operator=(const McpServerFixture&) = delete;

  // Serves "/mcp" over `api` (none: the application's handler); the guide names the bound port.
  void serve(std::shared_ptr<mf::httpapi::MediaFilesApi> api = nullptr) {
    auto bound = webserver::bind_loopback_listener(start.f_.rt.executor(), 0);
    if (!bound) throw std::runtime_error(bound.error().full_text());
    port = bound->port;
    McpServices services{.media_files = std::move(api),
                         .mcp_endpoint = [p = port]() -> Result<std::string> {
                           return "http://127.0.0.1:" + std::to_string(p) + "/mcp";
                         }};
    auto router = mcp_build_router(app, {}, std::move(services));
    auto [tx, rx] = make_channel<webserver::Shutdown>(1);
    shutdown.emplace(std::move(tx));
    served = boost::asio::co_spawn(
        start.f_.rt.executor(),
        webserver::serve_http(std::move(bound->listener), std::move(router).into_handler(),
                              std::move(rx), {.grace = std::chrono::milliseconds(500)}),
        boost::asio::use_future);
  }
  void stop() {
    if (!shutdown) return;
    shutdown.reset();
    served.wait();
  }

  // A client with its session open.
  McpCurlClient client() {
    McpCurlClient c(port, kSecret);
    if (c.initialize().empty()) throw std::runtime_error("no MCP session");
    return c;
  }
  const usersettings::storage::Storage& settings() const {
    return start.handler_->user_settings_storage;
  }
  void setting(const std::string& key, const std::string& json) { start.setting(key, json); }
  // A video file under the data root; tracked through the handler's intake when `track`.
  std::string video(const std::string& name) { return start.input(name); }
  std::string track(const std::string& path) {
    auto added =
        start.run(mf::handle_new_files(*start.handler_, {mf::InputFile{.absolute_path = path}},
                                       mf::source::AppMenu{}, mf::NewFilesMode::just_add));
    if (!added || !added->contains(path)) throw std::runtime_error("not tracked: " + path);
    const auto* a = std::get_if<mf::add_status::Added>(&added->at(path));
    if (!a) throw std::runtime_error("not added: " + path);
    return a->id;
  }

  mf::testing::StartFixture start;
  std::shared_ptr<platform::shell::App> app;
  std::uint16_t port = 0;
  std::optional<Sender<webserver::Shutdown>> shutdown;
  std::future<Result<void>> served;
};

}  // namespace tw::features::mcpserver::testing
