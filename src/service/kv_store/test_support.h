// Test support for the stores built on the key-value database: a real encrypted database file
// under a temporary XDG_DATA_HOME, plain SQL to put rows a store would never write, and triggers
// that make one table's writes or deletes fail.
//
//   KvFixture f;
//   KvTable t = f.table("extensions_publishers");          // created
//   f.put_sql(t, "extension:a", R"({"type":"publisher"})");
//   f.refuse(t, "INSERT", "publisher:");                    // inserts of "publisher:…" abort
//   auto rows = f.rows(t);                                  // key -> stored text
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "platform/shell/test_support.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/database_encryption_key.h"

namespace tw::service::kv_store::testing {

class KvFixture {
 public:
  KvFixture() { std::filesystem::create_directories(folder()); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return runtime::block_on(callers.get_executor(), std::move(task));
  }

  // The table, created.
  KvTable table(std::string name) {
    auto t = kv_store_table_new(db, std::move(name));
    if (!t) throw std::runtime_error(t.error().full_text());
    check(run(kv_store_create_table(*t)));
    return *t;
  }

  void sql(const std::string& statement) {
    auto p = pool();
    check(run(p->execute(sql::Query(statement))));
  }
  // Inserts or replaces the row with a text as it is.
  void put_sql(const KvTable& t, std::string key, std::string text) {
    auto p = pool();
    sql::Query q("INSERT OR REPLACE INTO " + t.quoted() + " (key, value) VALUES (?, ?)");
    q.bind(std::move(key)).bind(std::move(text));
    check(run(p->execute(std::move(q))));
  }
  // Every row, key to stored text.
  std::map<std::string, std::string> rows(const KvTable& t) {
    auto p = pool();
    auto all = run(p->fetch_all(sql::Query("SELECT key, value FROM " + t.quoted())));
    if (!all) throw std::runtime_error(all.error().full_text());
    std::map<std::string, std::string> out;
    for (const auto& row : *all)
      out[*row.text(0)] = *row.text(1);
    return out;
  }

  // From now on every `operation` ("INSERT", "UPDATE" or "DELETE") of a row whose key starts
  // with `key_prefix` aborts with "refused by test". An upsert runs the insert trigger first.
  void refuse(const KvTable& t, std::string_view operation, std::string_view key_prefix) {
    const std::string row = operation == "DELETE" ? "OLD" : "NEW";
    const std::string name = "refuse_" + std::to_string(++triggers_);
    sql("CREATE TRIGGER \"" + name + "\" BEFORE " + std::string(operation) + " ON " + t.quoted() +
        " WHEN substr(" + row + ".key, 1, " + std::to_string(key_prefix.size()) + ") = '" +
        std::string(key_prefix) + "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  }
  // Every write (insert and update) of keys with the prefix aborts.
  void refuse_writes(const KvTable& t, std::string_view key_prefix) {
    refuse(t, "INSERT", key_prefix);
    refuse(t, "UPDATE", key_prefix);
  }

  std::filesystem::path folder() const {
    return xdg.data() / "com.tarnwhistle" / "databases_sqlite";
  }

  platform::shell::testing::TempXdg xdg;
  boost::asio::thread_pool callers{2};
  boost::asio::thread_pool blocking{2};
  KvDatabase db{
      (folder() / "stores.db").string(),
      sql::DatabaseEncryptionKey(std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, blocking.get_executor()};

 private:
  std::shared_ptr<sql::Pool> pool() {
    auto p = run(kv_store_pool_init(db));
    if (!p) throw std::runtime_error(p.error().full_text());
    return *p;
  }
  static void check(const Result<void>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }
  template <class T>
  static void check(const Result<T>& r) {
    if (!r) throw std::runtime_error(r.error().full_text());
  }

  int triggers_ = 0;
};

}  // namespace tw::service::kv_store::testing
