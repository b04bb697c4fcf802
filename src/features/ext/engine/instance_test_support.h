// Fixtures of the instance tests: the engine's services over real key-value tables (settings and
// variables), a stored manifest whose platform tools the tests' scripts can use, a tools provider
// that knows a fixed list, and a recording front end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "features/ext/engine/engine_services.h"
#include "features/ext/engine/engine_test_support.h"
#include "features/ext/engine/js_extension.h"
#include "features/frontend_events/frontend_events_testing.h"
#include "features/remote_config_manifest/test_manifest.h"

#include "zodovud/js/js_test_support.h"

namespace tw::features::ext::engine::testing {

class FakeTools final : public deps::Provider {
 public:
  std::map<std::string, std::string> paths;
  std::optional<Error> failure;
  boost::asio::awaitable<Result<std::optional<std::string>>> deps_provider_get_executable_path(
      std::string_view name) override {
    if (failure) co_return std::unexpected(*failure);
    auto it = paths.find(std::string(name));
    if (it == paths.end()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(it->second);
  }
};

class InstanceFixture : public EngineFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineFixture::SetUp());
    ASSERT_TRUE(await(service::kv_store::kv_store_create_table(settings_)));
    ASSERT_TRUE(await(service::kv_store::kv_store_create_table(variables_)));
    store_manifest(zodovud::js::testing::test_platform_tools());
    services_.engine = engine_;
    services_.user_settings = settings_;
    services_.variables = variables_;
    services_.script_storage = manifest_;
    services_.tools = tools_;
    services_.frontend_events = front_end_;
    services_.os_version = [] { return std::optional<std::string>("6.1.0"); };
  }

  void store_manifest(const remote_config_manifest::PlatformToolsConfig& tools) {
    auto manifest = remote_config_manifest::remote_config_manifest_from_json5(
        remote_config_manifest::testing::manifest_text({{"js_platform", wire::write_json(tools)}}));
    ASSERT_TRUE(manifest) << manifest.error().debug_text();
    manifest_->set_text(wire::write_json(*manifest));
  }
  void store_setting(const std::string& key, const std::string& json) {
    ASSERT_TRUE(await(service::kv_store::kv_store_set_text(settings_, key, json)));
  }
  void store_variable(const std::string& key, const std::string& json) {
    ASSERT_TRUE(await(service::kv_store::kv_store_set_text(variables_, key, json)));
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

  TestKvDatabase kv_{dir_.path() / "kv.db"};
  service::kv_store::KvTable settings_ = kv_.table("user_settings");
  service::kv_store::KvTable variables_ = kv_.table("cli_extensions_variables");
  std::shared_ptr<remote_config_manifest::StoredTextManifestStore> manifest_ =
      std::make_shared<remote_config_manifest::StoredTextManifestStore>();
  std::shared_ptr<FakeTools> tools_ = std::make_shared<FakeTools>();
  std::shared_ptr<frontend_events::FakeFrontendEvents> front_end_ =
      std::make_shared<frontend_events::FakeFrontendEvents>();
  EngineServices services_;
};

}  // namespace tw::features::ext::engine::testing
