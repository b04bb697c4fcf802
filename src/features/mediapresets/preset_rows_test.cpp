/*
 * Checks how the media presets' rows read and write by going through a real key-value database in
 * a temporary directory. Read tests store raw JSON text first and then call the typed readers, so
 * malformed rows can be tried too; write tests go the other way and compare the stored text byte
 * for byte. Key building and sorting are pure functions and are tested without a database. The
 * typed per-preset reads depend on the list row, so a test stores a list before it expects a
 * setting to be read.
 */
#include "features/mediapresets/preset_rows.h"

#include "lib/runtime/block_on.h"
#include "platform/credentials/memory_credential_store.h"
#include "service/sql/test_support.h"

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include <future>

namespace tw::features::mediapresets {
namespace {

namespace kv = service::kv_store;
using common::MediaType;
using Item = StoredReusableMediaPresetsItem;

class PresetRowsTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs. It uses EXPECT because the ASSERT macros
  // return from the function in a way a constructor does not allow.
  PresetRowsTest() {
    auto t = kv::kv_store_table_new(db_, "media_presets");
    EXPECT_TRUE(t);
    // This pattern is what an absent output file name row must read as, so the tests of defaults
    // repeat it word for word.
    rows_.emplace(*t, "{input} {counter}");
    EXPECT_TRUE(run(kv::kv_store_create_table(*t)));
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Starts the coroutine on the callers' pool and blocks the test's own thread until it has
    // finished, so calls made one after another here never overlap.
    return runtime::block_on(callers_.get_executor(), std::move(task));
  }
  // Writes the text as given, past the typed writers, which is how invalid rows get in. A failing
  // ASSERT leaves only this helper; the calling test goes on.
  void put(const std::string& key, const std::string& text) {
    ASSERT_TRUE(run(kv::kv_store_set_text(rows_->table(), key, text)));
  }
  // The outer result is unwrapped, and what remains is empty when the row does not exist.
  std::optional<std::string> text(const std::string& key) {
    return *run(kv::kv_store_get_text(rows_->table(), key));
  }
  // The id is pasted into the JSON unescaped, so it must hold no quote or backslash. The list has
  // this one preset and replaces any earlier list.
  void list_one(const std::string& id = "p1") {
    put(std::string(kItemsKey), R"([{"id":")" + id + R"(","displayName":"A","orderIndex":0}])");
  }

  // The order of declaration matters: the database is built from the directory, the key and the
  // blocking pool, so it must come after them, and is then destroyed before them.
  service::sql::testing::TempDir dir_{"preset-rows"};
  boost::asio::thread_pool callers_{2};
  boost::asio::thread_pool blocking_{2};
  service::sql::DatabaseEncryptionKey key_{
      std::make_shared<platform::credentials::MemoryCredentialStore>()};
  kv::KvDatabase db_{(dir_.path() / "kv.db").string(), key_, false, blocking_.get_executor()};
  std::optional<PresetRows> rows_;
};

TEST(PresetKeysTest, PerPresetKeysAndCapitalisedMediaTypes) {
  // The id may contain underscores itself, so a key cannot be split back into id and suffix at the
  // underscores.
  EXPECT_EQ(media_presets_reusable_key("preset_ABC",
                                       preset_setting_suffix(PresetSetting::kEnableCopyFsMetadata)),
            "media_presets_reusable_preset_ABC_enable_copy_fs_metadata");
  EXPECT_EQ(media_presets_reusable_key("x", media_type_presets_suffix(MediaType::pdf)),
            "media_presets_reusable_x_Pdf");
  EXPECT_EQ(media_type_presets_suffix(MediaType::gif), "Gif");
}

TEST(PresetOrderTest, TiesAreOrderedByNameThenIdAndRenumbered) {
  // Three items tie at index 2. "Alpha" sorts before "Same", and the two named "Same" fall back to
  // their ids, "a" before "b". "Zed" at 5 comes last, and the indexes 2, 2, 2, 5 become 0, 1, 2,
  // 3.
  std::vector<Item> items = {{"c", "Zed", std::nullopt, 5},
                             {"b", "Same", std::nullopt, 2},
                             {"a", "Same", std::nullopt, 2},
                             {"d", "Alpha", "k", 2}};
  media_presets_sort_renumber(items);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (Item{"d", "Alpha", "k", 0}));
  EXPECT_EQ(items[1], (Item{"a", "Same", std::nullopt, 1}));
  EXPECT_EQ(items[2], (Item{"b", "Same", std::nullopt, 2}));
  EXPECT_EQ(items[3], (Item{"c", "Zed", std::nullopt, 3}));
}

