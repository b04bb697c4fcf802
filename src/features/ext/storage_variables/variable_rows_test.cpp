/*
 * Runs the row writes against a real encrypted-store database in a temporary directory and checks
 * the stored text as well as the results. The fixture opens the database and creates the table;
 * each test then builds its own VariableRows over that table and drives the coroutines to
 * completion with block_on.
 */
#include "features/ext/storage_variables/variable_rows.h"

#include "features/ext/storage_variables/storage.h"

#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/test_support.h"

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

namespace tw::features::ext::storage_variables {
namespace {

namespace kv = service::kv_store;
using runtime::block_on;

// Member order matters: `db_` is built from the directory, key and blocking pool declared above
// it, and is destroyed before them, so the directory outlasts the open database.
class VariableRowsTest : public ::testing::Test {
 protected:
  VariableRowsTest() {
    auto t = kv::kv_store_table_new(db_, "extensions_variables");
    EXPECT_TRUE(t);
    table_.emplace(*t);
    EXPECT_TRUE(block_on(callers_.get_executor(), kv::kv_store_create_table(*table_)));
  }
  // Reads the row as raw text, past the VariableEntity reader, so that a test can pin the exact
  // stored form.
  std::optional<std::string> text(const std::string& key) {
    return *block_on(callers_.get_executor(), kv::kv_store_get_text(*table_, key));
  }

  service::sql::testing::TempDir dir_{"vars"};
  boost::asio::thread_pool callers_{2};
  boost::asio::thread_pool blocking_{2};
  service::sql::DatabaseEncryptionKey key_{
      std::make_shared<platform::credentials::MemoryCredentialStore>()};
  kv::KvDatabase db_{(dir_.path() / "kv.db").string(), key_, false, blocking_.get_executor()};
  std::optional<kv::KvTable> table_;
};

TEST_F(VariableRowsTest, RowsKeepTheirStoredFormAndReadBack) {
  VariableRows rows(*table_);
  ASSERT_TRUE(block_on(callers_.get_executor(),
                       ext_variables_write_row(rows, {"my-ext", "key", std::nullopt})));
  EXPECT_EQ(text("my-ext-key"),
            R"({"extensionName":"my-ext","variableName":"key","variableValue":null})");
  // The same pair again passes the collision check, so its row is replaced and the list below
  // still holds one entry.
  ASSERT_TRUE(
      block_on(callers_.get_executor(),
               ext_variables_write_row(rows, {"my-ext", "key", VariableEntityString{"v\"1"}})));
  EXPECT_EQ(
      text("my-ext-key"),
      R"({"extensionName":"my-ext","variableName":"key","variableValue":{"type":"String","value":"v\"1"}})");
  auto all =
      block_on(callers_.get_executor(), ext_variables_find_by_extension_id(Storage(*table_)));
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<VariableEntity>{{"my-ext", "key", VariableEntityString{"v\"1"}}}));
}

TEST_F(VariableRowsTest, TwoPairsJoiningToOneKeyNeverOverwriteEachOther) {
  VariableRows rows(*table_);
  ASSERT_TRUE(block_on(callers_.get_executor(),
                       ext_variables_write_row(rows, {"a-b", "c", VariableEntityString{"1"}})));
  // Both pairs join to "a-b-c": "a-b" + "c" and "a" + "b-c". The stored names differ from the new
  // ones, so the second write is refused and the first value stays.
  auto clash = block_on(callers_.get_executor(),
                        ext_variables_write_row(rows, {"a", "b-c", VariableEntityString{"2"}}));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().full_text(), "store-cli-extensions-variable-key-collision key=a-b-c");
  EXPECT_EQ(
      text("a-b-c"),
      R"({"extensionName":"a-b","variableName":"c","variableValue":{"type":"String","value":"1"}})");
  // An unreadable row names no pair and is replaced.
  ASSERT_TRUE(block_on(callers_.get_executor(), kv::kv_store_set_text(*table_, "x-y", "not json")));
  EXPECT_TRUE(
      block_on(callers_.get_executor(), ext_variables_write_row(rows, {"x", "y", std::nullopt})));
}

}  // namespace
}  // namespace tw::features::ext::storage_variables
