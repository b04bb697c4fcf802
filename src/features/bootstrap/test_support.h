// Test support: a bootstrapper over a real key-value database file under a temporary
// XDG_DATA_HOME, with a clock the test moves and the headless shell's emitted-event log.
//
//   BootstrapFixture f;
//   f.clock += std::chrono::milliseconds(1500);
//   bootstrap_emit_state(f.bootstrapper, status::Success{}, false);
#pragma once

#include "features/bootstrap/bootstrapper.h"
#include "features/bootstrap/storage.h"
#include "features/deps/downloader.h"
#include "features/deps/test_support.h"
#include "platform/shell/app.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tw::features::bootstrap::testing {

class BootstrapFixture : public deps::testing::DepsFixture {
 public:
  // The payloads sent on "bootstrapper-statuses", oldest first.
  std::vector<nlohmann::json> statuses_sent() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app->emitted())
      if (e.event == kStatusesEvent) out.push_back(e.payload);
    return out;
  }

  std::shared_ptr<std::chrono::steady_clock::time_point> clock =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  Storage store = *bootstrap_store_new(db, "bootstrapper");
  Bootstrapper bootstrapper{app, std::make_shared<deps::Downloader>(app, provider), store,
                            {.monotonic_clock = [c = clock] { return *c; }}};
};

}  // namespace tw::features::bootstrap::testing
