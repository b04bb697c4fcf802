/*
 * Runs the real critical nodes on fresh tables, with signed documents served over loopback. The
 * fixture's constructor publishes the manifest and the extension modules, points the configuration
 * at them and only then registers it with the application. Each test fills a `CriticalServices`
 * with the stores it wants present, builds the nodes from it, and runs either the whole graph or a
 * single node. Outcomes are read as JSON by feature name, and the first test also looks into the
 * tables the nodes leave behind.
 */
#include "features/bootstrap/delegate_critical.h"

#include "features/analytics/storage.h"
#include "features/deps/metadata_storage.h"
#include "features/ext/storage/storage.h"
#include "features/mf/handler_test_support.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/usersettings/storage.h"
#include "features/watchdirectories/storage.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/signing_key.h"
#include "zodovud/config/models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tw::features::bootstrap {
namespace {

// The list drives both what the server offers and what the catalogue must contain at the end, so a
// new kind needs no other change here.
const std::vector<std::string> kPredefinedKinds = {"video", "gif", "images", "pdf"};

// "gif" gives "/cli-extensions/gif-optimizer/v1.mjs"; the signature is served at the same path
// with ".signature" appended.
std::string module_path(const std::string& kind) {
  return "/cli-extensions/" + kind + "-optimizer/v1.mjs";
}

// A minimal extension. The name is the part that differs between modules, and it is the key under
// which the test looks the extension up in the catalogue.
std::string module(const std::string& name) {
  return "export default {\n  async extensionMetadata(c) { return {name: \"" + name +
         "\", version: 1, description: \"d\", url: \"https://example.org/e\", "
         "supportedMediaType: \"gif\"}; },\n"
         "  async extensionVariables(c) { return {}; },\n};\n";
}

// The application's own nodes on a fresh data root; the manifest and the predefined extensions
// come from a loopback server.
class CriticalNodesTest : public ::testing::Test, public mf::testing::HandlerFixture {
 protected:
  CriticalNodesTest() {
    // The signature is made over exactly the served bytes, so any change to the document must come
    // before both `serve` calls.
    const std::string document = remote_config_manifest::testing::manifest_text();
    server_.serve("/v1.json", {.body = document, .etag = "\"doc\""});
    server_.serve("/v1.json.signature",
                  {.body = key_.sign_base64(document) + "\n", .etag = "\"s1\""});
    auto& rc = config_->remote_config_manifest;
    rc.manifest_url = server_.url("/v1.json");
    rc.manifest_signature_url = server_.url("/v1.json.signature");
    // Nothing is served at the two fallback paths, so a manifest can only come from the primary
    // address.
    rc.manifest_fallback_url = server_.url("/fallback.json");
    rc.manifest_fallback_signature_url = server_.url("/fallback.json.signature");
    rc.fetch_attempts = 1;
    // One key signs the manifest and all modules; its public half is what the configuration offers
    // for checking them.
    config_->remote_configs_signing_public_key = key_.public_pem();
    config_->js.settings = {33554432, 262144, 1048576};
    for (const auto& kind : kPredefinedKinds) {
      const std::string code = module(kind + "-optimizer");
      server_.serve(module_path(kind), {.body = code, .etag = "\"code\""});
      server_.serve(module_path(kind) + ".signature",
                    {.body = key_.sign_base64(code) + "\n", .etag = "\"" + kind + "\""});
      // The code's address comes first and its signature's second.
      config_->cli_extensions.predefined_extensions.push_back(
          {server_.url(module_path(kind)), server_.url(module_path(kind) + ".signature")});
    }
    // The application and the tests share this one configuration object, so the nodes see the
    // addresses set above.
    f_.app->manage(config_);
  }

  std::shared_ptr<zodovud::config::TarnwhistleConfig> config_ =
      std::make_shared<zodovud::config::TarnwhistleConfig>();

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
  // The dereferences here rely on the fixed table names being accepted; a refused name would have
  // no store to give.
  auto metadata = *deps::deps_metadata_store_new(f_.db, "dependencies_metadata");
  auto analytics = *analytics::storage::analytics_store_new(f_.db, "analytics", manifest);
  auto settings = *usersettings::storage::user_settings_store_new(f_.db, "user_settings", manifest);
  auto table = [&](const char* name) {
    return *service::kv_store::kv_store_table_new(f_.db, name);
  };
  ext::storage::Storage extensions(table("extensions"), table("extensions_remote_state"),
                                   ext::storage_publishers::Storage(table("extensions_publishers")),
                                   ext::storage_variables::Storage(table("extensions_variables")),
                                   settings, ext::storage_js::Storage(manifest));
  auto watch = *watchdirectories::storage::watch_directories_store_new(
      f_.db, "watch_directories_settings", *f_.store);
  // Every service is present, so no node can end in "init-service-missing".
  CriticalServices services{
      .remote_config_manifest = manifest,
      .dependencies_metadata = metadata,
      .analytics = analytics,
      .media_presets = *f_.store,
      .user_settings = settings,
      .media_files = handler_,
      .extensions = extensions,
      .watch_directories = watch,
      .watch_directories_handler =
          watchdirectories::watch_directories_handler_new(f_.app, settings, {}, handler_, watch),
      .config = config_,
      .background = f_.blocking.get_executor()};

