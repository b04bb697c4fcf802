/*
 * Runs the extension store against the tables of a fixture and mostly compares whole tables, so
 * that a row too many is caught as well as a missing one. The tests write through the store or
 * straight into a table, run store calls to their end, and check the result or its error text. The
 * failure tests refuse one statement or plant an unreadable row, then look at which rows are left,
 * since these show where the steps stopped. The small builders below make both the input and the
 * expected rows.
 */
#include "features/ext/storage/storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "features/ext/storage/catalogue_test_support.h"
#include "utils/wire/wire.h"

namespace tw::features::ext::storage {
namespace {

using jsbridge::EmbeddedDependencyExecutableVariable;
using jsbridge::ExternalVariable;
using Rows = std::map<std::string, std::string>;
using storage_variables::VariableEntity;
using storage_variables::VariableEntityString;

// A variable whose stored value an upsert puts back to none, unlike one from embedded(), which
// gets no row in the variables table.
jsbridge::VariableSpec external(std::string description) {
  ExternalVariable v;
  v.description = std::move(description);
  return v;
}
jsbridge::VariableSpec embedded(std::string tool) {
  return EmbeddedDependencyExecutableVariable{std::move(tool), "tool"};
}

// Equal arguments give equal records, which lets the tests call this once to store a record and
// again to state what they expect. The default type is video, and this matters to the tests of
// preferences.
Extension record(std::string name, jsbridge::VariableSpecs variables = {},
                 common::MediaType type = common::MediaType::video) {
  return Extension{.kind = ExtensionKind::external,
                   .supported_media_type = type,
                   .version = 1,
                   .name = std::move(name),
                   .description = "d",
                   .import_source = ImportSource::url,
                   .code_js = "export default {}",
                   .variables = std::move(variables)};
}

// The text a row of the variables table should hold. A nullopt value stands for a variable that is
// declared but has no value, as an upsert leaves it; an empty string would be a value.
std::string entity_text(const std::string& ext, const std::string& var,
                        std::optional<std::string> value) {
  VariableEntity e{ext, var, std::nullopt};
  if (value) e.variable_value = VariableEntityString{*value};
  return wire::write_json(e);
}

class ExtensionStoreTest : public ::testing::Test {
 protected:
  // Drives one task to its end and returns its result, so each test reads as a plain sequence of
  // calls.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return f_.run(std::move(task));
  }
  // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
  // calling test goes on with the record unwritten.
  void upsert(const Extension& e) {
    auto r = run(ext_store_upsert_extension(f_.store, e));
    ASSERT_TRUE(r) << r.error().full_text();
  }
  void set_value(const std::string& ext, const std::string& var, std::string value) {
    auto r = run(storage_variables::ext_variables_upsert(
        f_.variables, {ext, var, VariableEntityString{std::move(value)}}));
    ASSERT_TRUE(r) << r.error().full_text();
  }
  // Turns a result into text, so that one EXPECT_EQ covers both outcomes and a mismatch prints the
  // actual error. This overload takes Result<void>, which has no value; the template below takes
  // the others.
  std::string error_of(const Result<void>& r) { return r ? "success" : r.error().full_text(); }
  template <class T>
  std::string error_of(const Result<T>& r) {
    return r ? "success" : r.error().full_text();
  }

