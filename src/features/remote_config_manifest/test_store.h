// Test support: a real manifest store over a fresh encrypted key-value database in a temporary
// folder, with its mediator, a loopback-capable HTTP client, a content server and a signing key,
// plus helpers to publish signed documents, read and write rows, refuse writes of a row and
// collect the configuration-change notices.
//
//   TestStore t;
//   t.publish("/v1.json", manifest_text(), "\"s1\"");
//   auto ready = t.run(remote_config_manifest_init_with_config(t.store, t.config));
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "features/analytics/report.h"
#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/http/curl_http_client.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/test_support.h"
#include "support/content_server.h"
#include "support/signing_key.h"
#include "utils/channel.h"
#include "zodovud/config/models.h"
#include "zodovud/config_change/config_change.h"

namespace tw::features::remote_config_manifest::testing {

using zodovud::config_change::ConfigChange;

// Paths of the two sources on the content server.
inline constexpr char kPrimary[] = "/remote-config/manifest/v1.json";
inline constexpr char kFallback[] = "/releases/download/v1/v1.json";

inline std::string signature_path(const std::string& document) {
  return document + ".signature";
}

inline RemoteConfigManifest read5(const std::string& text) {
  auto m = remote_config_manifest_from_json5(text);
  if (!m) throw std::runtime_error(m.error().full_text());
  return std::move(*m);
}

class TestStore {
 public:
  TestStore() {
    // Unbounded, unlike a listener's: no delivery task ever waits, so with the mediator's one
    // thread notices arrive in the order they were handed over.
    auto [tx, rx] = tw::make_unbounded_channel<ConfigChange>();
    zodovud::config_change::config_change_mediator_subscribe(mediator, std::move(tx));
    notices_ = std::move(rx);
    auto& rc = config.remote_config_manifest;
    rc.manifest_url = server.url(kPrimary);
    rc.manifest_signature_url = server.url(signature_path(kPrimary));
    rc.manifest_fallback_url = server.url(kFallback);
    rc.manifest_fallback_signature_url = server.url(signature_path(kFallback));
    rc.fetch_attempts = 2;
    config.store.remote_config_manifest_table_name = "remote_config_manifest";
    config.remote_configs_signing_public_key = key.public_pem();
  }

  // A background refresh wakes its waiters before its task has ended, and the task may hold the
  // last copy of the store and so of the database's pool, whose timer lives on `blocking`: the
  // callers' threads run out of work (that task ends) before anything it uses goes.
  ~TestStore() { pool.join(); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return tw::runtime::block_on(pool.get_executor(), std::move(task));
  }

  // Serves `document` at `path` and its signature beside it with the ETag `signature_etag`.
  void publish(const std::string& path, const std::string& document,
               const std::string& signature_etag) {
    server.serve(path, {.body = document, .etag = "\"doc\""});
    server.serve(signature_path(path),
                 {.body = key.sign_base64(document) + "\n", .etag = signature_etag});
  }

  std::optional<std::string> row(const std::string& key) {
    auto text = run(service::kv_store::kv_store_get_text(store.table(), key));
    if (!text) throw std::runtime_error(text.error().full_text());
    return *text;
  }
  void set_row(const std::string& key, const std::string& text) {
    auto r = run(service::kv_store::kv_store_set_text(store.table(), key, text));
    if (!r) throw std::runtime_error(r.error().full_text());
  }
  // A stored copy as a former refresh would have left it.
  void store_copy(const std::string& document, const std::string& signature,
                  const std::string& etag) {
    create_table();
    set_row(kManifestKey, wire::write_json(read5(document)));
    set_row(kSignatureKey, wire::write_json(signature));
    set_row(kSignatureEtagKey, wire::write_json(etag));
  }
  void create_table() {
    auto r = run(service::kv_store::kv_store_create_table(store.table()));
    if (!r) throw std::runtime_error(r.error().full_text());
  }
  void execute(const std::string& sql) {
    auto pool_ptr = run(service::kv_store::kv_store_pool_init(db));
    if (!pool_ptr) throw std::runtime_error(pool_ptr.error().full_text());
    auto r = run((*pool_ptr)->execute(service::sql::Query(sql)));
    if (!r) throw std::runtime_error(r.error().full_text());
  }
  // Every write of the row `key` fails until `allow_writes`.
  void refuse_writes_of(const std::string& key) {
    create_table();
    for (const char* when : {"INSERT", "UPDATE"}) {
      execute(std::string("CREATE TRIGGER \"refuse_") + when + "_" + key + "\" BEFORE " + when +
              " ON remote_config_manifest WHEN NEW.key = '" + key +
              "' BEGIN SELECT RAISE(ABORT, 'write refused'); END");
    }
  }
  void allow_writes(const std::string& key) {
    for (const char* when : {"INSERT", "UPDATE"})
      execute(std::string("DROP TRIGGER \"refuse_") + when + "_" + key + "\"");
  }

  // The notices handed to the mediator so far, in that order: a marker notice sent now arrives
  // after all of them.
  std::vector<ConfigChange> notices() {
    zodovud::config_change::config_change_mediator_notify(mediator, ConfigChange::LocaleChanged);
    std::vector<ConfigChange> out;
    for (;;) {
      auto r = notices_.receive_for(std::chrono::seconds(10));
      if (!r.value || *r.value == ConfigChange::LocaleChanged) break;
      out.push_back(*r.value);
    }
    return out;
  }

  std::vector<analytics::NonFatalReport> reports_of(const std::string& key) const {
    std::vector<analytics::NonFatalReport> out;
    for (auto& r : reports.reports())
      if (r.key == key) out.push_back(r);
    return out;
  }

  analytics::ScopedRecordingReports reports;
  service::sql::testing::TempDir dir{"manifest-store"};
  boost::asio::thread_pool pool{2};
  boost::asio::thread_pool blocking{2};
  boost::asio::thread_pool notice_pool{1};
  service::kv_store::KvDatabase db{
      (dir.path() / "kv.db").string(),
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, blocking.get_executor()};
  zodovud::config_change::Mediator mediator{notice_pool.get_executor()};
  // Bounds only for a server that never answers, which no test here has: tight ones would only
  // fail the tests of a loaded machine.
  std::shared_ptr<service::http::CurlHttpClient> http =
      std::make_shared<service::http::CurlHttpClient>(
          blocking.get_executor(),
          service::http::CurlHttpClientOptions{.connect_timeout = std::chrono::seconds(30),
                                               .total_timeout = std::chrono::seconds(60),
                                               .allow_loopback_http = true});
  storage::Storage store =
      *storage::remote_config_manifest_store_new(db, "remote_config_manifest", mediator, http);
  tw::testing::ContentServer server;
  tw::testing::SigningKey key = tw::testing::SigningKey::generate();
  zodovud::config::TarnwhistleConfig config;

 private:
  tw::Receiver<ConfigChange> notices_;
};

}  // namespace tw::features::remote_config_manifest::testing
