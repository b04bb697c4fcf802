// The saved-presets list commands, called through the program's command table as the front end
// calls them, over a real store in an encrypted key-value database: the finishing step's order,
// each change's rows, its failures, the analytics case and the change event, and changes started
// together.
#include "features/mediapresets/reusable_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>

#include <fmt/format.h>

#include "commands/command.h"
#include "features/mediapresets/commands_test_support.h"

namespace tw::features::mediapresets::reusable_commands_test {
namespace {

using common::MediaType;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kPredefinedV1;
using testing::predefined_of;
using ::testing::StartsWith;
using testing::StoreFixture;
using Item = StoredReusableMediaPresetsItem;

// The two texts differ, so a switch of language shows in the stored and answered names.
constexpr char kNewName[] = "New preset";
constexpr char kNewNameGerman[] = "Neue Vorgabe";

constexpr char kCreate[] = "feature_mediapresets_create_reusable_media_presets";
constexpr char kState[] = "feature_mediapresets_get_reusable_media_presets_state";
constexpr char kGetPopover[] = "feature_mediapresets_get_popover_reusable_media_presets_id";
constexpr char kSetPopover[] = "feature_mediapresets_set_popover_reusable_media_presets_id";
constexpr char kSelect[] = "feature_mediapresets_select_reusable_media_presets";
constexpr char kReorder[] = "feature_mediapresets_reorder_reusable_media_presets";
constexpr char kReset[] = "feature_mediapresets_reset_reusable_media_presets";
constexpr char kDelete[] = "feature_mediapresets_delete_reusable_media_presets";
constexpr char kRename[] = "feature_mediapresets_rename_reusable_media_presets";
constexpr char kDuplicate[] = "feature_mediapresets_duplicate_reusable_media_presets";

// The order matches the two value lists below: settings are written and compared by position, so
// entry i of each list belongs to suffix i.
constexpr const char* kSettingSuffixes[] = {"output_directory", "output_file_name",
                                            "input_file_behaviour", "enable_copy_fs_metadata"};
// The four settings rows as a new or reset preset holds them.
const std::vector<std::string> kInitialSettings = {
    R"({"type":"sameAsInput"})", R"({"type":"buildFromPattern","pattern":"{input} {counter}"})",
    R"({"type":"keep"})", "false"};
// Settings that differ from every initial one.
const std::vector<std::string> kOwnSettings = {R"({"type":"custom","directory":"/srv/out"})",
                                               R"({"type":"specificName","name":"fixed"})",
                                               R"({"type":"moveToTrash"})", "true"};

// Keeps the order of the answer, so comparing the result checks each preset's place as well as its
// presence.
std::vector<std::string> ids_of(const Json& state) {
  std::vector<std::string> ids;
  for (const auto& item : state.at("items"))
    ids.push_back(item.at("id"));
  return ids;
}
std::vector<std::uint32_t> indexes_of(const Json& state) {
  std::vector<std::uint32_t> indexes;
  for (const auto& item : state.at("items"))
    indexes.push_back(item.at("orderIndex"));
  return indexes;
}
std::vector<std::string> names_of(const Json& state) {
  std::vector<std::string> names;
  for (const auto& item : state.at("items"))
    names.push_back(item.at("displayName"));
  return names;
}

// Drives the commands by name through the shared command fixture and looks at the rows, sync
// calls, reports and events they leave. The seeding helpers write rows directly and so add nothing
// to those counters; a test's counts come from its own calls. English is the active language until
// a test switches the bundle.
class ReusableCommandsTest : public ::testing::Test {
 protected:
  ReusableCommandsTest() { l10n::use_active_bundle(f_.localiser, english_); }

  // Leaving `args` out sends an empty object, as for a command that takes no arguments.
  Result<Json> call(const std::string& command, Json args = Json::object()) {
    return c_.call(command, std::move(args));
  }
  static Result<Json> wait(std::future<Result<Json>> answer) {
    return testing::CommandsFixture::wait(std::move(answer));
  }

  // Stores `items` as the list, in the given order, and `selected` as the selection.
  void seed(const std::vector<Item>& items, const std::string& selected) {
    f_.put(std::string(kItemsKey), wire::write_json(items));
    f_.put(std::string(kSelectedIdKey), Json(selected).dump());
  }
  // The presets named A, B, C, ... after their ids, none with a message key.
  void seed_named(const std::vector<std::string>& ids, const std::string& selected) {
    // The ids a and b give the names A and B with order indexes 0 and 1. Having no message key,
    // these names stay the same under any language.
    std::vector<Item> items;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::string name = ids[i];
      // The cast to unsigned char is needed because toupper is undefined for negative char values.
      for (auto& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      items.push_back({ids[i], name, std::nullopt, static_cast<std::uint32_t>(i)});
    }
    seed(items, selected);
  }
  std::vector<Item> stored_list() {
    // A missing or unreadable list throws instead of coming back empty, so a test cannot mistake
    // it for a list without presets.
    auto items = wire::read_json<std::vector<Item>>(f_.text(std::string(kItemsKey)).value());
    if (!items) throw std::runtime_error(items.error().full_text());
    return *items;
  }
  // The row's raw JSON text, so a stored b compares as "b" with its quotes, and an absent row as
  // none.
  std::optional<std::string> selected_row() { return f_.text(std::string(kSelectedIdKey)); }
  std::optional<std::string> popover_row() { return f_.text(std::string(kPopoverIdKey)); }

