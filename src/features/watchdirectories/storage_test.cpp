// The watch-folder settings store over a real encrypted database and the real saved presets: the
// four fields and the presets as overrides of the selected saved preset, rows of the wrong shape,
// the reset with its prefix repair, and a saved preset that cannot be read.
#include "features/watchdirectories/storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "features/watchdirectories/presets_diff.h"
#include "features/watchdirectories/test_support.h"

namespace tw::features::watchdirectories {
namespace {

using testing::Json;
using testing::WatchSettingsFixture;
namespace s = storage;
using common::InputFileBehaviourParams;
using common::MediaType;
using common::OutputFileDirectoryParams;
using common::OutputFileNameParams;

// Serves as key text only: no test creates this directory, and the store uses the text exactly as
// given.
constexpr char kDir[] = "/w/in";

// GoogleTest builds a new object of this class for each test, so each test starts from the fixture
// constructor's saved preset "a" and no test sees another's rows. Set-up problems surface as
// exceptions from the fixture's helpers, not as assertions.
class WatchDirectoriesStorageTest : public ::testing::Test, public WatchSettingsFixture {
 protected:
  // A failed read is recorded as a test failure and then returned as false, so an
  // EXPECT_FALSE(has()) cannot pass unnoticed on an error.
  bool has(std::optional<MediaType> type = std::nullopt, const std::string& dir = kDir) {
    auto r = run(s::has_directory_settings(store, dir, type));
    EXPECT_TRUE(r) << r.error().full_text();
    return r && *r;
  }
  // The effective value of one field as its JSON text.
  std::string effective(std::string_view suffix, const std::string& dir = kDir) {
    // The suffix picks the typed getter, and whatever matches none of the three tests falls
    // through to the copy switch. A field added to kFields therefore needs its own branch here and
    // in set_from_text.
    if (suffix == kOutputDirectorySuffix)
      return wire::write_json(run(s::get_output_directory(store, dir)).value());
    if (suffix == kOutputFileNameSuffix)
      return wire::write_json(run(s::get_output_file_name(store, dir)).value());
    if (suffix == kInputFileBehaviourSuffix)
      return wire::write_json(run(s::get_input_file_behaviour(store, dir)).value());
    return wire::write_json(run(s::get_enable_copy_fs_metadata(store, dir)).value());
  }
  // Goes through the typed setter, so the comparison with the saved preset takes place; put_row
  // writes the text as it is and skips that. The text has to read as the field's type, since the
  // parsed result is dereferenced directly.
  Result<void> set_from_text(std::string_view suffix, const std::string& text,
                             const std::string& dir = kDir) {
    if (suffix == kOutputDirectorySuffix)
      return run(
          s::set_output_directory(store, dir, *wire::read_json<OutputFileDirectoryParams>(text)));
    if (suffix == kOutputFileNameSuffix)
      return run(s::set_output_file_name(store, dir, *wire::read_json<OutputFileNameParams>(text)));
    if (suffix == kInputFileBehaviourSuffix)
      return run(s::set_input_file_behaviour(store, dir,
                                             *wire::read_json<InputFileBehaviourParams>(text)));
    return run(s::set_enable_copy_fs_metadata(store, dir, *wire::read_json<bool>(text)));
  }
};

// Both texts are compared character for character with rows and with write_json output, so they
// must be in the serializer's own form: its member order and no spaces. `other` must differ from
// `baseline`, or setting it would leave no row.
struct FieldCase {
  std::string_view suffix;
  std::string baseline;  // the saved preset's value
  std::string other;
};
// The baselines repeat what the WatchSettingsFixture constructor stores for preset "a"; changing
// one side alone breaks the tests that start from them.
const FieldCase kFields[] = {
    {kOutputDirectorySuffix, R"({"type":"custom","directory":"/out"})",
     R"({"type":"sameAsInput"})"},
    {kOutputFileNameSuffix, R"({"type":"specificName","name":"n"})",
     R"({"type":"buildFromPattern","pattern":"{input}"})"},
    {kInputFileBehaviourSuffix, R"({"type":"keep"})", R"({"type":"moveToTrash"})"},
    {kEnableCopyFsMetadataSuffix, "true", "false"},
};

TEST_F(WatchDirectoriesStorageTest, AFieldIsStoredOnlyWhileItDiffersFromTheSavedPreset) {
  // The fields share one folder, and has() looks at all four. Each pass must end with its row
  // removed, or the next pass would fail its first has() check.
  for (const auto& f : kFields) {
    // The call is qualified because the variable `key` already hides the fixture's function of
    // that name inside its own initializer.
    const std::string key = WatchSettingsFixture::key(kDir, f.suffix);
    // Never set: the saved preset's value.
    EXPECT_EQ(effective(f.suffix), f.baseline) << f.suffix;
    // Reading a value that was never set must not create a row for it.
    EXPECT_EQ(row(key), std::nullopt);
    EXPECT_FALSE(has());
    // Another value: stored in its tagged form.
    ASSERT_TRUE(set_from_text(f.suffix, f.other)) << f.suffix;
    EXPECT_EQ(row(key), f.other);
    EXPECT_EQ(effective(f.suffix), f.other);
    EXPECT_TRUE(has());
    // The saved preset's own value: the row goes.
    ASSERT_TRUE(set_from_text(f.suffix, f.baseline)) << f.suffix;
    EXPECT_EQ(row(key), std::nullopt) << f.suffix;
    EXPECT_FALSE(has()) << f.suffix;
  }
  // Another text of the same folder is another folder.
  ASSERT_TRUE(set_from_text(kInputFileBehaviourSuffix, R"({"type":"moveToTrash"})", "/w/in/"));
  // The loop left "/w/in" without rows, so the row just written under "/w/in/" is the only one;
  // the trailing slash alone keeps the two folders apart.
  EXPECT_FALSE(has());
  EXPECT_TRUE(has(std::nullopt, "/w/in/"));
}

TEST_F(WatchDirectoriesStorageTest, ARowFollowsTheSavedPresetsLaterChangesWithoutBeingRewritten) {
  const std::string key = WatchSettingsFixture::key(kDir, kOutputDirectorySuffix);
  const std::string mine = R"({"type":"custom","directory":"/mine"})";
  ASSERT_TRUE(set_from_text(kOutputDirectorySuffix, mine));
  // The saved preset now holds the same value as the row. has() compares effective values and not
  // the presence of rows, so it turns false while the row stays as written.
  set_baseline("output_directory", mine);
  EXPECT_FALSE(has());
  EXPECT_EQ(row(key), mine);
  // Moving the preset away again brings the untouched row back into effect: "/mine" against
  // sameAsInput is a difference.
  set_baseline("output_directory", R"({"type":"sameAsInput"})");
  EXPECT_TRUE(has());
}

TEST_F(WatchDirectoriesStorageTest, ARowOfTheWrongShapeFailsItsReadsUntilItIsWrittenAgain) {
  struct Case {
    std::string_view suffix;
    const char* bad;
    std::vector<std::string> keys;  // outermost first, before the store's own
  };
  // Each bad text is valid JSON of the wrong shape, so it is the conversion to the field's type
  // that fails. The copy switch lists one key because its getter adds no directory-json key.
  const Case cases[] = {
      {kOutputDirectorySuffix,
       R"({"type":"elsewhere"})",
       {"watch-directories-get-output-directory", "watch-directories-get-directory-json"}},
      {kOutputFileNameSuffix,
       "7",
       {"watch-directories-get-output-file-name", "watch-directories-get-directory-json"}},
      {kInputFileBehaviourSuffix,
       "null",
       {"watch-directories-get-input-file-behaviour", "watch-directories-get-directory-json"}},
      {kEnableCopyFsMetadataSuffix, R"("yes")", {"watch-directories-get-enable-copy-fs-metadata"}},
  };
  for (const auto& c : cases) {
    put_row(WatchSettingsFixture::key(kDir, c.suffix), c.bad);
    // The two reads return different result types. Each wrapper drops the value and passes the
    // error on, so both fit one list and must show the same chain.
    std::vector<std::function<Result<void>()>> reads = {
        [&]() -> Result<void> {
          auto r = run(s::get_directory_file_params(store, kDir));
          if (!r) return fail(std::move(r).error());
          return {};
        },
        [&]() -> Result<void> {
          auto r = run(s::has_directory_settings(store, kDir, std::nullopt));
          if (!r) return fail(std::move(r).error());
          return {};
        },
    };
    for (auto& read : reads) {
      auto r = read();
      ASSERT_FALSE(r) << c.suffix;
      const auto& chain = r.error().chain();
      // Ensures the chain has an entry after the expected keys, which both the prefix comparison
      // and the index below rely on. With two expected keys it needs at least three entries, and
      // chain[2] is the key-value store's own.
      ASSERT_GT(chain.size(), c.keys.size());
      EXPECT_TRUE(std::equal(c.keys.begin(), c.keys.end(), chain.begin())) << r.error().full_text();
      EXPECT_TRUE(chain[c.keys.size()].starts_with("kv-store-get-deserialize key="))
          << r.error().full_text();
    }
    // Writing the field again mends it.
    const auto& field = *std::ranges::find(kFields, c.suffix, &FieldCase::suffix);
    // The setter succeeds although the row it replaces does not read.
    ASSERT_TRUE(set_from_text(c.suffix, field.other));
    EXPECT_EQ(effective(c.suffix), field.other);
    // Writing the baseline deletes the row, so the next case starts with its own bad row as the
    // only one and the final has() finds no difference.
    ASSERT_TRUE(set_from_text(c.suffix, field.baseline));
  }
  EXPECT_FALSE(has());
}

TEST_F(WatchDirectoriesStorageTest, PresetsStoreTheirDifferenceAndReadBackMerged) {
  const std::string key = presets_key(kDir, MediaType::video);
  struct Case {
    const char* written;
    std::optional<std::string> row;
    const char* read;
  };
  // The cases run in order over one row, and each difference is taken against the saved preset,
  // not the previous row. A member left out is no difference: {"a":1} stores nothing. 1.0 against
  // the integer 1 is one. {"b":{"x":1}} is stored whole, yet y comes back because the merge goes
  // into nested objects. A null is stored and removes the member on reading. The last case deletes
  // the row that the null left.
  const Case cases[] = {
      {R"({"a":1})", std::nullopt, testing::kBaselineVideo},
      {R"({"a":2})", R"({"a":2})", R"({"a":2,"b":{"x":1,"y":2}})"},
      {R"({"a":1.0})", R"({"a":1.0})", R"({"a":1.0,"b":{"x":1,"y":2}})"},
      {R"({"b":{"x":1}})", R"({"b":{"x":1}})", R"({"a":1,"b":{"x":1,"y":2}})"},
      {R"({"a":null})", R"({"a":null})", R"({"b":{"x":1,"y":2}})"},
      {testing::kBaselineVideo, std::nullopt, testing::kBaselineVideo},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(
        run(s::set_directory_media_presets(store, kDir, MediaType::video, Json::parse(c.written))))
        << c.written;
    EXPECT_EQ(row(key), c.row) << c.written;
    auto read = run(s::get_directory_media_presets(store, kDir, MediaType::video));
    ASSERT_TRUE(read) << read.error().full_text();
    // The comparison uses json_values_equal because nlohmann's own == treats 1 and 1.0 as equal
    // and would miss the difference the third case is about.
    EXPECT_TRUE(json_values_equal(*read, Json::parse(c.read))) << c.written << ": " << read->dump();
  }
  for (const char* refused : {"[]", R"("s")", "null"}) {
    auto r =
        run(s::set_directory_media_presets(store, kDir, MediaType::video, Json::parse(refused)));
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"watch-directories-set-presets-diff",
                                        "watch-directories-media-presets-next-not-object"}));
  }
  // The saved presets refuse a presets row that is not an object themselves, so the store's own
  // baseline check is not reached: their failure passes through unchanged.
  f_.put(mediapresets::testing::StoreFixture::presets_key("a", MediaType::pdf), "[]");
  // The object passed in is valid, so the failure can only come from reading the saved preset.
  auto r = run(s::set_directory_media_presets(store, kDir, MediaType::pdf, Json::object()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "media-presets-normalize-reusable");
  // The last case above had removed the video row, so zero rows shows that neither the refused
  // values nor the failed pdf write stored anything.
  EXPECT_EQ(row_count(), 0u);
}