TEST_F(PresetRowsTest, StoredListFormsThatReadAndThatFail) {
  // Field order, unknown fields, a null or absent name key and outer whitespace are accepted.
  // 4294967295 is the largest 32-bit index; one more fails instead of wrapping to 0. A negative or
  // fractional index, a missing or repeated id, an object in place of the array and text after the
  // array fail the whole read.
  const std::vector<std::pair<std::string, std::optional<Item>>> cases = {
      {R"([{"id":"a","displayName":"A","orderIndex":1}])", Item{"a", "A", std::nullopt, 1}},
      {R"([{"orderIndex":4294967295,"displayNameL10nKey":null,"extra":[1],"displayName":"A","id":"a"}])",
       Item{"a", "A", std::nullopt, 4294967295u}},
      {R"( [{"id":"a","displayName":"A","displayNameL10nKey":"k","orderIndex":0}] )",
       Item{"a", "A", "k", 0}},
      {R"([{"id":"a","displayName":"A","orderIndex":-1}])", std::nullopt},
      {R"([{"id":"a","displayName":"A","orderIndex":4294967296}])", std::nullopt},
      {R"([{"id":"a","displayName":"A","orderIndex":1.5}])", std::nullopt},
      {R"([{"displayName":"A","orderIndex":1}])", std::nullopt},
      {R"([{"id":"a","id":"b","displayName":"A","orderIndex":1}])", std::nullopt},
      {R"({"id":"a"})", std::nullopt},
      {R"([{"id":"a","displayName":"A","orderIndex":1}] x)", std::nullopt},
  };
  for (const auto& [stored, expected] : cases) {
    put(std::string(kItemsKey), stored);
    auto items = run(media_presets_get_items(*rows_));
    if (expected) {
      ASSERT_TRUE(items) << stored << ": " << items.error().full_text();
      EXPECT_EQ(*items, std::vector<Item>{*expected}) << stored;
    } else {
      ASSERT_FALSE(items) << stored;
      EXPECT_EQ(items.error().message(),
                "kv-store-get-deserialize key=media_presets_reusable_items");
    }
  }
  // An empty array is a valid list, unlike an absent row, which this same read reports as an
  // error.
  put(std::string(kItemsKey), "[]");
  EXPECT_EQ(run(media_presets_get_items(*rows_)).value(), std::vector<Item>{});
}

TEST_F(PresetRowsTest, TheListReadsSortedWithItsIndexesAsStored) {
  // "B" comes before "b" at index 2 because the comparison is by bytes. Reading only sorts: the
  // indexes stay 2, 2, 5, 9 and are not renumbered.
  put(std::string(kItemsKey), R"([{"id":"c","displayName":"C","orderIndex":5},)"
                              R"({"id":"a","displayName":"A","orderIndex":9},)"
                              R"({"id":"b","displayName":"b","orderIndex":2},)"
                              R"({"id":"d","displayName":"B","orderIndex":2}])");
  const std::vector<Item> sorted = {{"d", "B", std::nullopt, 2},
                                    {"b", "b", std::nullopt, 2},
                                    {"c", "C", std::nullopt, 5},
                                    {"a", "A", std::nullopt, 9}};
  EXPECT_EQ(run(media_presets_get_items(*rows_)).value(), sorted);
  EXPECT_EQ(run(media_presets_get_items_or_empty(*rows_)).value(), sorted);
  EXPECT_EQ(run(media_presets_find_item(*rows_, "c")).value(), sorted[2]);
  EXPECT_EQ(run(media_presets_find_item(*rows_, "C")).value(), std::nullopt);
}