  // The four settings rows of `id`, absent ones as none.
  std::vector<std::optional<std::string>> settings_rows(const std::string& id) {
    std::vector<std::optional<std::string>> rows;
    for (const char* suffix : kSettingSuffixes)
      rows.push_back(f_.text(StoreFixture::key(id, suffix)));
    return rows;
  }
  void put_settings(const std::string& id, const std::vector<std::string>& texts) {
    // Writes one row per given text, so a shorter vector leaves the remaining settings absent; it
    // must not be longer than the list of suffixes.
    for (std::size_t i = 0; i < texts.size(); ++i)
      f_.put(StoreFixture::key(id, kSettingSuffixes[i]), texts[i]);
  }
  void put_presets(const std::string& id, const Json& presets) {
    // Stores the same value under every media type, which is enough where a test asks only whether
    // the rows exist or were replaced.
    for (const MediaType type : common::kAllMediaTypes)
      f_.put(StoreFixture::presets_key(id, type), presets.dump());
  }
  // Every row whose key names `id`'s settings or presets.
  std::vector<std::string> rows_of(const std::string& id) {
    // The underscore closing the prefix keeps an id from matching a longer one that begins with
    // it.
    std::vector<std::string> keys;
    for (const auto& [key, value] : f_.rows())
      if (key.starts_with("media_presets_reusable_" + id + "_")) keys.push_back(key);
    return keys;
  }

  // Must stay ahead of the next two members, which are references into it; members are initialised
  // in the order of declaration.
  testing::CommandsFixture c_;
  StoreFixture& f_ = c_.f;
  std::shared_ptr<analytics::RecordingMediaPresetsCase>& analytics_ = c_.analytics;
  std::shared_ptr<l10n::TestBundle> english_ =
      std::make_shared<l10n::TestBundle>(l10n::TestBundle::Texts{{kNewDisplayNameKey, kNewName}});
  std::shared_ptr<l10n::TestBundle> german_ = std::make_shared<l10n::TestBundle>(
      l10n::TestBundle::Texts{{kNewDisplayNameKey, kNewNameGerman}});
};

TEST_F(ReusableCommandsTest, AChangeIsReadBackThenReportedThenAnnouncedThenAnswered) {
  // Only a has a message key, so reading the state formats exactly one name. That makes the read
  // visible to the callback below.
  seed({{"a", kNewName, kNewDisplayNameKey, 0}, {"b", "B", std::nullopt, 1}}, "a");
  // Both vectors are filled at the moment of the report, which turns the order of the steps into
  // numbers: one key already formatted, no event yet sent.
  std::vector<std::size_t> events_at_report;
  std::vector<std::size_t> keys_formatted_at_report;
  analytics_->on_call([&] {
    events_at_report.push_back(f_.changed_events());
    keys_formatted_at_report.push_back(english_->asked().size());
  });

  auto r = call(kSelect, {{"id", "b"}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, Json::parse(R"({"items":[{"id":"a","displayName":"New preset","orderIndex":0},
                                        {"id":"b","displayName":"B","orderIndex":1}],
                               "selectedId":"b"})"));
  // The answer's text keeps the record's member order.
  EXPECT_EQ(wire::write_json(ReusableMediaPresetsState{{{"a", "A", 0}}, "a"}),
            R"({"items":[{"id":"a","displayName":"A","orderIndex":0}],"selectedId":"a"})");
  // The state read relocalised a's name before the report, the event came after it, and both
  // happened before the answer.
  EXPECT_THAT(keys_formatted_at_report, ElementsAre(1u));
  EXPECT_THAT(events_at_report, ElementsAre(0u));
  const auto events = f_.app->emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "media-presets-reusable-changed");
  EXPECT_EQ(events[0].target, std::nullopt);
  EXPECT_EQ(events[0].payload, nullptr);
}

TEST_F(ReusableCommandsTest, AFailedChangeIsReportedButNotAnnouncedAndRejectsWithItsReport) {
  seed_named({"a", "b", "c"}, "b");
  const auto list_before = f_.text(std::string(kItemsKey));
  // Without a manifest the predefined presets cannot be read, so create fails while writing the
  // new preset's rows, before it stores the list.
  f_.set_manifest(std::nullopt);
  // Fetches the same failure straight from the predefined presets, to compare the command's
  // message with the full text of its cause further down.
  auto expected =
      f_.run(predefinedpresets::predefined_presets_get(f_.store->predefined(), MediaType::video));
  ASSERT_FALSE(expected);

  auto r = call(kCreate);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith("predefined-presets-storage-get-presets\n\nCaused by:\n    "));
  EXPECT_EQ(r.error().message(), commands::command_error_text(expected.error()));
  EXPECT_EQ(analytics_->calls(), 1u);
  EXPECT_EQ(f_.changed_events(), 0u);
  // Neither the list nor the selection has moved, since both are written after the step that
  // failed.
  EXPECT_EQ(f_.text(std::string(kItemsKey)), list_before);
  EXPECT_EQ(selected_row(), "\"b\"");
}

