/*
 * Checks what the start-up pass, the renaming by language and the change event of the saved
 * presets leave behind in a real key-value table. The start-up tests store a manifest and, where
 * needed, raw JSON rows, run media_presets_store_init to its end and compare stored text, so the
 * written JSON form is part of what they pin down. The manifest has to be in place first, because
 * new presets are copied from it and old ones are completed against it.
 */
#include "features/mediapresets/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "features/mediapresets/store_test_support.h"

namespace tw::features::mediapresets::storage_test {
namespace {

using common::MediaType;
using testing::kDefaultPattern;
using testing::kEnglishName;
using testing::kGermanName;
using testing::kPredefinedV1;
using testing::kPredefinedV2;
using testing::predefined_of;
using testing::StoreFixture;
using zodovud::config_change::ConfigChange;
using Item = StoredReusableMediaPresetsItem;

std::vector<Item> read_list(const std::optional<std::string>& text) {
  auto items = wire::read_json<std::vector<Item>>(text.value_or("null"));
  if (!items) throw std::runtime_error(items.error().full_text());
  return *items;
}

// A saved preset whose four presets rows are complete against `predefined`.
void put_complete_presets(StoreFixture& f, const std::string& id, const std::string& predefined) {
  // The rows get the text that the manifest's stored copy would give them. With the same version
  // the start finds nothing to add; with an older one, the missing fields are what it has to fill
  // in.
  for (const MediaType type : common::kAllMediaTypes)
    f.put(StoreFixture::presets_key(id, type), predefined_of(predefined, type).dump());
}

TEST(MediaPresetsStoreInitTest, AFirstStartCreatesOneSelectedPresetFromTheManifest) {
  // An absent list row and an empty array both count as a first start, and each round's own
  // fixture begins with an empty database.
  for (const auto& stored : std::vector<std::optional<std::string>>{std::nullopt, "[]"}) {
    SCOPED_TRACE(stored.value_or("no list row"));
    StoreFixture f;
    f.set_manifest(kPredefinedV1);
    if (stored) f.put(std::string(kItemsKey), *stored);

    auto changed = f.run(media_presets_store_init(f.app, *f.store));
    ASSERT_TRUE(changed) << changed.error().full_text();
    EXPECT_TRUE(*changed);

    const auto items = read_list(f.text(std::string(kItemsKey)));
    ASSERT_EQ(items.size(), 1u);
    const Item& item = items[0];
    EXPECT_THAT(item.id, ::testing::MatchesRegex("preset_[A-Za-z0-9]{10}"));
    EXPECT_EQ(item.display_name, kEnglishName);
    EXPECT_EQ(item.display_name_l10n_key, kInitialDisplayNameKey);
    EXPECT_EQ(item.order_index, 0u);
    EXPECT_EQ(f.text(std::string(kSelectedIdKey)), "\"" + item.id + "\"");
    EXPECT_EQ(f.text(std::string(kPopoverIdKey)), std::nullopt);
    EXPECT_EQ(f.text(StoreFixture::key(item.id, "output_directory")), R"({"type":"sameAsInput"})");
    EXPECT_EQ(f.text(StoreFixture::key(item.id, "output_file_name")),
              R"({"type":"buildFromPattern","pattern":"{input} {counter}"})");
    EXPECT_EQ(f.text(StoreFixture::key(item.id, "input_file_behaviour")), R"({"type":"keep"})");
    EXPECT_EQ(f.text(StoreFixture::key(item.id, "enable_copy_fs_metadata")), "false");
    // The suffixes are spelled out instead of taken from presets_key, so that a renamed suffix,
    // under which rows already saved would no longer be found, fails here.
    for (const auto& [suffix, type] : {std::pair{"Video", MediaType::video},
                                       {"Image", MediaType::image},
                                       {"Gif", MediaType::gif},
                                       {"Pdf", MediaType::pdf}}) {
      EXPECT_EQ(f.text(StoreFixture::key(item.id, suffix)),
                predefined_of(kPredefinedV1, type).dump())
          << suffix;
    }
    // Nothing needed completing, so nothing was announced; the document was rewritten once.
    EXPECT_EQ(f.changed_events(), 0u);
    EXPECT_EQ(f.sync->calls(), 1u);
    EXPECT_TRUE(f.report_keys().empty());
  }
}

TEST(MediaPresetsStoreInitTest, ALaterStartRenumbersTheListAndMendsTheSelection) {
  struct Case {
    std::optional<std::string> selected;
    std::string expected;
  };
  // A selection that is still in the list is kept. One that names no item, or is absent, falls to
  // the first item after sorting, which is c with the lowest orderIndex, not a, which is stored
  // first.
  const Case cases[] = {
      {R"("a")", R"("a")"},
      {R"("gone")", R"("c")"},
      {std::nullopt, R"("c")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selected.value_or("no selected row"));
    StoreFixture f;
    f.set_manifest(kPredefinedV1);
    // Sorted by orderIndex, 2, 5 and 9 give c, a, b, which are then numbered 0, 1, 2. The items
    // leave out displayNameL10nKey, which reads as null and is written out as such.
    f.put(std::string(kItemsKey), R"([{"id":"a","displayName":"A","orderIndex":5},)"
                                  R"({"id":"b","displayName":"B","orderIndex":9},)"
                                  R"({"id":"c","displayName":"C","orderIndex":2}])");
    if (c.selected) f.put(std::string(kSelectedIdKey), *c.selected);
    // Incomplete rows would be filled in at the start, which would turn the result true and emit
    // an event, and so blur what is tested here.
    for (const char* id : {"a", "b", "c"})
      put_complete_presets(f, id, kPredefinedV1);

    auto changed = f.run(media_presets_store_init(f.app, *f.store));
    ASSERT_TRUE(changed) << changed.error().full_text();
    // Renumbering and a mended selection do not count as a change: the result stays false and no
    // event goes out.
    EXPECT_FALSE(*changed);
    EXPECT_EQ(f.text(std::string(kItemsKey)),
              R"([{"id":"c","displayName":"C","displayNameL10nKey":null,"orderIndex":0},)"
              R"({"id":"a","displayName":"A","displayNameL10nKey":null,"orderIndex":1},)"
              R"({"id":"b","displayName":"B","displayNameL10nKey":null,"orderIndex":2}])");
    EXPECT_EQ(f.text(std::string(kSelectedIdKey)), c.expected);
    EXPECT_EQ(f.changed_events(), 0u);
  }
}

TEST(MediaPresetsStoreInitTest, AnOrderedListIsWrittenBackAlsoWhenNothingChanged) {
  StoreFixture f;
  f.set_manifest(kPredefinedV1);
  // Spacing and field order differ from what the writer produces, so the expected text below has
  // to come from a rewrite.
  f.put(std::string(kItemsKey), R"([ {"orderIndex":0, "displayName":"A", "id":"a"} ])");
  f.put(std::string(kSelectedIdKey), R"("a")");
  put_complete_presets(f, "a", kPredefinedV1);
  ASSERT_EQ(f.run(media_presets_store_init(f.app, *f.store)), false);
  EXPECT_EQ(f.text(std::string(kItemsKey)),
            R"([{"id":"a","displayName":"A","displayNameL10nKey":null,"orderIndex":0}])");
}

TEST(MediaPresetsStoreInitTest, PresetsCompletedAtStartSetTheFlagAndAreAnnouncedOnce) {
  StoreFixture f;
  f.set_manifest(kPredefinedV2);
  f.put(std::string(kItemsKey), R"([{"id":"a","displayName":"A","orderIndex":0}])");
  f.put(std::string(kSelectedIdKey), R"("a")");
  // Against the second manifest these rows lack resolution in video and fps in gif; image and pdf
  // are already complete.
  put_complete_presets(f, "a", kPredefinedV1);

  ASSERT_EQ(f.run(media_presets_store_init(f.app, *f.store)), true);
  EXPECT_EQ(f.text(StoreFixture::presets_key("a", MediaType::video)),
            R"({"quality":{"type":"high"},"resolution":{"type":"1x"}})");
  EXPECT_EQ(f.text(StoreFixture::presets_key("a", MediaType::gif)), R"({"fps":10,"loop":true})");
  // Two rows were completed, yet one event covers them both.
  EXPECT_EQ(f.changed_events(), 1u);
}

TEST(MediaPresetsStoreInitTest, AnUnreadableListFailsTheStartAndWritesNothing) {
  StoreFixture f;
  f.set_manifest(kPredefinedV1);
  // The item lacks orderIndex, which is required, unlike displayNameL10nKey. One bad item makes
  // the whole list unreadable, so the start has to stop before its first write.
  f.put(std::string(kItemsKey), R"([{"id":"a","displayName":"A"}])");
  const auto before = f.rows();

  auto changed = f.run(media_presets_store_init(f.app, *f.store));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "kv-store-get-deserialize key=media_presets_reusable_items");
  EXPECT_EQ(f.rows(), before);
  EXPECT_EQ(f.sync->calls(), 0u);
}

TEST(MediaPresetsStoreInitTest, TwoCopiesStartedTogetherMakeOnePresetAndSubscribeOnce) {
  StoreFixture f;
  f.set_manifest(kPredefinedV1);
  // The async policy forces two threads. Under the default policy the second start might be
  // deferred until get, and the two would run one after the other.
  auto first = std::async(std::launch::async,
                          [&] { return f.run(media_presets_store_init(f.app, *f.store)); });
  auto second = std::async(std::launch::async,
                           [&] { return f.run(media_presets_store_init(f.app, *f.second)); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  // One of them found the other's first preset.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(read_list(f.text(std::string(kItemsKey))).size(), 1u);
  // The claim to start the listener is shared by the copies, so once either start has taken it,
  // this later attempt is refused.
  EXPECT_FALSE(f.store->claim_listener_start());

  // Each start rewrites the shared document once, which makes two calls. The notice must add
  // exactly one, so a third is awaited and a fourth must stay out.
  ASSERT_EQ(f.sync->calls(), 2u);
  f.notify(ConfigChange::MediaTypesMappingChanged);
  ASSERT_TRUE(f.sync->wait_for(3));
  // A second listener would have rewritten the document for the same notice.
  EXPECT_FALSE(f.sync->wait_for(4, std::chrono::milliseconds(300)));
}

TEST(MediaPresetsItemsTest, NamesFromAMessageKeyFollowTheLanguage) {
  StoreFixture f;
  const Item fresh = media_presets_new_item(f.localiser, kInitialDisplayNameKey, 7);
  EXPECT_EQ(fresh.display_name, kEnglishName);
  EXPECT_EQ(fresh.display_name_l10n_key, kInitialDisplayNameKey);
  EXPECT_EQ(fresh.order_index, 7u);
  EXPECT_NE(media_presets_new_item(f.localiser, "k", 0).id, fresh.id);

  // Without a list row the renaming reports an error instead of taking the list as empty.
  const auto no_list = f.run(media_presets_relocalise_display_names(*f.store, f.localiser));
  ASSERT_FALSE(no_list);
  EXPECT_EQ(no_list.error().message(), "media-presets-items-missing");
  // Stored loosely, so that a rewrite shows.
  const std::string stored =
      std::string(R"([ {"id":"k","displayName":")") + kEnglishName +
      R"(","displayNameL10nKey":"media_presets_initial_reusable_display_name","orderIndex":0},)"
      R"( {"id":"n","displayName":"Mine","orderIndex":1} ])";
  f.put(std::string(kItemsKey), stored);
  struct Case {
    std::shared_ptr<l10n::TestBundle> language;
    bool changed;
    std::string keyed_name;
  };
  // The rounds build on one another, since each finds the name that the previous one stored. A
  // change is reported when the stored name differs from the active language's text, so the second
  // German round reports none.
  const Case cases[] = {
      {f.english, false, kEnglishName},
      {f.german, true, kGermanName},
      {f.german, false, kGermanName},
      {f.english, true, kEnglishName},
  };
  for (const auto& c : cases) {
    l10n::use_active_bundle(f.localiser, c.language);
    const auto before = f.text(std::string(kItemsKey));
    EXPECT_EQ(f.run(media_presets_relocalise_display_names(*f.store, f.localiser)), c.changed);
    const auto items = read_list(f.text(std::string(kItemsKey)));
    EXPECT_EQ(items.at(0).display_name, c.keyed_name);
    // This item has no message key, so its name stays the same in both languages.
    EXPECT_EQ(items.at(1).display_name, "Mine");
    // No change means no write: in the first round the loose spacing of the stored text has to
    // survive.
    if (!c.changed) {
      EXPECT_EQ(f.text(std::string(kItemsKey)), before);
    }
  }
}

TEST(MediaPresetsEventsTest, TheChangeReachesEveryWebViewAndAFailedEmitIsOnlyReported) {
  StoreFixture f;
  std::vector<std::string> heard;
  for (const char* label : {"main", "settings"}) {
    f.app->listen(
        kReusableChangedEvent,
        [&, label](const nlohmann::json& p) { heard.push_back(label + p.dump()); }, label);
  }
  f.app->clear_emitted();
  media_presets_emit_reusable_changed(f.app);
  ASSERT_EQ(f.app->emitted().size(), 1u);
  EXPECT_EQ(f.app->emitted()[0].event, kReusableChangedEvent);
  // No target means that one emit reaches both windows. The label put before the payload shows who
  // heard it, so a null payload gives mainnull.
  EXPECT_EQ(f.app->emitted()[0].target, std::nullopt);
  EXPECT_EQ(f.app->emitted()[0].payload, nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"mainnull", "settingsnull"}));
  EXPECT_TRUE(f.report_keys().empty());

  // A failing emit, and an application that is gone: one report each, nothing else.
  {
    platform::shell::ScopedEmitFailure failing(*f.app, "emit refused");
    media_presets_emit_reusable_changed(f.app);
  }
  media_presets_emit_reusable_changed(std::weak_ptr<platform::shell::App>());
  const auto reports = f.reports.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].key, kReusableChangedEmitErrorKey);
  EXPECT_EQ(reports[0].causes, std::vector<std::string>{"emit refused"});
  EXPECT_EQ(reports[1].key, kReusableChangedEmitErrorKey);
  EXPECT_EQ(f.app->emitted().size(), 1u);
  EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
}  // namespace tw::features::mediapresets::storage_test
