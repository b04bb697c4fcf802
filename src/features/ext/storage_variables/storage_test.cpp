/*
 * Exercises the variables store against a key-value table, checking returned entities, exact error
 * texts and the rows left behind. Normal rows go in through upsert; odd ones are written with
 * put_sql. The cases centre on two rules: rows are matched on the names inside them, and a removal
 * precedes each write, which decides what remains after a failure.
 */
#include "features/ext/storage_variables/storage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "service/kv_store/test_support.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::storage_variables {
namespace {

using Rows = std::map<std::string, std::string>;
using Entities = std::vector<VariableEntity>;

// Always sets a value, even an empty string; entities without one are written out with
// std::nullopt.
VariableEntity value_of(std::string ext, std::string var, std::string value) {
  return {std::move(ext), std::move(var), VariableEntityString{std::move(value)}};
}

class VariablesStoreTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return f_.run(std::move(task));
  }
  void upsert(VariableEntity e) {
    auto r = run(ext_variables_upsert(store_, std::move(e)));
    ASSERT_TRUE(r) << r.error().full_text();
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
  // it returns an empty list, so the caller's comparison still runs.
  Entities find(const std::string& ext, const std::string& var) {
    auto r = run(ext_variables_find_by_extension_id(store_, ext, var));
    EXPECT_TRUE(r) << r.error().full_text();
    return r ? *r : Entities{};
  }
  // Reduces results of different types to one string, so success and the complete error chain are
  // compared the same way.
  template <class T>
  static std::string outcome(const Result<T>& r) {
    return r ? "success" : r.error().full_text();
  }

  service::kv_store::testing::KvFixture f_;
  service::kv_store::KvTable table_ = f_.table("extensions_variables");
  Storage store_{table_};
};

TEST_F(VariablesStoreTest, RowsAreKeyedByBothNamesAndMatchedOnTheNamesInside) {
  EXPECT_EQ(ext_variables_key("sample-ext", "level"), "sample-ext-level");
  upsert(value_of("video", "level", "high"));
  upsert(value_of("video", "preset", ""));
  upsert(value_of("video-hq", "level", "low"));
  upsert(value_of("video-hq", "preset", "slow"));
  // Fixes the stored form: camel-case field names and a value wrapped in an object with its own
  // "type" tag.
  EXPECT_EQ(f_.rows(table_).at("video-preset"),
            R"({"extensionName":"video","variableName":"preset",)"
            R"("variableValue":{"type":"String","value":""}})");
  // "" is a value, not none.
  EXPECT_EQ(find("video", "preset"), (Entities{value_of("video", "preset", "")}));

  // The keys "video-hq-level" and "video-hq-preset" also begin with "video-", so a removal by key
  // prefix would empty the table. Matching on the name leaves two of the four rows.
  ASSERT_TRUE(run(ext_variables_remove_by_extension_id(store_, "video")));
  EXPECT_EQ(f_.rows(table_).size(), 2u);
  EXPECT_EQ(find("video-hq", "level"), (Entities{value_of("video-hq", "level", "low")}));
  EXPECT_EQ(find("video", "level"), Entities{});

  ASSERT_TRUE(run(ext_variables_remove_by_extension_and_name(store_, "video-hq", "level")));
  auto all = run(ext_variables_find_by_extension_id(store_));
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (Entities{value_of("video-hq", "preset", "slow")}));
}

TEST_F(VariablesStoreTest, ARowWithoutValueReadsAsNone) {
  // The unknown field "extra" is ignored and the absent variableValue reads as nullopt.
  f_.put_sql(table_, "a-b", R"({"variableName":"b","extensionName":"a","extra":1})");
  EXPECT_EQ(find("a", "b"), (Entities{{"a", "b", std::nullopt}}));
}

TEST_F(VariablesStoreTest, ARowThatIsNoEntityIsSkippedByTheFindAndFailsEveryRemoval) {
  upsert(value_of("a", "x", "1"));
  // The missing variableName makes this row unreadable, even though its extension name is valid.
  f_.put_sql(table_, "stray", R"({"extensionName":"a","variableValue":null})");
  EXPECT_EQ(find("a", "x"), (Entities{value_of("a", "x", "1")}));
  const std::string entity_error =
      "store-cli-extensions-variables-entity-from-json-value-error: missing field `variableName`";
  // Neither removal concerns extension "a", yet both fail, since every row has to convert before
  // its names are compared.
  EXPECT_EQ(
      outcome(run(ext_variables_remove_by_extension_and_name(store_, "other", "y"))),
      "store-cli-extensions-variables-remove-by-extension-id-and-name-error: " + entity_error);
  EXPECT_EQ(outcome(run(ext_variables_remove_by_extension_id(store_, "other"))),
            "store-cli-extensions-variables-remove-by-extension-id-error: " + entity_error);
  EXPECT_EQ(
      outcome(run(ext_variables_upsert(store_, value_of("a", "x", "2")))),
      "store-cli-extensions-variables-remove-by-extension-id-and-name-error: " + entity_error);
  // The removal had deleted the variable's row, met before the stray one; nothing was written.
  EXPECT_EQ(f_.rows(table_), (Rows{{"stray", R"({"extensionName":"a","variableValue":null})"}}));
}

TEST_F(VariablesStoreTest, TwoPairsOfOneKeyKeepTheFirstRow) {
  // Both pairs give the key "a-b-c": "a-b" with "c", and "a" with "b-c". The removal for the
  // second pair finds no row with its names, so the first pair's row is still there when the write
  // checks the key, and the write is refused.
  upsert(value_of("a-b", "c", "1"));
  const Rows before = f_.rows(table_);
  EXPECT_EQ(outcome(run(ext_variables_upsert(store_, value_of("a", "b-c", "2")))),
            "store-cli-extensions-variable-upsert: "
            "store-cli-extensions-variable-key-collision key=a-b-c");
  // The reset takes the same path of removal and then write, so it meets the same collision,
  // reported under its own key.
  storage::Extension other{.name = "a", .variables = {{"b-c", jsbridge::ExternalVariable{}}}};
  EXPECT_EQ(outcome(run(ext_variables_insert_all(store_, other))),
            "store-cli-extensions-variables-insert-all: "
            "store-cli-extensions-variable-key-collision key=a-b-c");
  EXPECT_EQ(f_.rows(table_), before);
  // Its own pair rewrites the row.
  upsert(value_of("a-b", "c", "3"));
  EXPECT_EQ(find("a-b", "c"), (Entities{value_of("a-b", "c", "3")}));
}

TEST_F(VariablesStoreTest, WriteFailuresCarryTheOperationsKeys) {
  // The row's key would be "a-x", which the refusal covers. The table is empty, so the preceding
  // removal succeeds and the error comes from the write.
  f_.refuse_writes(table_, "a-");
  auto upserted = run(ext_variables_upsert(store_, value_of("a", "x", "1")));
  ASSERT_FALSE(upserted);
  EXPECT_EQ(upserted.error().chain()[0], "store-cli-extensions-variable-upsert");
  EXPECT_EQ(upserted.error().chain()[1], "kv-store-set");
  storage::Extension e{.name = "a", .variables = {{"x", jsbridge::ExternalVariable{}}}};
  auto reset = run(ext_variables_insert_all(store_, e));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().chain()[0], "store-cli-extensions-variables-insert-all");
  EXPECT_EQ(reset.error().chain()[1], "kv-store-set");
  // Neither failed write may leave a row behind.
  EXPECT_EQ(f_.rows(table_), Rows{});
}

}  // namespace
}  // namespace tw::features::ext::storage_variables
