// Test support: a user-settings store over a real encrypted key-value file under a temporary
// XDG_DATA_HOME, with the manifest store in the same database, plus helpers to read, write and
// refuse writes of rows, to store a manifest and to collect log lines.
//
//   SettingsFixture f;                        // table created
//   f.put("analytics_enabled", "false");
//   bool on = f.run(storage::usersettings_get_analytics_enabled(f.store));
//   SettingsFixture broken(SettingsFixture::kUnopenable);   // its database file cannot be opened
#pragma once

#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>
#include <boost/asio/thread_pool.hpp>

#include "features/remote_config_manifest/manifest.h"
#include "features/remote_config_manifest/storage.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/usersettings/storage.h"
#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/test_support.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/database_encryption_key.h"
#include "support/log_capture.h"

namespace tw::features::usersettings::testing {

// Every spdlog line of its lifetime, at every level.
using LogLines = tw::testing::LogCapture;

class SettingsFixture {
 public:
  enum Kind { kWithTable, kWithoutTable, kUnopenable };

  explicit SettingsFixture(Kind kind = kWithTable) {
    if (kind == kUnopenable) return;
    std::filesystem::create_directories(folder());
    if (kind == kWithTable) check(run(storage::user_settings_store_init_table(store)));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(callers.get_executor(), std::move(task));
  }

  void put(std::string_view key, std::string text) {
    check(run(tw::service::kv_store::kv_store_set_text(store.table(), std::string(key),
                                                       std::move(text))));
  }
  void remove(std::string_view key) {
    check(run(tw::service::kv_store::kv_store_delete(store.table(), std::string(key))));
  }
  // Puts the text, or removes the row for none.
  void set(std::string_view key, const std::optional<std::string>& text) {
    if (text) {
      put(key, *text);
    } else {
      remove(key);
    }
  }
  std::optional<std::string> text(std::string_view key) {
    auto r = run(tw::service::kv_store::kv_store_get_text(store.table(), std::string(key)));
    if (!r) throw std::runtime_error(r.error().full_text());
    return *r;
  }

  // Stores the manifest a refresh would have left from the JSON5 document.
  void store_manifest(
      const std::string& document = remote_config_manifest::testing::manifest_text()) {
    auto manifest = remote_config_manifest::remote_config_manifest_from_json5(document);
    if (!manifest) throw std::runtime_error(manifest.error().full_text());
    check(run(tw::service::kv_store::kv_store_create_table(manifest_store.table())));
    check(run(tw::service::kv_store::kv_store_set_text(manifest_store.table(),
                                                       remote_config_manifest::kManifestKey,
                                                       wire::write_json(*manifest))));
  }

  // Runs a statement on the store's database, as a test's own SQL.
  void sql(const std::string& statement) {
    auto pool = run(tw::service::kv_store::kv_store_pool_init(db));
    if (!pool) throw std::runtime_error(pool.error().full_text());
    auto r = run((*pool)->execute(tw::service::sql::Query(statement)));
    if (!r) throw std::runtime_error(r.error().full_text());
  }

  // Every insert or update of the row `key` fails from now on; with `value`, only those that
  // would store that JSON text (a write-back of the old value, say).
  void refuse_writes_of(std::string_view key, std::optional<std::string> value = std::nullopt) {
    auto pool = run(tw::service::kv_store::kv_store_pool_init(db));
    if (!pool) throw std::runtime_error(pool.error().full_text());
    const std::string only = value ? " AND NEW.value = '" + *value + "'" : "";
    for (const char* when : {"INSERT", "UPDATE"}) {
      const std::string sql = std::string("CREATE TRIGGER \"refuse_") + when + "_" +
                              std::string(key) + (value ? "_" + *value : "") + "\" BEFORE " + when +
                              " ON " + store.table().quoted() + " WHEN NEW.key = '" +
                              std::string(key) + "'" + only +
                              " BEGIN SELECT RAISE(ABORT, 'write refused'); END";
      auto r = run((*pool)->execute(tw::service::sql::Query(sql)));
      if (!r) throw std::runtime_error(r.error().full_text());
    }
  }

  std::filesystem::path folder() const {
    return xdg.data() / "com.tarnwhistle" / "databases_sqlite";
  }

  platform::shell::testing::TempXdg xdg;
  boost::asio::thread_pool callers{2};
  boost::asio::thread_pool blocking{2};
  boost::asio::thread_pool notices{1};
  tw::service::kv_store::KvDatabase db{
      (folder() / "stores.db").string(),
      tw::service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, blocking.get_executor()};
  remote_config_manifest::storage::Storage manifest_store =
      *remote_config_manifest::storage::remote_config_manifest_store_new(
          db, "remote_config_manifest", zodovud::config_change::Mediator(notices.get_executor()),
          nullptr);
  storage::Storage store = *storage::user_settings_store_new(db, "user_settings", manifest_store);

 private:
  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }
};

}  // namespace tw::features::usersettings::testing