TEST_F(ReusableCommandsTest, AStateReadFailingAfterTheChangeStillAnnouncesIt) {
  seed_named({"a", "b", "c"}, "b");
  // Reorder never reads the selection, so it succeeds without this row; only the state read that
  // follows it fails.
  f_.check(f_.run(service::kv_store::kv_store_delete(f_.table, std::string(kSelectedIdKey))));

  auto r = call(kReorder, {{"orderedIds", {"c", "b", "a"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "media-presets-selected-id-missing");
  EXPECT_EQ(f_.changed_events(), 1u);
  EXPECT_EQ(analytics_->calls(), 1u);
  // The answer was an error, yet the new order is stored.
  EXPECT_EQ(stored_list()[0].id, "c");
}

TEST_F(ReusableCommandsTest, CreatePutsACompletePresetFirstAndSelectsIt) {
  // The selection starts on b, so its move to the new preset can be seen.
  seed_named({"a", "b", "c"}, "b");
  auto r = call(kCreate);
  ASSERT_TRUE(r) << r.error().full_text();
  const auto ids = ids_of(*r);
  ASSERT_EQ(ids.size(), 4u);
  const std::string created = ids[0];
  // The id is generated, so only its form is fixed here: the prefix and ten letters or digits. The
  // later checks use the actual value.
  EXPECT_THAT(created, ::testing::MatchesRegex("preset_[A-Za-z0-9]{10}"));
  EXPECT_THAT(ids, ElementsAre(created, "a", "b", "c"));
  EXPECT_THAT(indexes_of(*r), ElementsAre(0u, 1u, 2u, 3u));
  EXPECT_THAT(names_of(*r), ElementsAre(kNewName, "A", "B", "C"));
  EXPECT_EQ(r->at("selectedId"), created);
  EXPECT_EQ(stored_list()[0].display_name_l10n_key, kNewDisplayNameKey);
  for (const MediaType type : common::kAllMediaTypes) {
    EXPECT_EQ(Json::parse(f_.text(StoreFixture::presets_key(created, type)).value()),
              predefined_of(kPredefinedV1, type));
  }
  EXPECT_EQ(settings_rows(created), std::vector<std::optional<std::string>>(
                                        kInitialSettings.begin(), kInitialSettings.end()));
  // The one sync is the create's own. The state read adds none, because the new name is already in
  // the active language.
  EXPECT_EQ(f_.sync->calls(), 1u);
  EXPECT_EQ(analytics_->calls(), 1u);
  EXPECT_EQ(f_.changed_events(), 1u);

  // A separate read gives the same state that the change answered, so the answer reflects what was
  // stored.
  auto state = call(kState);
  ASSERT_TRUE(state) << state.error().full_text();
  EXPECT_EQ(*state, *r);
}

TEST_F(ReusableCommandsTest, CreatesOneAfterAnotherOrTogetherAllSurviveWithOneName) {
  seed_named({"a"}, "a");
  auto first = call(kCreate);
  auto second = call(kCreate);
  ASSERT_TRUE(first && second);
  EXPECT_NE(ids_of(*first)[0], ids_of(*second)[0]);
  EXPECT_THAT(names_of(*second), ElementsAre(kNewName, kNewName, "A"));

  std::vector<std::future<Result<Json>>> together;
  // Starts the four creates without waiting for one another, so their reads and writes of the list
  // can overlap.
  for (int i = 0; i < 4; ++i)
    together.push_back(f_.app->invoke("main", kCreate, Json::object()));
  // Every answer is awaited, so that no call outlives the fixture.
  for (auto& answer : together)
    EXPECT_TRUE(wait(std::move(answer)));
  const auto items = stored_list();
  // One seeded preset, two created in turn and four together make seven. A create that overwrote
  // another's list would leave fewer.
  ASSERT_EQ(items.size(), 7u);
  // Each index equals its place, so there is neither a gap nor a repeat after the overlapping
  // changes.
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(items[i].order_index, i);

  // Both names follow the language.
  l10n::use_active_bundle(f_.localiser, german_);
  auto state = call(kState);
  ASSERT_TRUE(state);
  // New presets go to the front, so places 0 to 5 hold created ones that follow the language, and
  // place 6 holds the seeded A, which does not.
  EXPECT_EQ(names_of(*state)[0], kNewNameGerman);
  EXPECT_EQ(names_of(*state)[5], kNewNameGerman);
  EXPECT_EQ(names_of(*state)[6], "A");
}

TEST_F(ReusableCommandsTest, ACreateWhoseSelectionCannotBeWrittenStaysListedButUnannounced) {
  seed_named({"a"}, "a");
  // The selection is the last thing create writes, so everything before it goes through and only
  // that step fails.
  f_.refuse_writes_like(std::string(kSelectedIdKey));
  auto r = call(kCreate);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith("store-media-presets-selected-id-update-error\n\nCaused by:\n"));
  EXPECT_THAT(r.error().message(), HasSubstr("write refused"));
  EXPECT_EQ(stored_list().size(), 2u);
  EXPECT_EQ(selected_row(), "\"a\"");
  // The sync runs between the list write and the selection, so it has already happened when the
  // change fails.
  EXPECT_EQ(f_.sync->calls(), 1u);
  EXPECT_EQ(f_.changed_events(), 0u);
  EXPECT_EQ(analytics_->calls(), 1u);
}

TEST_F(ReusableCommandsTest, TheStateFollowsTheLanguageAndSyncsOnlyWhenANameChanged) {
  // The stored names already match the English bundle, so the first read has nothing to rewrite
  // and does not sync.
  seed({{"a", kNewName, kNewDisplayNameKey, 0}, {"b", "B", std::nullopt, 1}}, "b");
  auto r = call(kState);
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_THAT(names_of(*r), ElementsAre(kNewName, "B"));
  EXPECT_EQ(r->at("selectedId"), "b");
  EXPECT_EQ(f_.sync->calls(), 0u);

  // The next read renames a, stores the list and syncs once. The read after that finds the names
  // current and leaves the count at one.
  l10n::use_active_bundle(f_.localiser, german_);
  r = call(kState);
  ASSERT_TRUE(r);
  EXPECT_THAT(names_of(*r), ElementsAre(kNewNameGerman, "B"));
  EXPECT_EQ(stored_list()[0].display_name, kNewNameGerman);
  EXPECT_EQ(f_.sync->calls(), 1u);
  r = call(kState);
  ASSERT_TRUE(r);
  EXPECT_EQ(f_.sync->calls(), 1u);
  // A plain read is not a change, even when it rewrites names: no report and no event.
  EXPECT_EQ(analytics_->calls(), 0u);
  EXPECT_EQ(f_.changed_events(), 0u);
}

TEST_F(ReusableCommandsTest, AStalePopoverIdReadsAsNullAndIsRemoved) {
  seed_named({"a", "b"}, "a");
  f_.put(std::string(kPopoverIdKey), "\"gone\"");
  // The first read meets the stale id and removes the row; the second finds no row at all. Both
  // must answer null.
  for (int read = 0; read < 2; ++read) {
    auto r = call(kGetPopover);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(popover_row(), std::nullopt);
  }
  f_.put(std::string(kPopoverIdKey), "\"b\"");
  auto r = call(kGetPopover);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "b");
  EXPECT_EQ(analytics_->calls(), 0u);
}

TEST_F(ReusableCommandsTest, ChoosingThePopoverPresetReportsWhateverTheOutcome) {
  // `stored` and `stored_after` are the raw JSON text of the pop-over row before and after the
  // call, with none for an absent row.
  struct Case {
    std::optional<std::string> stored;
    Json args;
    std::optional<std::string> error;
    std::optional<std::string> stored_after;
  };
  // An unknown id is refused and leaves b stored. A null id clears the row, and is accepted when
  // there is nothing to clear. Leaving the argument out counts as null.
  const Case cases[] = {
      {std::nullopt, {{"id", "a"}}, std::nullopt, "\"a\""},
      {"\"b\"", {{"id", "zzz"}}, "media-presets-item-missing", "\"b\""},
      {"\"b\"", {{"id", nullptr}}, std::nullopt, std::nullopt},
      {std::nullopt, {{"id", nullptr}}, std::nullopt, std::nullopt},
      {std::nullopt, Json::object(), std::nullopt, std::nullopt},
  };
  seed_named({"a", "b"}, "a");
  // Runs on across the cases, as the analytics counter does, so every case must add exactly one
  // report, the refused one included.
  std::size_t reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump() + " over " + c.stored.value_or("nothing"));
    // Clears what the previous case left, so that a case without a stored value really starts
    // without the row.
    f_.check(f_.run(service::kv_store::kv_store_delete(f_.table, std::string(kPopoverIdKey))));
    if (c.stored) f_.put(std::string(kPopoverIdKey), *c.stored);
    auto r = call(kSetPopover, c.args);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().full_text();
      EXPECT_EQ(*r, nullptr);
    }
    EXPECT_EQ(popover_row(), c.stored_after);
    EXPECT_EQ(analytics_->calls(), ++reports);
  }
  // The pop-over's choice is separate from the selection and the list: neither changes, and there
  // is no event or sync.
  EXPECT_EQ(selected_row(), "\"a\"");
  EXPECT_EQ(f_.changed_events(), 0u);
  EXPECT_EQ(f_.sync->calls(), 0u);
}