  testing::CatalogueFixture f_;
};

TEST_F(ExtensionStoreTest, GetMatchesTheNameExactlyAndAnEmptyTableListsNothing) {
  auto empty = run(ext_store_list_extensions(f_.store));
  ASSERT_TRUE(empty) << empty.error().full_text();
  EXPECT_TRUE(empty->empty());

  const Extension stored = record("sample-ext");
  upsert(stored);
  // Compares the whole table, so it also shows that the key is the plain name and that nothing
  // else was written.
  EXPECT_EQ(f_.kv.rows(f_.extensions_table), (Rows{{"sample-ext", wire::write_json(stored)}}));
  auto got = run(ext_store_get_extension(f_.store, "sample-ext"));
  ASSERT_TRUE(got) << got.error().full_text();
  EXPECT_EQ(*got, stored);
  // Names that differ only in case or by a space at either end must miss, and the error must
  // repeat the name exactly as it was asked for.
  for (const char* other : {"Sample-ext", "SAMPLE-EXT", "sample-ext ", " sample-ext"}) {
    EXPECT_EQ(error_of(run(ext_store_get_extension(f_.store, other))),
              std::string("cli-extensions-store-extension-not-found ") + other);
  }
}

TEST_F(ExtensionStoreTest, OneUnreadableRecordFailsEveryListButOnlyItsOwnGet) {
  upsert(record("good"));
  std::string broken = wire::write_json(record("broken"));
  // Cuts the 29 characters of the field, its value and the comma after it, so what is left is
  // still valid JSON and only the field is missing. This needs the writer to put no spaces in and
  // to write another field after this one.
  broken.replace(broken.find(R"("codeJs")"), std::string(R"("codeJs":"export default {}",)").size(),
                 "");
  // Goes past the store, which could not write a record without that field.
  f_.kv.put_sql(f_.extensions_table, "broken", broken);

  const std::string parse_error =
      "cli-extensions-store-extension-json-parse-error broken: missing field `codeJs`";
  EXPECT_EQ(error_of(run(ext_store_list_extensions(f_.store))), parse_error);
  // Accepts no record at all, so the error below can come only from converting the rows before the
  // predicate is asked.
  auto nothing = [](const Extension&) { return false; };
  EXPECT_EQ(error_of(run(ext_store_find_extensions(f_.store, nothing))), parse_error);
  EXPECT_EQ(error_of(run(ext_store_get_extension(f_.store, "good"))), "success");
  EXPECT_EQ(error_of(run(ext_store_get_extension(f_.store, "broken"))),
            "kv-store-get-deserialize key=broken: missing field `codeJs`");

  // With the broken row gone, the same find succeeds and is empty: a predicate that accepts
  // nothing is not an error.
  f_.kv.sql("DELETE FROM extensions WHERE key = 'broken'");
  auto none = run(ext_store_find_extensions(f_.store, nothing));
  ASSERT_TRUE(none) << none.error().full_text();
  EXPECT_TRUE(none->empty());
  auto predefined = [](const Extension& e) { return e.kind == ExtensionKind::embedded_predefined; };
  Extension builtin = record("builtin");
  // The only record of this kind in the table; "good" keeps the external kind from record(), so
  // the find must return one and the list both.
  builtin.kind = ExtensionKind::embedded_predefined;
  upsert(builtin);
  auto found = run(ext_store_find_extensions(f_.store, predefined));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (Extensions{{"builtin", builtin}}));
  auto all = run(ext_store_list_extensions(f_.store));
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (Extensions{{"builtin", builtin}, {"good", record("good")}}));
}

