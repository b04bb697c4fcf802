// Test support for the about page: the application as the settings window reaches it (the
// program's command table behind the shell's IPC, a "settings" and a "main" window, scripted save
// dialogs), a real encrypted store under a temporary XDG root holding the about table and the
// manifest store (with a loopback-capable HTTP client), a loopback content server with a signing
// key made here, and reports recorded.
//
//   AboutFixture f;
//   f.store_manifest_about(R"({about_metadata: {}, items: []})");
//   auto answer = f.call("feature_about_get_config");
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/command_table.h"
#include "features/about/storage.h"
#include "features/analytics/report.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "lib/runtime/runtime.h"
#include "platform/dialogs/dialogs.h"
#include "platform/shell/shell_testing.h"
#include "platform/shell/test_support.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/test_support.h"
#include "support/content_server.h"
#include "support/signing_key.h"
#include "utils/wire/wire.h"
#include "zodovud/config/config.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::about::testing {

namespace shell = platform::shell;
namespace kv = service::kv_store;
using Json = nlohmann::json;

class AboutFixture {
 public:
  AboutFixture() {
    shell::set_async_runtime(rt_);
    shell::Builder b;
    b.invoke_handler(
        commands::make_command_dispatcher(commands::build_command_registry(), binding_));
    b.options({.dialogs = dialogs_});
    app_ = *b.build(shell::testing::test_context());
    binding_->bind(app_);
    config_ = *zodovud::config::read_app_config();
    config_.remote_configs_signing_public_key = signing_.public_pem();
    config_.about.licences_url_template = server_.url("/licences/{platform}-v1.md");
    config_.about.licences_signature_url_template =
        server_.url("/licences/{platform}-v1.md.signature");
    manifest_.emplace(*remote_config_manifest::storage::remote_config_manifest_store_new(
        kv_.db, "remote_config_manifest", zodovud::config_change::Mediator(rt_.executor()),
        std::make_shared<service::http::CurlHttpClient>(
            rt_.blocking_executor(),
            service::http::CurlHttpClientOptions{.allow_loopback_http = true})));
    store_ = std::make_shared<storage::Storage>(
        *storage::about_store_new(*app_, kv_.db, "about", *manifest_));
    app_->manage(store_);
    // The program creates the manifest's table at start, before any window can ask.
    (void)kv_.table("remote_config_manifest");
    running_.emplace(app_);
    EXPECT_TRUE(app_->create_window({.label = "settings"}));
    EXPECT_TRUE(app_->create_window({.label = "main"}));
  }
  ~AboutFixture() {
    running_.reset();
    app_.reset();
    store_.reset();
    manifest_.reset();
    kv_.run(kv::kv_store_close(kv_.db));
    shell::reset_async_runtime_for_tests();
  }
  AboutFixture(const AboutFixture&) = delete;
  AboutFixture& operator=(const AboutFixture&) = delete;

  Result<Json> call(const std::string& command, Json args = Json::object(),
                    const std::string& window = "settings") {
    auto f = app_->invoke(window, command, std::move(args));
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }

  // Stores a manifest whose `about` member is `about` (JSON5), written back by the manifest's
  // own writer as a refresh stores it.
  void store_manifest_about(const std::string& about) {
    auto parsed = remote_config_manifest::remote_config_manifest_from_json5(
        remote_config_manifest::testing::manifest_text({{"about", about}}));
    ASSERT_TRUE(parsed) << parsed.error().full_text();
    kv::KvTable table = kv_.table("remote_config_manifest");
    kv_.put_sql(table, remote_config_manifest::kManifestKey, wire::write_json(*parsed));
  }

  // The about table's rows as stored text; the table is created when missing.
  std::map<std::string, std::string> rows() { return kv_.rows(about_table()); }
  void put(const std::string& key, const std::string& text) {
    kv_.put_sql(about_table(), key, text);
  }
  kv::KvTable about_table() { return kv_.table("about"); }

  kv::testing::KvFixture kv_;
  runtime::Runtime rt_{{.worker_threads = 2}};
  analytics::ScopedRecordingReports reports_;
  tw::testing::ContentServer server_;
  tw::testing::SigningKey signing_ = tw::testing::SigningKey::generate();
  zodovud::config::TarnwhistleConfig config_;
  std::shared_ptr<platform::dialogs::ScriptedDialogs> dialogs_ =
      std::make_shared<platform::dialogs::ScriptedDialogs>();
  std::shared_ptr<commands::AppBinding> binding_ = std::make_shared<commands::AppBinding>();
  std::shared_ptr<shell::App> app_;
  std::optional<remote_config_manifest::storage::Storage> manifest_;
  std::shared_ptr<storage::Storage> store_;
  std::optional<shell::RunningApp> running_;
};

}  // namespace tw::features::about::testing