TEST_F(WatchDirectoriesStorageTest, TheTestWithAMediaTypeLooksAtThatTypesPresetsOnly) {
  ASSERT_TRUE(run(
      s::set_directory_media_presets(store, kDir, MediaType::video, Json::parse(R"({"a":2})"))));
  EXPECT_TRUE(has(MediaType::video));
  EXPECT_FALSE(has(MediaType::image));
  EXPECT_FALSE(has(MediaType::pdf));
  EXPECT_TRUE(has());
  // A field counts for every media type.
  ASSERT_TRUE(set_from_text(kEnableCopyFsMetadataSuffix, "false"));
  EXPECT_TRUE(has(MediaType::image));
}

TEST_F(WatchDirectoriesStorageTest, AResetRemovesTheFoldersOwnRowsOnly) {
  // "/in/What?" has keys that begin with the prefix of "/in/What".
  const std::vector<std::string> folders = {"/in/What", "/in/What?", "/elsewhere"};
  // Eight keys for a folder: four fields and four media types. Three folders give the 24 rows
  // counted below, and one reset leaves 16.
  auto all_rows = [&](const std::string& dir) {
    std::vector<std::string> keys;
    for (auto suffix : {kOutputDirectorySuffix, kOutputFileNameSuffix, kInputFileBehaviourSuffix,
                        kEnableCopyFsMetadataSuffix})
      keys.push_back(WatchSettingsFixture::key(dir, suffix));
    for (auto type : common::kAllMediaTypes)
      keys.push_back(presets_key(dir, type));
    return keys;
  };
  for (const auto& dir : folders)
    for (const auto& k : all_rows(dir))
      put_row(k, "{}");
  ASSERT_EQ(row_count(), 24u);
  ASSERT_TRUE(run(s::reset_directory_settings(store, "/in/What")));
  EXPECT_EQ(row_count(), 16u);
  for (const auto& k : all_rows("/in/What"))
    EXPECT_EQ(row(k), std::nullopt) << k;
  for (const auto& k : all_rows("/in/What?"))
    EXPECT_EQ(row(k), "{}") << k;
  // Resetting a folder that has no rows left succeeds and deletes nothing.
  ASSERT_TRUE(run(s::reset_directory_settings(store, "/in/What")));
  EXPECT_EQ(row_count(), 16u);

  // A failing delete stops the reset; the rows after it stay.
  auto entries = run(service::kv_store::kv_store_entries(store.table())).value();
  // Collects the folder's keys in listing order, which is the order the reset deletes in, so a
  // position in `order` tells which rows go before the refused one.
  std::vector<std::string> order;
  for (const auto& [k, v] : entries)
    if (is_directory_row_key(k, directory_key_prefix("/in/What?"))) order.push_back(k);
  ASSERT_EQ(order.size(), 8u);
  // SQLite's ABORT undoes the failing statement only. The deletes of order[0] to order[2] were
  // statements of their own and stay done, while order[3] to order[7] remain.
  sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON " + store.table().quoted() +
      " WHEN OLD.key = '" + order[3] + "' BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
  auto r = run(s::reset_directory_settings(store, "/in/What?"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().full_text().find("delete refused"), std::string::npos);
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(row(order[i]).has_value(), i >= 3) << order[i];
  sql("DROP TRIGGER refuse_delete");

  // A row anywhere that is not JSON fails every reset with the listing failure.
  put_row("some_other_key", "not json");
  r = run(s::reset_directory_settings(store, "/elsewhere"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "kv-store-entries-deserialize") << r.error().full_text();
  // The listing fails before the first delete, so the folder's rows are still there.
  EXPECT_EQ(row(all_rows("/elsewhere").front()), "{}");
}

TEST_F(WatchDirectoriesStorageTest, WithoutASelectedSavedPresetOnlyTheResetAndTheTableWork) {
  // All four fields are overridden, which shows that even a folder needing nothing from the saved
  // preset fails without one.
  for (const auto& f : kFields)
    put_row(WatchSettingsFixture::key(kDir, f.suffix), f.other);
  // This removes the selection from the saved presets' table, f_.table; the watch-folder rows are
  // in store.table() and are not touched.
  check(
      run(service::kv_store::kv_store_delete(f_.table, std::string(mediapresets::kSelectedIdKey))));
  const auto before = row_count();
  const std::string baseline_key = s::kGetBaselineKey;
  std::vector<Error> field_failures;
  // ASSERT_FALSE returns from the lambda only, so after an unexpected success the remaining calls
  // still run. The parameter is `auto` because the results carry different types.
  auto collect = [&](auto r) {
    ASSERT_FALSE(r);
    field_failures.push_back(std::move(r).error());
  };
  collect(run(s::get_output_directory(store, kDir)));
  collect(run(s::get_output_file_name(store, kDir)));
  collect(run(s::get_input_file_behaviour(store, kDir)));
  collect(run(s::get_enable_copy_fs_metadata(store, kDir)));
  collect(run(s::get_directory_file_params(store, kDir)));
  // The file settings are tested before the presets, so even with a media type the failure carries
  // the file settings' key.
  collect(run(s::has_directory_settings(store, kDir, MediaType::video)));
  // With a readable preset, writing these baselines would delete the four rows; the unchanged
  // count below shows that the failed setters deleted nothing.
  for (const auto& f : kFields)
    collect(set_from_text(f.suffix, f.baseline));
  for (const auto& e : field_failures)
    EXPECT_EQ(e.message(), baseline_key) << e.full_text();
  auto presets = run(s::get_directory_media_presets(store, kDir, MediaType::video));
  ASSERT_FALSE(presets);
  EXPECT_EQ(presets.error().message(), "media-presets-selected-id-missing");
  auto written =
      run(s::set_directory_media_presets(store, kDir, MediaType::video, Json::parse("{}")));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "media-presets-selected-id-missing");
  EXPECT_EQ(row_count(), before);
  // The fixture has already created the table, so this also shows that init_table can run again
  // without failing. The reset then removes the four rows without reading the preset.
  EXPECT_TRUE(run(s::init_table(store)));
  EXPECT_TRUE(run(s::reset_directory_settings(store, kDir)));
  EXPECT_EQ(row_count(), 0u);
}

}  // namespace
}  // namespace tw::features::watchdirectories
