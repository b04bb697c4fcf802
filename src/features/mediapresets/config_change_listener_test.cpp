/*
 * Drives the preset listener with real notices and checks what each leaves behind: document
 * rewrites, change events, reports and stored rows. The first test sends notices through the
 * mediator to the listener that the store's start-up launched, and resets the rows before each
 * case. The second runs the listener coroutine directly on a channel of its own to show that it
 * ends.
 */
#include "features/mediapresets/config_change_listener.h"

#include <gtest/gtest.h>

#include "features/mediapresets/store_test_support.h"

namespace tw::features::mediapresets::config_change_listener_test {
namespace {

using common::MediaType;
using testing::kEnglishName;
using testing::kGermanName;
using testing::kPredefinedV1;
using testing::kPredefinedV2;
using testing::predefined_of;
using testing::StoreFixture;
using zodovud::config_change::ConfigChange;

// The message key is what makes this item follow the language; the item in `kPlainList` has none,
// so its name must survive a change of language.
const std::string kKeyedList =
    std::string(R"([{"id":"a","displayName":")") + kEnglishName +
    R"(","displayNameL10nKey":"media_presets_initial_reusable_display_name","orderIndex":0}])";
const std::string kPlainList = R"([{"id":"a","displayName":"Mine","orderIndex":0}])";

TEST(MediaPresetsListenerTest, EachNoticeThroughTheMediator) {
  struct Case {
    const char* name;
    ConfigChange notice;
    std::string list = kKeyedList;
    std::string manifest = kPredefinedV1;
    std::optional<std::string> gif_row;  // none: complete against the manifest
    bool german = false;
    std::size_t syncs = 0;
    std::size_t events = 0;
    std::vector<std::string> reports = {};
    std::optional<std::string> list_after = std::nullopt;  // none: as stored
    std::optional<std::string> gif_after = std::nullopt;   // none: as stored
  };
  // The gif row starts with one member and must end up equal to the new manifest's whole gif
  // preset, in the compact form `dump` writes.
  const std::string completed_gif = predefined_of(kPredefinedV2, MediaType::gif).dump();
  const std::string renamed =
      std::string(R"([{"id":"a","displayName":")") + kGermanName +
      R"(","displayNameL10nKey":"media_presets_initial_reusable_display_name","orderIndex":0}])";
  const Case cases[] = {
      {"presets changed, nothing to add", ConfigChange::PredefinedPresetsChanged, kKeyedList,
       kPredefinedV1, std::nullopt, false, 1, 1},
      {"presets changed, members added",
       ConfigChange::PredefinedPresetsChanged,
       kKeyedList,
       kPredefinedV2,
       std::nullopt,
       false,
       1,
       1,
       {},
       std::nullopt,
       completed_gif},
      {"presets changed, a row that is an array",
       ConfigChange::PredefinedPresetsChanged,
       kKeyedList,
       kPredefinedV2,
       "[1]",
       false,
       0,
       0,
       {kNormalizeAfterManifestChangeKey}},
      {"media types mapping changed", ConfigChange::MediaTypesMappingChanged, kKeyedList,
       kPredefinedV2, std::nullopt, false, 1, 0},
      {"language changed",
       ConfigChange::LocaleChanged,
       kKeyedList,
       kPredefinedV1,
       std::nullopt,
       true,
       1,
       0,
       {},
       renamed},
      {"language changed, no keyed item", ConfigChange::LocaleChanged, kPlainList, kPredefinedV1,
       std::nullopt, true, 0, 0},
      {"language changed, list unreadable",
       ConfigChange::LocaleChanged,
       R"([{"id":"a"}])",
       kPredefinedV1,
       std::nullopt,
       true,
       0,
       0,
       {kLocaliseAfterLanguageChangeKey}},
      {"manifest ready", ConfigChange::RemoteConfigManifestInitialised},
      {"dependencies changed", ConfigChange::DependenciesChanged},
      {"translations updated", ConfigChange::TranslationsUpdated},
  };

  // One fixture serves all the cases, so its counters keep growing and are compared by difference.
  // Start-up runs once, which leaves a single listener to take the notices in order.
  StoreFixture f;
  f.set_manifest(kPredefinedV1);
  ASSERT_TRUE(f.run(media_presets_store_init(f.app, *f.store)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.clear_rows();
    f.put(std::string(kItemsKey), c.list);
    f.put(std::string(kSelectedIdKey), R"("a")");
    // Every media type gets a complete row for the first manifest; the gif row is then replaced,
    // so that it is the one to show a completion or a failure.
    for (const MediaType type : common::kAllMediaTypes)
      f.put(StoreFixture::presets_key("a", type), predefined_of(kPredefinedV1, type).dump());
    // Stored loosely, so that a rewrite shows.
    const std::string gif_row = c.gif_row.value_or(R"({ "loop": true })");
    f.put(StoreFixture::presets_key("a", MediaType::gif), gif_row);
    f.set_manifest(c.manifest);
    l10n::use_active_bundle(f.localiser, c.german ? f.german : f.english);
    // Reports are emptied for each case, unlike the sync and event counters, which are read as
    // starting points just below.
    f.reports.sink().clear();
    const std::size_t syncs = f.sync->calls();
    const std::size_t events = f.changed_events();

    f.notify(c.notice);
    // Notices are handled in order: once the marker has rewritten the document, the notice
    // before it is done.
    f.notify(ConfigChange::MediaTypesMappingChanged);
    // The extra 1 is the marker's own rewrite. For "language changed" that makes 1 + 1 = 2 more
    // calls, and for "manifest ready" 0 + 1 = 1, so even an ignored notice has a point to wait
    // for.
    ASSERT_TRUE(f.sync->wait_for(syncs + c.syncs + 1));

    // The wait only shows that enough rewrites came; the exact comparison also catches one too
    // many.
    EXPECT_EQ(f.sync->calls(), syncs + c.syncs + 1);
    EXPECT_EQ(f.changed_events(), events + c.events);
    EXPECT_EQ(f.report_keys(), c.reports);
    EXPECT_EQ(f.text(std::string(kItemsKey)), c.list_after.value_or(c.list));
    EXPECT_EQ(f.text(StoreFixture::presets_key("a", MediaType::gif)),
              c.gif_after.value_or(gif_row));
  }
}

TEST(MediaPresetsListenerTest, AClosedChannelEndsTheTask) {
  StoreFixture f;
  auto [sender, receiver] =
      make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
  ASSERT_TRUE(sender.try_send(ConfigChange::MediaTypesMappingChanged) == SendStatus::kOk);
  // Assigning an empty sender drops the only one, which closes the channel. The notice already
  // queued must still be handled, hence the one sync expected at the end.
  sender = Sender<ConfigChange>();
  // Returns only once the channel is closed and drained.
  f.run(media_presets_config_change_listener(f.app, *f.store, f.localiser, std::move(receiver)));
  EXPECT_EQ(f.sync->calls(), 1u);
}

}  // namespace
}  // namespace tw::features::mediapresets::config_change_listener_test