  // `services` is passed as a copy, so the local store handles stay usable for the checks below.
  auto results = run(delegate_critical_run(f_.app, critical_feature_initialisers(services)));
  // The count also rules out a graph error, since such a run returns entries for the faulty
  // features alone.
  ASSERT_EQ(results.size(), 9u);
  for (const auto& [feature, r] : results) {
    auto json = to_json_value(r);
    EXPECT_NE(json["type"], "ERROR") << feature << ": " << json.dump();
  }
  EXPECT_EQ(to_json_value(results.at("feature_analytics"))["type"], "SKIPPED");
  EXPECT_EQ(to_json_value(results.at("feature_watch_directories_settings"))["type"], "SKIPPED");

  // The table started empty, so a stored text shows that the manifest was really fetched. The
  // result and the optional inside it are both checked.
  auto stored = run(
      service::kv_store::kv_store_get_text(manifest.table(), remote_config_manifest::kManifestKey));
  ASSERT_TRUE(stored && *stored);
  // The initialisation task creates the analytics table a second time.
  auto again = run(analytics::storage::analytics_store_init_table(analytics));
  EXPECT_TRUE(again) << again.error().full_text();
  for (const char* table :
       {"dependencies_metadata", "user_settings", "watch_directories_settings", "analytics"}) {
    // Only the success of the read matters: asking for a key that is not there still needs the
    // table to exist.
    auto t = *service::kv_store::kv_store_table_new(f_.db, table);
    auto read = run(service::kv_store::kv_store_has(t, "absent"));
    EXPECT_TRUE(read) << table << ": " << read.error().full_text();
  }
  // The settings table was fresh, so finding this key shows that the start-up wrote to it beyond
  // creating it.
  auto secret =
      run(service::kv_store::kv_store_has(settings.table(), "embedded_webserver_api_secret"));
  ASSERT_TRUE(secret) << secret.error().full_text();
  EXPECT_TRUE(*secret);
  // Nothing was installed: the catalogue's step awaited the refresh of every served module.
  auto installed = run(ext::storage::ext_store_list_extensions(extensions));
  ASSERT_TRUE(installed) << installed.error().full_text();
  // The size excludes surplus entries, and the loop below then names any kind that is missing.
  EXPECT_EQ(installed->size(), kPredefinedKinds.size());
  for (const auto& kind : kPredefinedKinds)
    EXPECT_TRUE(installed->contains(kind + "-optimizer")) << kind;
}

// The watch-folder settings table cannot be created (its database lies below a regular file): the
// node ends in "init-error", and the watch folders, which wait for it, are blocked.
TEST_F(CriticalNodesTest, AFailedWatchFolderSettingsTableBlocksTheWatchFolders) {
  // A path below a regular file can be neither created nor opened, which makes the failure
  // independent of permissions.
  const auto blocker = f_.xdg.data() / "not-a-folder";
  { std::ofstream(blocker) << "x"; }
  service::kv_store::KvDatabase broken{
      (blocker / "kv.db").string(),
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, f_.blocking.get_executor()};
  // The remaining services stay empty. Their nodes end in errors of their own or are blocked, and
  // the run still returns a result for each feature.
  CriticalServices services{.watch_directories =
                                *watchdirectories::storage::watch_directories_store_new(
                                    broken, "watch_directories_settings", *f_.store)};
  auto results = run(delegate_critical_run(f_.app, critical_feature_initialisers(services)));
  run(service::kv_store::kv_store_close(broken));
  auto settings = to_json_value(results.at("feature_watch_directories_settings"));
  EXPECT_EQ(settings["type"], "ERROR");
  EXPECT_EQ(settings["message"], "init-error") << settings.dump();
  // The message is the general key; the store's own key is found further down, in the details,
  // which carry the error's full text.
  EXPECT_NE(settings.dump().find("watch-directories-settings-store-init-table"), std::string::npos)
      << settings.dump();
  auto watch = to_json_value(results.at("feature_watch_directories"));
  EXPECT_EQ(watch["message"], "init-dependency-blocked") << watch.dump();
}

TEST_F(CriticalNodesTest, TheCatalogueNodeWithoutItsStoreFailsAsAMissingService) {
  // Of the three things the catalogue's node checks for, only the store is left out, so the error
  // can have no other cause.
  CriticalServices services{.config = config_, .background = f_.blocking.get_executor()};
  auto nodes = critical_feature_initialisers(std::move(services));
  // The node is called directly. In a graph run the manifest node, which has no store here either,
  // would fail first and this one would be blocked without running.
  for (auto& node : nodes) {
    if (node->id() != InitFeature::feature_ext) continue;
    auto r = run(node->init(f_.app));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "init-service-missing feature=feature_ext");
  }
}

}  // namespace
}  // namespace tw::features::bootstrap
