// The engine harness as the automation doors meet it: the ffmpeg test extension installed as the
// preferred one over Debian's ffmpeg, a 5-second clip to submit, the settings store registered in
// the application with the automation secret in it (the bearer check reads it on every request),
// and a router served on a loopback port.
//
//   auto s = TW_TRY(ServedHarness::create(dir, kSecret));
//   TW_TRY(s->serve([&](std::uint16_t port) { return build_router(s->app, port); }));
//   ...                                        // requests to webserver::testing::url(s->port, ...)
//   TW_TRY(s->stop());
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "e2e/e2e_engine.h"
#include "e2e/e2e_fixtures.h"
#include "features/usersettings/embedded_webserver_store.h"
#include "features/usersettings/storage.h"
#include "features/webserver/router.h"
#include "features/webserver/server.h"
#include "lib/runtime/block_on.h"
#include "platform/shell/app.h"
#include "utils/channel.h"
#include "utils/error.h"

namespace tw::testing::e2e {

struct ServedHarness {
  std::filesystem::path clip;
  std::unique_ptr<EngineHarness> harness;
  std::shared_ptr<platform::shell::App> app;
  std::uint16_t port = 0;
  std::optional<Sender<features::webserver::Shutdown>> shutdown;
  std::future<Result<void>> served;

  // The harness under `dir`/engine, the clip in `dir`/in.
  // `preview_ffmpeg`: the executable the previews run.
  static Result<std::unique_ptr<ServedHarness>> create(
      const std::filesystem::path& dir, const std::string& secret,
      std::string preview_ffmpeg = "/usr/bin/ffmpeg") {
    namespace usersettings = features::usersettings;
    auto s = std::make_unique<ServedHarness>();
    const std::string ffmpeg = TW_TRY(find_executable("ffmpeg"));
    std::filesystem::create_directories(dir / "in");
    s->clip = TW_TRY(make_test_clip(dir / "in"));
    s->harness = TW_TRY(EngineHarness::create(dir / "engine", true, std::move(preview_ffmpeg)));
    EngineHarness& h = *s->harness;
    TW_TRY(h.store_variable(kFfmpegExtensionName, kFfmpegPathVariable, ffmpeg));
    auto extension = TW_TRY(extension_from_code(ffmpeg_video_extension_code()));
    TW_TRY(h.install_preferred(extension));
    h.observe_jobs();
    s->app = h.app();
    s->app->manage(std::make_shared<usersettings::storage::Storage>(h.user_settings()));
    TW_TRY(runtime::block_on(h.runtime().executor(),
                             usersettings::storage::usersettings_set_embedded_webserver_api_secret(
                                 h.user_settings(), {secret})));
    return s;
  }

  // Binds a loopback port, builds the router for it and serves it until `stop`.
  Result<void> serve(const std::function<features::webserver::Router(std::uint16_t)>& build) {
    namespace webserver = features::webserver;
    auto bound = TW_TRY(webserver::bind_loopback_listener(harness->runtime().executor(), 0));
    port = bound.port;
    webserver::Router router = build(port);
    router.fallback(webserver::not_found_handler());
    auto [tx, rx] = make_channel<webserver::Shutdown>(1);
    shutdown.emplace(std::move(tx));
    served = boost::asio::co_spawn(
        harness->runtime().executor(),
        webserver::serve_http(std::move(bound.listener),
                              webserver::loopback_peer_layer(
                                  webserver::catch_panic_layer(std::move(router).into_handler())),
                              std::move(rx), {}),
        boost::asio::use_future);
    return {};
  }

  // Ends the serving, once; how it ended.
  Result<void> stop() {
    if (!shutdown) return {};
    shutdown.reset();
    return served.get();
  }
};

}  // namespace tw::testing::e2e
