// The import's storing step over the real catalogue stores: an extension that cannot be stored
// whole leaves nothing of itself behind, neither its record nor its publisher link.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "features/ext/publishing/import.h"
#include "features/ext/storage/catalogue_test_support.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::publishing {
namespace {

using Rows = std::map<std::string, std::string>;
using storage::Extension;
using storage_publishers::VerificationStatus;

// Builds a record with one variable. The name and the variable are parameters because the two
// joined with "-" form the key of the variable's row, which the tests make collide.
Extension record(std::string name, std::string variable) {
  jsbridge::ExternalVariable spec;
  spec.description = "d";
  return Extension{.kind = storage::ExtensionKind::external,
                   .supported_media_type = common::MediaType::video,
                   .version = 1,
                   .name = std::move(name),
                   .description = "d",
                   .import_source = storage::ImportSource::local_file,
                   .code_js = "export default {}",
                   .variables = {{std::move(variable), spec}}};
}

using Catalogue = storage::testing::CatalogueFixture;

// Passes false for replace, so a store that fails here cannot be explained by the removal of an
// installed extension.
Result<void> store(Catalogue& f, const Extension& e) {
  return f.run(ext_import_store_extension(f.store, e, ext_import_local_publisher(),
                                          VerificationStatus::unknown, false));
}
// An empty result means that the extension has no publisher link. A failed read would also give an
// empty result, so it is reported as a test failure first.
std::optional<std::string> link(Catalogue& f, const std::string& name) {
  auto id = f.run(
      storage_publishers::ext_publishers_get_extension_publisher_id(f.store.publishers(), name));
  EXPECT_TRUE(id) << id.error().full_text();
  return id ? *id : std::nullopt;
}

// Both cases make the variable reset fail on rows that were there before the import, then compare
// whole tables to see that the attempt was undone.
TEST(ImportStore, AnExtensionWhoseVariablesCannotBeResetIsNotLeftStored) {
  struct Case {
    const char* what;
    // Rows of the variables table before the import.
    Rows variables;
    // Part of the expected error text; it shows that the import failed for the reason of its case
    // and not for some other one.
    const char* error_part;
  };
  const Case cases[] = {
      // "a" + "b-c" joins to the key of "a-b" + "c".
      {"key held by another pair",
       {{"a-b-c", R"({"extensionName":"a-b","variableName":"c","variableValue":null})"}},
       "store-cli-extensions-variable-key-collision key=a-b-c"},
      {"unreadable row", {{"x", R"({"extensionName":"another"})"}}, "missing field `variableName`"},
  };
  for (const Case& c : cases) {
    // A new catalogue for each case, so the rows put in for one cannot affect the next.
    Catalogue f;
    for (const auto& [key, text] : c.variables)
      f.kv.put_sql(f.variables_table, key, text);

    auto stored = store(f, record("a", "b-c"));
    ASSERT_FALSE(stored) << c.what;
    EXPECT_NE(stored.error().full_text().find(c.error_part), std::string::npos)
        << c.what << ": " << stored.error().full_text();
    EXPECT_EQ(f.kv.rows(f.extensions_table), Rows{}) << c.what;
    EXPECT_EQ(link(f, "a"), std::nullopt) << c.what;
    // The rows from before the import must survive unchanged: undoing the import may remove what
    // it wrote, but not the row of another extension that caused the failure.
    EXPECT_EQ(f.kv.rows(f.variables_table), c.variables) << c.what;
    // The publishers table must be empty too, so no local publisher stays behind without an
    // extension.
    EXPECT_EQ(f.kv.rows(f.publishers_table), Rows{}) << c.what;
  }
}

TEST(ImportStore, ThePairThatHeldTheKeyFirstStaysInstalled) {
  Catalogue f;
  ASSERT_TRUE(store(f, record("a-b", "c")));
  // Taken after the first store, so the later comparison shows that the second attempt neither
  // overwrote nor removed the shared key "a-b-c".
  const Rows before = f.kv.rows(f.variables_table);
  ASSERT_FALSE(store(f, record("a", "b-c")));

  auto first = f.run(storage::ext_store_get_extension(f.store, "a-b"));
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ(first->name, "a-b");
  // Both imports use the same local publisher, so undoing the link of "a" must leave the link of
  // "a-b" in place.
  EXPECT_EQ(link(f, "a-b"), std::optional<std::string>("local"));
  EXPECT_EQ(f.kv.rows(f.variables_table), before);
  EXPECT_EQ(f.kv.rows(f.extensions_table).size(), 1u);
}

}  // namespace
}  // namespace tw::features::ext::publishing
