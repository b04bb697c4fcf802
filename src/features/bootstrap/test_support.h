// Test support: a bootstrapper over a real key-value database file under a temporary
// XDG_DATA_HOME, with clocks the test moves, a downloader that fetches plain http from loopback,
// and the headless shell's emitted-event log. The options and the application's front-end call
// handler are the test's to choose; an option without a clock gets the fixture's.
//
//   BootstrapFixture f;
//   *f.clock += std::chrono::milliseconds(1500);
//   bootstrap_emit_state(f.bootstrapper, status::Success{}, false);
#pragma once

#include "features/bootstrap/bootstrapper.h"
#include "features/bootstrap/storage.h"
#include "features/deps/downloader.h"
#include "features/deps/test_support.h"
#include "platform/shell/app.h"
#include "service/http/curl_http_client.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tw::features::bootstrap::testing {

class BootstrapFixture : public deps::testing::DepsFixture {
 public:
  explicit BootstrapFixture(BootstrapOptions options = {},
                            platform::shell::InvokeHandler invoke = {})
      : DepsFixture(std::move(invoke)),
        bootstrapper(app, downloader, store, with_clocks(std::move(options))) {}

  // The payloads sent on "bootstrapper-statuses", oldest first.
  std::vector<nlohmann::json> statuses_sent() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app->emitted())
      if (e.event == kStatusesEvent) out.push_back(e.payload);
    return out;
  }

  std::shared_ptr<std::chrono::steady_clock::time_point> clock =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  std::shared_ptr<std::chrono::system_clock::time_point> wall_clock =
      std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::now());
  std::shared_ptr<service::http::CurlHttpClient> http =
      std::make_shared<service::http::CurlHttpClient>(
          rt.blocking_executor(),
          service::http::CurlHttpClientOptions{.connect_timeout = std::chrono::seconds(5),
                                               .total_timeout = std::chrono::seconds(20),
                                               .allow_loopback_http = true});
  std::shared_ptr<deps::Downloader> downloader =
      std::make_shared<deps::Downloader>(app, provider, http);
  Storage store = *bootstrap_store_new(db, "bootstrapper");
  Bootstrapper bootstrapper;

 private:
  BootstrapOptions with_clocks(BootstrapOptions options) const {
    if (!options.monotonic_clock) options.monotonic_clock = [c = clock] { return *c; };
    if (!options.wall_clock) options.wall_clock = [c = wall_clock] { return *c; };
    return options;
  }
};

}  // namespace tw::features::bootstrap::testing