TEST_F(PresetRowsTest, SettingFormsThatReadAndThatFail) {
  // Without a listed "p1" each read would stop at the list check and never reach the setting's
  // row.
  list_one();
  struct Case {
    PresetSetting setting;
    std::string stored;
    bool reads;
  };
  // Type names are case-sensitive and required, "custom" needs a string directory, and the flag
  // must be a JSON boolean, neither "true" in quotes nor 1.
  const std::vector<Case> cases = {
      {PresetSetting::kInputFileBehaviour, R"({"type":"moveToTrash","x":1})", true},
      {PresetSetting::kInputFileBehaviour, R"({"type":"MoveToTrash"})", false},
      {PresetSetting::kInputFileBehaviour, R"({"type":"Keep"})", false},
      {PresetSetting::kInputFileBehaviour, R"({"x":1})", false},
      {PresetSetting::kOutputDirectory, R"({"directory":"/o","type":"custom"})", true},
      {PresetSetting::kOutputDirectory, R"({"type":"custom"})", false},
      {PresetSetting::kOutputDirectory, R"({"type":"custom","directory":5})", false},
      {PresetSetting::kOutputFileName, R"({"type":"specificName","name":"n"})", true},
      {PresetSetting::kEnableCopyFsMetadata, "true", true},
      {PresetSetting::kEnableCopyFsMetadata, R"("true")", false},
      {PresetSetting::kEnableCopyFsMetadata, "1", false},
  };
  for (const auto& c : cases) {
    const std::string key = media_presets_reusable_key("p1", preset_setting_suffix(c.setting));
    put(key, c.stored);
    // The four readers return different types, so each outcome is reduced to success or its error
    // for the shared checks below.
    Result<void> read;
    switch (c.setting) {
      case PresetSetting::kInputFileBehaviour: {
        auto v = run(media_presets_get_item_input_file_behaviour(*rows_, "p1"));
        read = v ? Result<void>() : fail(v.error());
        if (v) {
          // Holds because the only readable case for this setting is "moveToTrash"; another
          // readable case would need its own expected value.
          EXPECT_TRUE(std::holds_alternative<common::InputFileBehaviourMoveToTrash>(*v));
        }
        break;
      }
      case PresetSetting::kOutputDirectory: {
        auto v = run(media_presets_get_item_output_directory(*rows_, "p1"));
        read = v ? Result<void>() : fail(v.error());
        if (v) {
          EXPECT_EQ(std::get<common::OutputFileDirectoryCustom>(*v).directory, "/o");
        }
        break;
      }
      case PresetSetting::kOutputFileName: {
        auto v = run(media_presets_get_item_output_file_name(*rows_, "p1"));
        read = v ? Result<void>() : fail(v.error());
        break;
      }
      case PresetSetting::kEnableCopyFsMetadata: {
        auto v = run(media_presets_get_item_enable_copy_fs_metadata(*rows_, "p1"));
        read = v ? Result<void>() : fail(v.error());
        if (v) {
          EXPECT_TRUE(*v);
        }
        break;
      }
    }
    EXPECT_EQ(static_cast<bool>(read), c.reads) << c.stored;
    if (!read) {
      // The key named is the setting's own, which shows that the list was read and this row
      // failed.
      EXPECT_EQ(read.error().message(), "kv-store-get-deserialize key=" + key) << c.stored;
    }
  }
}

TEST_F(PresetRowsTest, AbsentSettingsReadAsDefaultsOnlyForListedPresets) {
  // With no list row at all the error is the plural "items-missing"; a list that lacks the id
  // gives "item-missing", as checked at the end.
  EXPECT_EQ(run(media_presets_get_item_output_directory(*rows_, "p1")).error().full_text(),
            "media-presets-items-missing");
  list_one();
  EXPECT_EQ(run(media_presets_get_item_output_directory(*rows_, "p1")).value(),
            common::OutputFileDirectoryParams(common::OutputFileDirectorySameAsInput{}));
  EXPECT_EQ(
      run(media_presets_get_item_output_file_name(*rows_, "p1")).value(),
      common::OutputFileNameParams(common::OutputFileNameBuildFromPattern{"{input} {counter}"}));
  EXPECT_EQ(run(media_presets_get_item_input_file_behaviour(*rows_, "p1")).value(),
            common::InputFileBehaviourParams(common::InputFileBehaviourKeep{}));
  EXPECT_EQ(run(media_presets_get_item_enable_copy_fs_metadata(*rows_, "p1")).value(), false);
  // A row under an unlisted id is never read.
  put(media_presets_reusable_key("ghost", "output_directory"), R"({"type":"sameAsInput"})");
  // The row just stored is well formed, so the error can only come from the list check.
  EXPECT_EQ(run(media_presets_get_item_output_directory(*rows_, "ghost")).error().full_text(),
            "media-presets-item-missing");
}