// A list after a list hands out the same records again, but any change of a row in between is
// seen, whoever made it: the store's own writers through any of its copies, the table's functions
// called directly, or a statement of the test's own.
TEST_F(ExtensionStoreTest, AListSeesEveryChangeOfTheRowsSinceTheListBefore) {
  // Copied before the first list, so it shows that what one copy has listed or written counts for
  // the other as well.
  const Storage other_copy = f_.store;
  Extension first_v2 = record("first");
  first_v2.version = 2;
  Extension written_directly = record("direct", {}, common::MediaType::image);
  // One change of the table and the full list that must follow it.
  struct Step {
    const char* writer;
    std::function<void()> write;
    Extensions expected;
  };
  // The steps share one fixture and build on each other, so their order matters and each expected
  // map holds everything stored so far. The two steps that write nothing cover a list of an empty
  // table and a list repeated with no change in between.
  const std::vector<Step> steps = {
      {"nothing", [] {}, {}},
      {"an install",
       [&] { ASSERT_TRUE(run(ext_store_upsert_extension(f_.store, record("first")))); },
       {{"first", record("first")}}},
      {"nothing again", [] {}, {{"first", record("first")}}},
      {"an install through another copy",
       [&] { ASSERT_TRUE(run(ext_store_upsert_extension(other_copy, record("second")))); },
       {{"first", record("first")}, {"second", record("second")}}},
      {"an update",
       [&] { ASSERT_TRUE(run(ext_store_upsert_extension(f_.store, first_v2))); },
       {{"first", first_v2}, {"second", record("second")}}},
      {"the table's own write",
       [&] {
         ASSERT_TRUE(
             run(service::kv_store::kv_store_set(f_.extensions_table, "direct", written_directly)));
       },
       {{"direct", written_directly}, {"first", first_v2}, {"second", record("second")}}},
      {"a removal through another copy",
       [&] { ASSERT_TRUE(run(ext_store_delete_extension(other_copy, "second"))); },
       {{"direct", written_directly}, {"first", first_v2}}},
      {"a statement of the test's own",
       [&] { f_.kv.sql("DELETE FROM extensions WHERE key = 'first'"); },
       {{"direct", written_directly}}},
      {"an install after the statement",
       [&] { ASSERT_TRUE(run(ext_store_upsert_extension(f_.store, record("third")))); },
       {{"direct", written_directly}, {"third", record("third")}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.writer);
    // A failed assertion inside the lambda leaves only the lambda, so the list below is still
    // checked.
    step.write();
    auto listed = run(ext_store_list_extensions(f_.store));
    ASSERT_TRUE(listed) << listed.error().full_text();
    EXPECT_EQ(*listed, step.expected);
    // A find picks from the same records.
    auto is_image = [](const Extension& e) {
      return e.supported_media_type == common::MediaType::image;
    };
    // Worked out from the step's own records: empty until "direct" is written, the only image
    // here, and holding just that one from then on.
    Extensions expected_images;
    for (const auto& [name, e] : step.expected)
      if (is_image(e)) expected_images.emplace(name, e);
    // Asked through the other copy right after a list through the first, with no write in between.
    auto images = run(ext_store_find_extensions(other_copy, is_image));
    ASSERT_TRUE(images) << images.error().full_text();
    EXPECT_EQ(*images, expected_images);
  }
}

// Covers three values at once: one the new record declares, one only the old record declared, and
// one of another extension under the same variable name.
TEST_F(ExtensionStoreTest, UpsertReplacesTheRecordAndResetsOnlyItsDeclaredExternalVariables) {
  upsert(record("sample-ext", {{"level", external("l")}, {"old", external("o")}}));
  set_value("sample-ext", "level", "high");
  set_value("sample-ext", "old", "kept");
  set_value("other-ext", "level", "theirs");

  // Keeps "level", drops "old" and adds an embedded tool, so each kind of change is in one update.
  Extension next = record("sample-ext", {{"level", external("l2")}, {"tool", embedded("ffmpeg")}});
  next.version = 2;
  upsert(next);
  EXPECT_EQ(f_.kv.rows(f_.extensions_table), (Rows{{"sample-ext", wire::write_json(next)}}));
  // Only "level" of this extension loses its value. "old" keeps "kept" because the new record does
  // not name it, and "tool" gets no row.
  EXPECT_EQ(f_.kv.rows(f_.variables_table),
            (Rows{{"sample-ext-level", entity_text("sample-ext", "level", std::nullopt)},
                  {"sample-ext-old", entity_text("sample-ext", "old", "kept")},
                  {"other-ext-level", entity_text("other-ext", "level", "theirs")}}));
}

// The count of two shows that both records were stored, so the empty variables table is not the
// result of a failed write.
TEST_F(ExtensionStoreTest, RecordsWithoutExternalVariablesWriteOnlyTheirRow) {
  upsert(record("plain"));
  upsert(record("tools", {{"tool", embedded("ffmpeg")}, {"probe", embedded("ffprobe")}}));
  EXPECT_EQ(f_.kv.rows(f_.extensions_table).size(), 2u);
  EXPECT_EQ(f_.kv.rows(f_.variables_table), Rows{});
}

TEST_F(ExtensionStoreTest, AnUnreadableVariableRowFailsTheResetAfterTheRecordIsWritten) {
  // The row belongs to another extension and its key matches nothing here, yet it stops the reset,
  // which has to read rows to find those it should change.
  f_.kv.put_sql(f_.variables_table, "x", R"({"extensionName":"another"})");
  const Extension e = record("sample-ext", {{"level", external("l")}});
  EXPECT_EQ(error_of(run(ext_store_upsert_extension(f_.store, e))),
            "cli-extensions-store-upsert-extension-variables-error sample-ext: "
            "store-cli-extensions-variables-remove-by-extension-id-and-name-error: "
            "store-cli-extensions-variables-entity-from-json-value-error: "
            "missing field `variableName`");
  // The record was written before the reset failed and is not taken back.
  EXPECT_EQ(f_.kv.rows(f_.extensions_table), (Rows{{"sample-ext", wire::write_json(e)}}));
  // Without external variables there is nothing to reset.
  upsert(record("tools", {{"tool", embedded("ffmpeg")}}));
}

// The value set first is what proves the order: had the reset run before or despite the failed
// write, "high" would be gone.
TEST_F(ExtensionStoreTest, AFailedRecordWriteWritesNothing) {
  set_value("sample-ext", "level", "high");
  f_.kv.refuse_writes(f_.extensions_table, "sample-ext");
  auto r =
      run(ext_store_upsert_extension(f_.store, record("sample-ext", {{"level", external("")}})));
  ASSERT_FALSE(r);
  // Asserted rather than expected, since the two lookups below would read past the end of a
  // shorter chain. Further entries are allowed and not compared.
  ASSERT_GE(r.error().chain().size(), 2u);
  EXPECT_EQ(r.error().chain()[0],
            "cli-extensions-store-upsert-extension-json-stringify-error sample-ext");
  EXPECT_EQ(r.error().chain()[1], "kv-store-set");
  EXPECT_EQ(f_.kv.rows(f_.extensions_table), Rows{});
  EXPECT_EQ(f_.kv.rows(f_.variables_table),
            (Rows{{"sample-ext-level", entity_text("sample-ext", "level", "high")}}));
}

// --- deleting an extension ------------------------------------------------------------------

const storage_publishers::Publisher kPublisher{"tw", "Tarnwhistle", "https://example.org", "S0VZ"};

// Without a record the media type is unknown, so the delete clears the link and the values but has
// no preference to look at.
TEST_F(ExtensionStoreTest, DeletingANameWithoutRecordRemovesStrayRowsAndNoPreference) {
  set_value("sample-ext", "level", "high");
  // The key of this row, "sample-ext-hq-level", also starts with "sample-ext-". It must stay, so
  // rows have to be picked by the extension they name and not by the start of their key.
  set_value("sample-ext-hq", "level", "other's");
  ASSERT_TRUE(run(storage_publishers::ext_publishers_set_extension_publisher(
      f_.publishers, "sample-ext", kPublisher, storage_publishers::VerificationStatus::verified)));
  // Sets the preference for every media type, so a delete that guessed one would be caught
  // whichever it chose.
  for (auto type : common::kAllMediaTypes) {
    ASSERT_TRUE(run(usersettings::storage::usersettings_set_preferred_extension(
        f_.user_settings, type, "sample-ext")));
  }
  const Rows preferences = f_.kv.rows(f_.settings_table);

  EXPECT_EQ(error_of(run(ext_store_delete_extension(f_.store, "sample-ext"))), "success");
  EXPECT_EQ(f_.kv.rows(f_.variables_table),
            (Rows{{"sample-ext-hq-level", entity_text("sample-ext-hq", "level", "other's")}}));
  // Empty means that the publisher itself went too, along with the only link to it.
  EXPECT_EQ(f_.kv.rows(f_.publishers_table), Rows{});
  EXPECT_EQ(f_.kv.rows(f_.settings_table), preferences);
}

TEST_F(ExtensionStoreTest, DeletingThePreferredExtensionRemovesOnlyItsPreference) {
  upsert(record("first"));
  upsert(record("second"));
  upsert(record("images", {}, common::MediaType::image));
  ASSERT_TRUE(run(usersettings::storage::usersettings_set_preferred_extension(
      f_.user_settings, common::MediaType::video, "first")));
  // "first" is a video extension, so this preference does not fit its type. It is there to show
  // later that the delete looks only at the type in the record.
  ASSERT_TRUE(run(usersettings::storage::usersettings_set_preferred_extension(
      f_.user_settings, common::MediaType::image, "first")));

  // Each of these two has the type of a preference that is set, but both preferences name "first",
  // so neither may be removed.
  EXPECT_EQ(error_of(run(ext_store_delete_extension(f_.store, "second"))), "success");
  EXPECT_EQ(error_of(run(ext_store_delete_extension(f_.store, "images"))), "success");
  EXPECT_EQ(f_.kv.rows(f_.settings_table),
            (Rows{{"preferred_extension_MediaType::Video", R"("first")"},
                  {"preferred_extension_MediaType::Image", R"("first")"}}));
  // The record names its media type: only that preference goes.
  EXPECT_EQ(error_of(run(ext_store_delete_extension(f_.store, "first"))), "success");
  // The image preference still names "first", which no longer has a record.
  EXPECT_EQ(f_.kv.rows(f_.settings_table),
            (Rows{{"preferred_extension_MediaType::Image", R"("first")"}}));
  EXPECT_EQ(f_.kv.rows(f_.extensions_table), Rows{});
}

// Walks the delete through a failure at each of its steps and one full run, and reads off the
// tables how far it came.
TEST_F(ExtensionStoreTest, AFailedDeleteStepLeavesWhatTheStepsAfterItWouldHaveRemoved) {
  // One failing step, the start of the error it gives, and which rows must still be there
  // afterwards.
  struct Case {
    const char* step;
    // Makes the step fail.
    std::function<void(testing::CatalogueFixture&)> refuse;
    const char* error_start;
    bool record_left, link_left, first_variable_left, second_variable_left, preference_left;
  };
  // Listed in the order the delete runs, so the flags turn false from left to right. Values go one
  // row at a time: refusing "sample-ext-b" leaves that row while "sample-ext-a" is already gone.
  // The unreadable row "zz" fails the same step only after both of the extension's own rows were
  // removed.
  const std::vector<Case> cases = {
      {"record", [](auto& f) { f.kv.refuse(f.extensions_table, "DELETE", "sample-ext"); },
       "kv-store-delete", true, true, true, true, true},
      {"publisher link", [](auto& f) { f.kv.refuse(f.publishers_table, "DELETE", "extension:"); },
       "kv-store-delete", false, true, true, true, true},
      {"variable values", [](auto& f) { f.kv.refuse(f.variables_table, "DELETE", "sample-ext-b"); },
       "kv-store-delete", false, false, false, true, true},
      {"unreadable variable row",
       [](auto& f) { f.kv.put_sql(f.variables_table, "zz", R"({"extensionName":"x"})"); },
       "store-cli-extensions-variables-remove-by-extension-id-error: "
       "store-cli-extensions-variables-entity-from-json-value-error: "
       "missing field `variableName`",
       false, false, false, false, true},
      {"preference",
       [](auto& f) { f.kv.refuse(f.settings_table, "DELETE", "preferred_extension_"); },
       "kv-store-delete", false, false, false, false, true},
      {"none", [](auto&) {}, "success", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // A fresh fixture for each case, because a refusal or a planted row would otherwise carry over
    // into the next one.
    testing::CatalogueFixture f;
    ASSERT_TRUE(f.run(ext_store_upsert_extension(
        f.store, record("sample-ext", {{"a", external("")}, {"b", external("")}}))));
    ASSERT_TRUE(f.run(storage_publishers::ext_publishers_set_extension_publisher(
        f.publishers, "sample-ext", kPublisher, storage_publishers::VerificationStatus::verified)));
    ASSERT_TRUE(f.run(usersettings::storage::usersettings_set_preferred_extension(
        f.user_settings, common::MediaType::video, "sample-ext")));
    // Comes after the setup, so the refusal or the unreadable row can affect only the delete.
    c.refuse(f);

    auto r = f.run(ext_store_delete_extension(f.store, "sample-ext"));
    // Compares only the start, as the text of the refused statement follows it. When the delete
    // succeeds, the text is "success".
    EXPECT_EQ(error_of(r).substr(0, std::string(c.error_start).size()), c.error_start);
    EXPECT_EQ(f.kv.rows(f.extensions_table).contains("sample-ext"), c.record_left);
    EXPECT_EQ(f.kv.rows(f.publishers_table).contains("extension:sample-ext"), c.link_left);
    // Shares the flag of the link, because the publisher goes when its only link does and stays
    // when removing that link is refused.
    EXPECT_EQ(f.kv.rows(f.publishers_table).contains("publisher:tw"), c.link_left);
    EXPECT_EQ(f.kv.rows(f.variables_table).contains("sample-ext-a"), c.first_variable_left);
    EXPECT_EQ(f.kv.rows(f.variables_table).contains("sample-ext-b"), c.second_variable_left);
    EXPECT_EQ(f.kv.rows(f.settings_table).contains("preferred_extension_MediaType::Video"),
              c.preference_left);
  }
}

}  // namespace
}  // namespace tw::features::ext::storage
