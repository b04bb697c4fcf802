#include "features/bootstrap/delegate_critical.h"

#include "features/deps/metadata_storage.h"
#include "features/mf/handler_test_support.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/usersettings/storage.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/signing_key.h"
#include "zodovud/config/models.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tw::features::bootstrap {
namespace {

// The application's own nodes on a fresh data root; the manifest comes from a loopback server.
class CriticalNodesTest : public ::testing::Test, public mf::testing::HandlerFixture {
 protected:
  CriticalNodesTest() {
    const std::string document = remote_config_manifest::testing::manifest_text();
    server_.serve("/v1.json", {.body = document, .etag = "\"doc\""});
    server_.serve("/v1.json.signature",
                  {.body = key_.sign_base64(document) + "\n", .etag = "\"s1\""});
    zodovud::config::TarnwhistleConfig config;
    auto& rc = config.remote_config_manifest;
    rc.manifest_url = server_.url("/v1.json");
    rc.manifest_signature_url = server_.url("/v1.json.signature");
    rc.manifest_fallback_url = server_.url("/fallback.json");
    rc.manifest_fallback_signature_url = server_.url("/fallback.json.signature");
    rc.fetch_attempts = 1;
    config.remote_configs_signing_public_key = key_.public_pem();
    f_.app->manage(std::make_shared<zodovud::config::TarnwhistleConfig>(config));
  }

  std::shared_ptr<service::http::CurlHttpClient> http_ =
      std::make_shared<service::http::CurlHttpClient>(
          f_.blocking.get_executor(),
          service::http::CurlHttpClientOptions{.connect_timeout = std::chrono::seconds(5),
                                               .total_timeout = std::chrono::seconds(10),
                                               .allow_loopback_http = true});
  tw::testing::ContentServer server_;
  tw::testing::SigningKey key_ = tw::testing::SigningKey::generate();
};

TEST_F(CriticalNodesTest, EveryNodeOfAFreshStartSucceedsOrSkips) {
  // A table of its own: the handler's store already holds a copy, which would make the node
  // refresh in the background instead of fetching the served document.
  auto manifest = *remote_config_manifest::storage::remote_config_manifest_store_new(
      f_.db, "fetched_manifest", zodovud::config_change::Mediator(f_.notices.get_executor()),
      http_);
  auto metadata = *deps::deps_metadata_store_new(f_.db, "dependencies_metadata");
  auto settings = *usersettings::storage::user_settings_store_new(f_.db, "user_settings", manifest);
  CriticalServices services{.remote_config_manifest = manifest,
                            .dependencies_metadata = metadata,
                            .media_presets = *f_.store,
                            .user_settings = settings,
                            .media_files = handler_};

  auto results = run(delegate_critical_run(f_.app, critical_feature_initialisers(services)));
  ASSERT_EQ(results.size(), 9u);
  for (const auto& [feature, r] : results) {
    auto json = to_json_value(r);
    EXPECT_NE(json["type"], "ERROR") << feature << ": " << json.dump();
  }
  EXPECT_EQ(to_json_value(results.at("feature_analytics"))["type"], "SKIPPED");
  EXPECT_EQ(to_json_value(results.at("feature_watch_directories_settings"))["type"], "SKIPPED");

  auto stored = run(
      service::kv_store::kv_store_get_text(manifest.table(), remote_config_manifest::kManifestKey));
  ASSERT_TRUE(stored && *stored);
  for (const char* table : {"dependencies_metadata", "user_settings"}) {
    auto t = *service::kv_store::kv_store_table_new(f_.db, table);
    auto read = run(service::kv_store::kv_store_has(t, "absent"));
    EXPECT_TRUE(read) << table << ": " << read.error().full_text();
  }
  auto secret =
      run(service::kv_store::kv_store_has(settings.table(), "embedded_webserver_api_secret"));
  ASSERT_TRUE(secret) << secret.error().full_text();
  EXPECT_TRUE(*secret);
}

}  // namespace
}  // namespace tw::features::bootstrap
