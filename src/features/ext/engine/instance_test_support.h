// Fixtures of the instance tests: the engine's context (context_test_support.h) with a stored
// manifest whose platform tools the tests' scripts can use, and the instances' forwarding tasks
// on the JavaScript host's executor as in the program.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "features/ext/engine/context_test_support.h"
#include "features/ext/engine/js_extension.h"
#include "zodovud/js/engine.h"
#include "zodovud/js/js_test_support.h"

namespace tw::features::ext::engine::testing {

class InstanceFixture : public EngineContextFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineContextFixture::SetUp());
    // An instance may release its senders after the fixture's run time is gone; the host's
    // executor outlives every instance.
    context().forwarders = zodovud::js::host_executor();
    store_manifest(zodovud::js::testing::test_platform_tools());
  }

  void store_manifest(const remote_config_manifest::PlatformToolsConfig& tools) {
    store_manifest_members({{"js_platform", wire::write_json(tools)}});
  }

  // Waits until the process runs no more forwarding tasks than `count`.
  static bool forwarders_settle_at(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (js_extension_forwarders_running() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

}  // namespace tw::features::ext::engine::testing
