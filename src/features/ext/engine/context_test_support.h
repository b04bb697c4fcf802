// The engine's context as its tests build it: over the engine fixture's job tables and run time,
// real key-value tables of user settings and extension variables (the settings read through
// `KvEngineSettings`), an extension store over the same database, a stored test manifest, a tools
// provider that knows a fixed list, a recording front end, a REPL table and a resolver whose data
// home lies in the test's folder. Forwarding tasks run on the fixture's run time; fixtures that
// make script instances run them on the JavaScript host's executor instead
// (instance_test_support.h).
//
//   class MyTest : public EngineContextFixture {};
//   TEST_F(MyTest, ...) {
//     store_setting("retry_larger_outputs_enabled", "false");
//     auto outcome = await(run_media_file_job(JobRun{context(), ...}, job, extension));
//   }
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "features/deps/executable_path_lookup.h"
#include "features/ext/engine/engine_context.h"
#include "features/ext/engine/engine_test_support.h"
#include "features/frontend_events/frontend_events_testing.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/usersettings/storage.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::ext::engine::testing {

class FakeTools final : public deps::ExecutablePathLookup {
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

class EngineContextFixture : public EngineFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineFixture::SetUp());
    ASSERT_TRUE(await(service::kv_store::kv_store_create_table(settings_)));
    ASSERT_TRUE(await(service::kv_store::kv_store_create_table(variables_)));
    for (const auto& table : {extensions_, remote_state_, publishers_}) {
      ASSERT_TRUE(await(service::kv_store::kv_store_create_table(table)));
    }
    auto manifest_store = remote_config_manifest::storage::remote_config_manifest_store_new(
        kv_.db(), "remote_config_manifest", zodovud::config_change::Mediator(runtime_.executor()),
        nullptr);
    ASSERT_TRUE(manifest_store);
    auto user_settings =
        usersettings::storage::user_settings_store_new(kv_.db(), "user_settings", *manifest_store);
    ASSERT_TRUE(user_settings);
    extension_store_.emplace(extensions_, remote_state_, storage_publishers::Storage(publishers_),
                             variables_store_, *user_settings, storage_js::Storage(*manifest_));
    context_.emplace(
        EngineContext{.engine = engine_,
                      .runtime = runtime_,
                      .resolver = platform::shell::PathResolver(roots()),
                      .settings = settings_reader_,
                      .variables = variables_store_,
                      .extensions = *extension_store_,
                      .manifest = *manifest_,
                      .script_storage = storage_js::Storage(*manifest_),
                      .tools = *tools_,
                      .frontend_events = *front_end_,
                      .repl = *repl_,
                      .forwarders = runtime_.executor(),
                      .os_version = [] { return std::optional<std::string>("6.1.0"); }});
  }

  EngineContext& context() { return *context_; }

  // The test manifest with `members` replacing its values (JSON5 texts).
  void store_manifest_members(const std::map<std::string, std::string>& members) {
    auto manifest = remote_config_manifest::remote_config_manifest_from_json5(
        remote_config_manifest::testing::manifest_text(members));
    ASSERT_TRUE(manifest) << manifest.error().debug_text();
    manifest_->set_text(wire::write_json(*manifest));
  }
  void store_setting(const std::string& key, const std::string& json) {
    ASSERT_TRUE(await(service::kv_store::kv_store_set_text(settings_, key, json)));
  }
  void store_variable(const std::string& key, const std::string& json) {
    ASSERT_TRUE(await(service::kv_store::kv_store_set_text(variables_, key, json)));
  }
  // A resolver's roots whose data home is "{test folder}/data".
  platform::shell::PathResolverRoots roots() const {
    platform::shell::PathResolverRoots roots;
    roots.identifier = "com.tarnwhistle";
    roots.data_home = dir_.path() / "data";
    return roots;
  }

  TestKvDatabase kv_{dir_.path() / "kv.db"};
  service::kv_store::KvTable settings_ = kv_.table("user_settings");
  service::kv_store::KvTable variables_ = kv_.table("cli_extensions_variables");
  storage_variables::Storage variables_store_{variables_};
  service::kv_store::KvTable extensions_ = kv_.table("extensions");
  service::kv_store::KvTable remote_state_ = kv_.table("extensions_remote_state");
  service::kv_store::KvTable publishers_ = kv_.table("extensions_publishers");
  KvEngineSettings settings_reader_{settings_};
  std::shared_ptr<remote_config_manifest::StoredTextManifestStore> manifest_ =
      std::make_shared<remote_config_manifest::StoredTextManifestStore>();
  std::shared_ptr<FakeTools> tools_ = std::make_shared<FakeTools>();
  std::shared_ptr<frontend_events::FakeFrontendEvents> front_end_ =
      std::make_shared<frontend_events::FakeFrontendEvents>();
  std::shared_ptr<EngineReplTable> repl_ = std::make_shared<EngineReplTable>();
  // After the manifest store: its copy of that store goes first.
  std::optional<storage::Storage> extension_store_;
  std::optional<EngineContext> context_;
};

}  // namespace tw::features::ext::engine::testing
