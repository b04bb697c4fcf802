// The stores a test of the extension engine stands on: its own extensions database (a fresh
// encrypted file in a temporary folder, open as a pool, with the tables the test names) and a
// key-value database beside it for the settings and variables tables.
//
//   class TraceStore : public ExtensionsDbFixture {
//     void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_pool({sql::kCreateDebugTracesTable})); }
//   };
//   TestKvDatabase kv_{dir_.path() / "kv.db"};
//   KvTable settings_ = kv_.table("user_settings");
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/kv_store/kv_database.h"
#include "service/kv_store/kv_table.h"
#include "service/sql/pool.h"
#include "service/sql/test_support.h"

namespace tw::features::ext::engine::testing {

class ExtensionsDbFixture : public ::testing::Test {
 protected:
  // Opens the pool on a new extensions.db and runs each of `schema` (CREATE statements) on it.
  void open_pool(std::initializer_list<std::string_view> schema) {
    service::sql::ConnectOptions o;
    o.path = (dir_.path() / "extensions.db").string();
    o.create_if_missing = true;
    o.key = std::string(64, 'k');
    auto pool = await(service::sql::Pool::connect(o, {}, blocking_.get_executor()));
    ASSERT_TRUE(pool) << pool.error().debug_text();
    pool_ = *pool;
    for (std::string_view sql : schema)
      ASSERT_NO_FATAL_FAILURE(exec(std::string(sql)));
  }
  void TearDown() override {
    if (pool_) await(pool_->close());
  }

  void exec(std::string sql) {
    auto r = await(
        pool_->run<void>([sql](service::sql::Connection& c) { return c.execute_batch(sql); }));
    ASSERT_TRUE(r) << r.error().debug_text();
  }

  template <class T>
  T await(boost::asio::awaitable<T> task) {
    return runtime::block_on(callers_.get_executor(), std::move(task));
  }

  service::sql::testing::TempDir dir_{"extensions-db"};
  boost::asio::thread_pool callers_{2};
  boost::asio::thread_pool blocking_{2};
  std::shared_ptr<service::sql::Pool> pool_;
};

// A key-value database on a blocking thread of its own, keyed from an in-memory credential store.
class TestKvDatabase {
 public:
  explicit TestKvDatabase(const std::filesystem::path& path)
      : db_(path.string(),
            service::sql::DatabaseEncryptionKey(
                std::make_shared<platform::credentials::MemoryCredentialStore>()),
            false, blocking_.get_executor()) {}

  service::kv_store::KvTable table(std::string_view name) {
    return *service::kv_store::kv_store_table_new(db_, std::string(name));
  }
  const service::kv_store::KvDatabase& db() const { return db_; }

 private:
  boost::asio::thread_pool blocking_{1};
  service::kv_store::KvDatabase db_;
};

}  // namespace tw::features::ext::engine::testing