TEST_F(PresetRowsTest, WritesAreCompactWithTheTypeFirst) {
  list_one();
  ASSERT_TRUE(run(media_presets_set_item_output_directory(
      *rows_, "p1", common::OutputFileDirectoryCustom{"/out \"x\""})));
  EXPECT_EQ(text("media_presets_reusable_p1_output_directory"),
            R"({"type":"custom","directory":"/out \"x\""})");
  ASSERT_TRUE(
      run(media_presets_set_items(*rows_, {{"a", "A", std::nullopt, 0}, {"b", "B", "k", 1}})));
  // An absent name key is written as an explicit null, though the reader also accepts the field
  // left out.
  EXPECT_EQ(text(std::string(kItemsKey)),
            R"([{"id":"a","displayName":"A","displayNameL10nKey":null,"orderIndex":0},)"
            R"({"id":"b","displayName":"B","displayNameL10nKey":"k","orderIndex":1}])");
  ASSERT_TRUE(run(media_presets_init_item_settings(*rows_, "b")));
  // Initialising stores the defaults as real rows, so this preset keeps its pattern even if the
  // rows are later opened with another default.
  EXPECT_EQ(text("media_presets_reusable_b_output_file_name"),
            R"({"type":"buildFromPattern","pattern":"{input} {counter}"})");
  EXPECT_EQ(text("media_presets_reusable_b_enable_copy_fs_metadata"), "false");
  // The JSON library keeps object keys sorted, so "z" before "a" here is stored as "a" before "z",
  // at the nested level too.
  ASSERT_TRUE(run(media_presets_set_item_presets(
      *rows_, "b", MediaType::gif, nlohmann::json{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}})));
  EXPECT_EQ(text("media_presets_reusable_b_Gif"), R"({"a":{"b":3,"y":2},"z":1})");
}

TEST_F(PresetRowsTest, SelectedAndPopoverIds) {
  list_one("p1");
  EXPECT_EQ(run(media_presets_get_selected_reusable_id(*rows_)).error().full_text(),
            "media-presets-selected-id-missing");
  // Selecting does not check the list, so an unlisted id is stored and only the read fails. The
  // pop-over setter below refuses such an id at once.
  ASSERT_TRUE(run(media_presets_set_selected_reusable_id(*rows_, "gone")));
  EXPECT_EQ(run(media_presets_get_selected_reusable_id(*rows_)).error().full_text(),
            "media-presets-item-missing");
  EXPECT_EQ(run(media_presets_get_popover_reusable_id(*rows_)).value(), std::nullopt);
  EXPECT_EQ(run(media_presets_set_popover_reusable_id(*rows_, "gone")).error().full_text(),
            "media-presets-item-missing");
  ASSERT_TRUE(run(media_presets_set_popover_reusable_id(*rows_, "p1")));
  EXPECT_EQ(run(media_presets_get_popover_reusable_id(*rows_)).value(), "p1");
  // A stored pop-over id that names no preset is deleted by the read.
  put(std::string(kPopoverIdKey), R"("gone")");
  EXPECT_EQ(run(media_presets_get_popover_reusable_id(*rows_)).value(), std::nullopt);
  // Looks at the row itself, since a second typed read would give none whether or not the row had
  // been deleted.
  EXPECT_EQ(text(std::string(kPopoverIdKey)), std::nullopt);
}

TEST_F(PresetRowsTest, ConcurrentListChangesUnderTheLockLoseNothing) {
  std::vector<std::future<Result<std::vector<Item>>>> changes;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop moves on while earlier changes are still
    // running.
    std::function<void(std::vector<Item>&)> add = [i](std::vector<Item>& items) {
      items.push_back({"p" + std::to_string(i), "P", std::nullopt, 0});
    };
    // The launch policy gives each change its own thread, so up to 20 compete. Each call takes a
    // copy of the rows, and the copies share one lock through a shared pointer; a lock per copy
    // would let changes overwrite each other.
    changes.push_back(std::async(
        std::launch::async, [this, add] { return run(media_presets_update_items(*rows_, add)); }));
  }
  for (auto& c : changes)
    ASSERT_TRUE(c.get());
  // Two changes that read the same list would each write back only their own addition, leaving
  // fewer than 20.
  EXPECT_EQ(run(media_presets_get_items(*rows_))->size(), 20u);
}

}  // namespace
}  // namespace tw::features::mediapresets