TEST_F(ReusableCommandsTest, SelectWritesEvenTheSameIdAndNeverTouchesThePopover) {
  seed_named({"a", "b", "c"}, "b");
  f_.put(std::string(kPopoverIdKey), "\"a\"");
  // A blank after the value still reads as "b"; only a write makes the row compact again.
  f_.put(std::string(kSelectedIdKey), "\"b\" ");

  auto r = call(kSelect, {{"id", "b"}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->at("selectedId"), "b");
  EXPECT_EQ(selected_row(), "\"b\"");
  EXPECT_EQ(f_.changed_events(), 1u);
  EXPECT_EQ(analytics_->calls(), 1u);

  // Ids are case-sensitive, so B does not find b. The failure adds a report but no event, and the
  // stored selection stays.
  r = call(kSelect, {{"id", "B"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "media-presets-item-missing");
  EXPECT_EQ(selected_row(), "\"b\"");
  EXPECT_EQ(f_.changed_events(), 1u);
  EXPECT_EQ(analytics_->calls(), 2u);

  r = call(kSelect, {{"id", "c"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("selectedId"), "c");
  EXPECT_EQ(popover_row(), "\"a\"");
  // Three selections and still no sync, because selecting does not alter the list.
  EXPECT_EQ(f_.sync->calls(), 0u);
}

TEST_F(ReusableCommandsTest, ReorderPlacesEachIdOnceAndWritesNothingOtherwise) {
  seed_named({"a", "b", "c"}, "b");
  // The first three fail on the count alone. The last two have the right count: in a, a, b the
  // second a has already been taken out, and C differs from c in case.
  const struct {
    std::vector<std::string> ordered;
    const char* error;
  } refused[] = {
      {{"a", "b"}, "media-presets-reorder-count-mismatch"},
      {{"a", "b", "c", "d"}, "media-presets-reorder-count-mismatch"},
      {{}, "media-presets-reorder-count-mismatch"},
      {{"a", "a", "b"}, "media-presets-reorder-item-missing"},
      {{"a", "b", "C"}, "media-presets-reorder-item-missing"},
  };
  const auto list_before = f_.text(std::string(kItemsKey));
  for (const auto& c : refused) {
    SCOPED_TRACE(Json(c.ordered).dump());
    auto r = call(kReorder, {{"orderedIds", c.ordered}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(f_.text(std::string(kItemsKey)), list_before);
  }
  EXPECT_EQ(f_.changed_events(), 0u);
  EXPECT_EQ(f_.sync->calls(), 0u);
  // One report for each refusal, five in all, although none of them changed or announced anything.
  EXPECT_EQ(analytics_->calls(), std::size(refused));

  // Names travel with their ids while the indexes are given out afresh, and the selection stays
  // with b, which moves from second place to third.
  auto r = call(kReorder, {{"orderedIds", {"c", "a", "b"}}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_THAT(ids_of(*r), ElementsAre("c", "a", "b"));
  EXPECT_THAT(indexes_of(*r), ElementsAre(0u, 1u, 2u));
  EXPECT_THAT(names_of(*r), ElementsAre("C", "A", "B"));
  EXPECT_EQ(r->at("selectedId"), "b");
  EXPECT_EQ(f_.sync->calls(), 1u);
  EXPECT_EQ(f_.changed_events(), 1u);
}

TEST_F(ReusableCommandsTest, AReorderThatKeepsTheOrderStillWritesSyncsAndAnnounces) {
  seed_named({"a", "b", "c"}, "a");
  const auto compact = f_.text(std::string(kItemsKey)).value();
  // The trailing blank does not affect reading but disappears when the row is written again, so it
  // shows whether an unchanged order is still stored.
  f_.put(std::string(kItemsKey), compact + " ");
  auto r = call(kReorder, {{"orderedIds", {"a", "b", "c"}}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(f_.text(std::string(kItemsKey)), compact);
  EXPECT_EQ(f_.sync->calls(), 1u);
  EXPECT_EQ(f_.changed_events(), 1u);
}

TEST_F(ReusableCommandsTest, ResetRestoresTheInitialRowsAndKeepsNameOrderAndSelection) {
  // The preset to reset is not the selected one, so a reset that also selected it would show. Its
  // name is already current, so reading the state leaves the list's text alone.
  seed({{"a", "A", std::nullopt, 0}, {"b", kNewName, kNewDisplayNameKey, 1}}, "a");
  // Every setting differs from its initial value, so each row has to be rewritten for the
  // comparison below to hold.
  put_settings("b", kOwnSettings);
  put_presets("b", Json{{"quality", {{"type", "low"}}}});
  const auto list_before = f_.text(std::string(kItemsKey));

  // With the manifest unreadable nothing of the preset changes.
  f_.set_manifest(std::nullopt);
  // A snapshot of the whole table, so that a partial reset of any row would be noticed.
  const auto rows_before = f_.rows();
  auto r = call(kReset, {{"id", "b"}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith("predefined-presets-storage-get-presets\n\nCaused by:\n"));
  EXPECT_EQ(f_.rows(), rows_before);
  EXPECT_EQ(f_.changed_events(), 0u);

  f_.set_manifest(kPredefinedV1);
  r = call(kReset, {{"id", "b"}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(settings_rows("b"), std::vector<std::optional<std::string>>(kInitialSettings.begin(),
                                                                        kInitialSettings.end()));
  for (const MediaType type : common::kAllMediaTypes) {
    EXPECT_EQ(Json::parse(f_.text(StoreFixture::presets_key("b", type)).value()),
              predefined_of(kPredefinedV1, type));
  }
  // Compared as text: a reset does not rewrite the list at all, not even with equal content.
  EXPECT_EQ(f_.text(std::string(kItemsKey)), list_before);
  EXPECT_EQ(r->at("selectedId"), "a");
  EXPECT_THAT(ids_of(*r), ElementsAre("a", "b"));

  r = call(kReset, {{"id", "zzz"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "media-presets-item-missing");
  EXPECT_EQ(f_.changed_events(), 1u);
  // Three reports come from the unreadable manifest, the successful reset and the unknown id; only
  // the successful one was announced.
  EXPECT_EQ(analytics_->calls(), 3u);
}

TEST_F(ReusableCommandsTest, TheLastPresetAndUnknownIdsCannotBeDeleted) {
  // The second row pairs an unknown id with a single preset and still gets the last-item error,
  // because the count is checked before the id.
  const struct {
    std::vector<std::string> ids;
    const char* deleted;
    const char* error;
  } cases[] = {
      {{"a"}, "a", "media-presets-delete-last-item"},
      {{"a"}, "zzz", "media-presets-delete-last-item"},
      {{"a", "b"}, "zzz", "media-presets-delete-item-missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.ids).dump() + " less " + c.deleted);
    // Rows are cleared for each case, but the counters are not, so the totals after the loop cover
    // all the cases.
    f_.clear_rows();
    seed_named(c.ids, "a");
    put_settings("a", kOwnSettings);
    // Includes a's settings, so a refusal that came only after some rows had been removed would
    // fail the comparison.
    const auto before = f_.rows();
    auto r = call(kDelete, {{"id", c.deleted}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(f_.rows(), before);
  }
  EXPECT_EQ(f_.changed_events(), 0u);
  EXPECT_EQ(f_.sync->calls(), 0u);
  EXPECT_EQ(analytics_->calls(), std::size(cases));
}

TEST_F(ReusableCommandsTest, DeleteRemovesEveryRowAndPassesSelectionAndPopoverOn) {
  // The cases are a selected preset in the middle, which passes the selection to c; one that is
  // last, selected and used by the pop-over, which passes it back to b and clears the pop-over;
  // and one that only the pop-over uses, which leaves the selection on a.
  const struct {
    const char* selected;
    const char* popover;
    const char* deleted;
    const char* selected_after;
    std::optional<std::string> popover_after;
  } cases[] = {
      {"b", "a", "b", "c", "\"a\""},
      {"c", "c", "c", "b", std::nullopt},
      {"a", "b", "b", "a", std::nullopt},
  };
  std::size_t syncs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("selected ") + c.selected + ", deleting " + c.deleted);
    f_.clear_rows();
    seed_named({"a", "b", "c"}, c.selected);
    f_.put(std::string(kPopoverIdKey), Json(c.popover).dump());
    // Each preset gets its full set of rows, so the test can tell both that the deleted one's are
    // gone and that the others' remain.
    for (const char* id : {"a", "b", "c"}) {
      put_settings(id, kOwnSettings);
      put_presets(id, predefined_of(kPredefinedV1, MediaType::video));
    }
    auto r = call(kDelete, {{"id", c.deleted}});
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->at("selectedId"), c.selected_after);
    EXPECT_THAT(indexes_of(*r), ElementsAre(0u, 1u));
    EXPECT_EQ(std::ranges::count(ids_of(*r), std::string(c.deleted)), 0);
    EXPECT_THAT(rows_of(c.deleted), ::testing::IsEmpty());
    for (const char* id : {"a", "b", "c"})
      if (std::string(id) != c.deleted) {
        // Four presets rows, one per media type, and four settings rows.
        EXPECT_EQ(rows_of(id).size(), 8u) << id;
      }
    EXPECT_EQ(popover_row(), c.popover_after);
    // Exactly one sync per deletion, counted across the cases; passing the selection on adds none.
    EXPECT_EQ(f_.sync->calls(), ++syncs);
  }
  EXPECT_EQ(f_.changed_events(), std::size(cases));
}

TEST_F(ReusableCommandsTest, RenameTrimsTheNameAndStopsItFollowingTheLanguage) {
  // Presets a and b start with the same translated name, so after a alone is renamed, b shows what
  // still following the language looks like.
  seed({{"a", kNewName, kNewDisplayNameKey, 0},
        {"b", kNewName, kNewDisplayNameKey, 1},
        {"c", "C", std::nullopt, 2}},
       "a");
  // The padding includes a no-break space and an ideographic space besides tab, newline and
  // blanks, so trimming only ASCII white space would not do.
  auto r = call(kRename, {{"id", "a"}, {"displayName", "\u00a0 Holiday\t\n\u3000"}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_THAT(names_of(*r), ElementsAre("Holiday", kNewName, "C"));
  EXPECT_EQ(stored_list()[0].display_name_l10n_key, std::nullopt);
  EXPECT_EQ(f_.sync->calls(), 1u);

  // Gives c the name that a already has: names need not be unique, since presets are told apart by
  // id.
  r = call(kRename, {{"id", "c"}, {"displayName", "Holiday"}});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(f_.sync->calls(), 2u);

  l10n::use_active_bundle(f_.localiser, german_);
  r = call(kState);
  ASSERT_TRUE(r);
  // Under German only b changes. Both renamed presets keep their text, and renaming has moved
  // nothing.
  EXPECT_THAT(names_of(*r), ElementsAre("Holiday", kNewNameGerman, "Holiday"));
  EXPECT_THAT(indexes_of(*r), ElementsAre(0u, 1u, 2u));

  r = call(kRename, {{"id", "zzz"}, {"displayName", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "media-presets-rename-item-missing");
}

TEST_F(ReusableCommandsTest, ABlankNameIsRefusedBeforeTheListIsRead) {
  // Without a list every read fails, so only a check made before any read answers.
  for (const char* name : {"", "   ", "\t\n\u00a0"}) {
    SCOPED_TRACE(Json(name).dump());
    auto r = call(kRename, {{"id", "a"}, {"displayName", name}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "media-presets-rename-empty-name");
  }
  // One report for each of the three refused names, although nothing was read or written.
  EXPECT_EQ(analytics_->calls(), 3u);
  EXPECT_EQ(f_.changed_events(), 0u);
  EXPECT_THAT(f_.rows(), ::testing::IsEmpty());
}

TEST_F(ReusableCommandsTest, DuplicateCopiesTheEffectiveSettingsRightAfterItsSource) {
  seed_named({"a", "b", "c"}, "a");
  f_.put(std::string(kPopoverIdKey), "\"c\"");
  // Preset b gets all its settings but only video and gif presets, so the copy's image and pdf
  // rows can come only from the predefined ones.
  put_settings("b", kOwnSettings);
  f_.put(StoreFixture::presets_key("b", MediaType::video), R"({"quality":{"type":"low"}})");
  // Leaves out `loop`, which the copy must hold as true, filled in from the predefined gif
  // presets.
  f_.put(StoreFixture::presets_key("b", MediaType::gif), R"({"fps":5})");

  auto r = call(kDuplicate, {{"id", "b"}});
  ASSERT_TRUE(r) << r.error().full_text();
  const auto ids = ids_of(*r);
  ASSERT_EQ(ids.size(), 4u);
  // The source b is at place 1, so its copy stands at place 2 and pushes c to place 3.
  const std::string copy = ids[2];
  EXPECT_THAT(ids, ElementsAre("a", "b", copy, "c"));
  EXPECT_THAT(copy, ::testing::MatchesRegex("preset_[A-Za-z0-9]{10}"));
  EXPECT_THAT(indexes_of(*r), ElementsAre(0u, 1u, 2u, 3u));
  EXPECT_THAT(names_of(*r), ElementsAre("A", "B", kNewName, "C"));
  EXPECT_EQ(r->at("selectedId"), copy);
  EXPECT_EQ(stored_list()[2].display_name_l10n_key, kNewDisplayNameKey);
  EXPECT_EQ(settings_rows(copy),
            std::vector<std::optional<std::string>>(kOwnSettings.begin(), kOwnSettings.end()));
  // The copy holds the source's presets as completed against the predefined ones.
  EXPECT_EQ(Json::parse(f_.text(StoreFixture::presets_key(copy, MediaType::video)).value()),
            Json::parse(R"({"quality":{"type":"low"}})"));
  EXPECT_EQ(Json::parse(f_.text(StoreFixture::presets_key(copy, MediaType::gif)).value()),
            Json::parse(R"({"fps":5,"loop":true})"));
  for (const MediaType type : {MediaType::image, MediaType::pdf}) {
    EXPECT_EQ(Json::parse(f_.text(StoreFixture::presets_key(copy, type)).value()),
              predefined_of(kPredefinedV1, type));
  }
  // Duplicating moves the selection to the copy but leaves the pop-over on its own preset.
  EXPECT_EQ(popover_row(), "\"c\"");
  EXPECT_EQ(f_.sync->calls(), 1u);
  EXPECT_EQ(f_.changed_events(), 1u);

  // A source without settings rows gives a copy with the defaults written out.
  r = call(kDuplicate, {{"id", "c"}});
  ASSERT_TRUE(r) << r.error().full_text();
  const std::string second = ids_of(*r)[4];
  EXPECT_EQ(ids_of(*r)[3], "c");
  EXPECT_EQ(settings_rows(second), std::vector<std::optional<std::string>>(kInitialSettings.begin(),
                                                                           kInitialSettings.end()));
  // Reading c's settings wrote nothing back: its four rows are still absent, while the copy has
  // all of them.
  EXPECT_EQ(settings_rows("c"), std::vector<std::optional<std::string>>(4));
}

TEST_F(ReusableCommandsTest, ADuplicateThatCannotCopyChangesNoListedPreset) {
  seed_named({"a", "b"}, "a");
  const auto list_before = f_.text(std::string(kItemsKey));
  auto r = call(kDuplicate, {{"id", "zzz"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "media-presets-duplicate-source-missing");

  // Only the copy's rows match: the sources' ids do not start with "preset".
  f_.refuse_writes_like("media_presets_reusable_preset%input_file_behaviour");
  r = call(kDuplicate, {{"id", "b"}});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(),
              StartsWith("media-presets-duplicate-output-settings\n\nCaused by:\n"));
  EXPECT_THAT(r.error().message(), HasSubstr("write refused"));
  // The list is stored only after the rows are copied, so the rows already written belong to an id
  // that no listed preset has.
  EXPECT_EQ(f_.text(std::string(kItemsKey)), list_before);
  EXPECT_EQ(selected_row(), "\"a\"");
  EXPECT_EQ(f_.changed_events(), 0u);
  EXPECT_EQ(f_.sync->calls(), 0u);
  EXPECT_EQ(analytics_->calls(), 2u);
}

TEST_F(ReusableCommandsTest, ChangesStartedTogetherAllReachTheList) {
  seed_named({"a", "b", "c", "d"}, "a");
  // The order in which these run is not fixed, but each change names a different seeded preset or
  // none, so all five must succeed in any order.
  std::vector<std::future<Result<Json>>> answers;
  answers.push_back(f_.app->invoke("main", kCreate, Json::object()));
  answers.push_back(f_.app->invoke("main", kRename, {{"id", "b"}, {"displayName", "Renamed"}}));
  answers.push_back(f_.app->invoke("main", kDelete, {{"id", "c"}}));
  answers.push_back(f_.app->invoke("main", kCreate, Json::object()));
  answers.push_back(f_.app->invoke("main", kDuplicate, {{"id", "d"}}));
  for (auto& answer : answers) {
    auto r = wait(std::move(answer));
    EXPECT_TRUE(r) << r.error().full_text();
  }
  auto state = call(kState);
  ASSERT_TRUE(state);
  auto names = names_of(*state);
  // The order of the list depends on which change ran first, so the names are compared sorted.
  std::ranges::sort(names);
  // Four seeded presets plus two created and one copied, less the deleted c, make six. The copy of
  // d also takes the new-preset name, hence three of those.
  EXPECT_THAT(names, ElementsAre("A", "D", kNewName, kNewName, kNewName, "Renamed"));
  EXPECT_THAT(indexes_of(*state), ElementsAre(0u, 1u, 2u, 3u, 4u, 5u));
  EXPECT_THAT(rows_of("c"), ::testing::IsEmpty());
}

TEST_F(ReusableCommandsTest, ArgumentErrorsAreRefusedBeforeAnyStep) {
  seed_named({"a", "b"}, "a");
  const auto before = f_.rows();
  // Each row names the argument that the message must point at. For the pop-over only a wrong type
  // is refused, since null and a missing id are valid there; the other commands refuse those as
  // well.
  const struct {
    const char* command;
    Json args;
    const char* key;
  } cases[] = {
      {kSelect, {{"id", 5}}, "id"},
      {kReset, Json::object(), "id"},
      {kDelete, {{"id", nullptr}}, "id"},
      {kDuplicate, {{"id", Json::array()}}, "id"},
      {kRename, {{"id", "a"}}, "displayName"},
      {kRename, {{"id", "a"}, {"displayName", 3}}, "displayName"},
      {kReorder, {{"orderedIds", "a"}}, "orderedIds"},
      {kReorder, {{"orderedIds", {"a", 1}}}, "orderedIds"},
      {kSetPopover, {{"id", 5}}, "id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(),
                StartsWith(fmt::format("invalid args `{}` for command `{}`: ", c.key, c.command)));
  }
  EXPECT_EQ(f_.rows(), before);
  // Unlike a change that starts and fails, a call with bad arguments never reaches the command's
  // steps, so not even the analytics case hears of it.
  EXPECT_EQ(analytics_->calls(), 0u);
  EXPECT_EQ(f_.changed_events(), 0u);
  EXPECT_EQ(f_.sync->calls(), 0u);
}

}  // namespace
}  // namespace tw::features::mediapresets::reusable_commands_test
