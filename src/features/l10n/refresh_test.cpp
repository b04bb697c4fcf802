/*
 * Runs the locale listing, the setting lookup, the refresh and the state event against a fixture
 * with real rows, so stored text, reports and runtime state can be checked together. The tests
 * build on one another: first normalisation and document reading, then the locale choice, then
 * what a refresh leaves in the bundle slot, the flag and the snapshot. The failure cases put a
 * known bundle in the slot beforehand and check that it is still there. The last test formats from
 * several threads while refreshes replace the bundle.
 */
#include "features/l10n/refresh.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "features/analytics/report.h"
#include "features/l10n/initialise.h"
#include "features/l10n/locales.h"
#include "features/l10n/test_bundle.h"
#include "features/l10n/test_support.h"
#include "platform/shell/shell_testing.h"

namespace tw::features::l10n {
namespace {

using analytics::ScopedRecordingReports;
using testing::kEnglishBackend;
using testing::kEnglishFrontend;
using testing::kGermanBackend;
using testing::kGermanFrontend;
using testing::L10nFixture;
using Strings = std::vector<std::string>;

constexpr char kGermanTitle[] = "Tarnwhistle auf Deutsch";
// The placeable is never closed, so this text is stored and loaded like any other but fails to
// compile.
constexpr char kBrokenFtl[] = "app_window_title_main = { $\n";

std::string json_object(const std::vector<std::pair<std::string, std::string>>& members) {
  // Written by hand, so that a name may occur twice.
  std::string out = "{";
  // The length tells whether a member was already written: only the first one finds nothing but
  // the brace and gets no comma. Names and values go through dump(), so quotes and line breaks in
  // them are escaped.
  for (const auto& [name, value] : members)
    out += (out.size() > 1 ? "," : "") + nlohmann::json(name).dump() + ":" +
           nlohmann::json(value).dump();
  return out + "}";
}

// Underscores become dashes and the subtags get their usual case: "zh_hant_tw" turns into
// "zh-Hant-TW". Text that is no identifier keeps its letters and only has its underscore replaced.
// Blank text gives no value, and the Unicode spaces around "de" are trimmed like plain ones.
TEST(L10nLocalesTest, NormalisationTrimsDashesAndPrintsIdentifiersCanonically) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"EN_us", "en-US"},       {" zh_hant_tw ", "zh-Hant-TW"},
      {"pt_BR_x", "pt-BR-x"},   {"not_a locale", "not-a locale"},
      {"   ", std::nullopt},    {"", std::nullopt},
      {"\u00a0de\u2003", "de"}, {"sr_latn_rs", "sr-Latn-RS"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(normalise_locale(text), expected) << text;
}

TEST(L10nLocalesTest, AvailableLocalesAreTheDefaultAndEveryNormalisedMemberNameOfBothDocuments) {
  // An absent document means that no row is stored, which is different from a row that cannot be
  // read.
  struct Case {
    const char* name;
    std::optional<std::string> backend;
    std::optional<std::string> frontend;
    Strings expected;
    Strings reports;
  };
  // The expected lists are sorted and free of duplicates, and contain "en" even when no document
  // names it. An empty member name is dropped. In the case with the number 1 as a value the whole
  // front-end document is refused, so "pt-BR" is missing and one report is made, while "de" from
  // the back-end document still counts.
  const Case cases[] = {
      {"no documents", std::nullopt, std::nullopt, {"en"}, {}},
      {"names to normalise",
       json_object({{"de", "a"}, {"en_GB", "b"}, {" fr ", "c"}, {"", "d"}}),
       std::nullopt,
       {"de", "en", "en-GB", "fr"},
       {}},
      {"no identifier",
       json_object({{"not_a locale", "a"}}),
       std::nullopt,
       {"en", "not-a locale"},
       {}},
      {"front-end values not texts",
       json_object({{"de", "a"}}),
       R"({"pt-BR":1})",
       {"de", "en"},
       {kGetAvailableReactLocalesErrorKey}},
      {"locales of either document",
       json_object({{"zh_hant_tw", "a"}}),
       json_object({{"pt_BR_x", "b"}}),
       {"en", "pt-BR-x", "zh-Hant-TW"},
       {}},
      {"a name twice",
       json_object({{"de", "first"}, {"de", "second"}}),
       std::nullopt,
       {"de", "en"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps the rows of one case out of the next.
    L10nFixture f;
    if (c.backend) f.put_l10n(kBackendTranslationsKeys.key, *c.backend);
    if (c.frontend) f.put_l10n(kFrontendTranslationsKeys.key, *c.frontend);
    // Recording starts after the rows are written, so the keys come from the listing alone.
    ScopedRecordingReports reports;
    EXPECT_EQ(f.run(l10n_get_available_locales(f.localiser())), c.expected);
    EXPECT_EQ(reports.keys(), c.reports);
    for (const auto& report : reports.reports())
      EXPECT_EQ(*report.payload, nlohmann::json::object());
  }
}

TEST(L10nLocalesTest, ADocumentReadsAsAnObjectOfTextsWhoseRepeatedNameKeepsTheLastValue) {
  L10nFixture f;
  const auto& storage = f.localiser().handles()->storage;
  // An absent row is a successful "no" here, whereas reading it below is an error with its own
  // key.
  EXPECT_FALSE(*f.run(l10n_storage_has_translations(storage, kBackendTranslationsKeys)));
  auto missing = f.run(l10n_storage_get_translations(storage, kBackendTranslationsKeys));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), Strings{kTranslationsMissingKey});

  // Both members are named "de"; the later value, "second", is the one kept.
  f.put_l10n(kBackendTranslationsKeys.key, json_object({{"de", "first"}, {"de", "second"}}));
  EXPECT_TRUE(*f.run(l10n_storage_has_translations(storage, kBackendTranslationsKeys)));
  auto read = f.run(l10n_storage_get_translations(storage, kBackendTranslationsKeys));
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(read->locales, (std::unordered_map<std::string, std::string>{{"de", "second"}}));

  // One text for each way to be refused: a member that is not a text, an array, trailing
  // characters after a complete object, and a bare string. All four must give the same first
  // cause, which names the row's key.
  for (const char* stored : {R"({"de":"a","fr":5})", "[]", R"({"de":"a"} x)", R"("de")"}) {
    f.put_l10n(kFrontendTranslationsKeys.key, stored);
    auto refused = f.run(l10n_storage_get_translations(storage, kFrontendTranslationsKeys));
    ASSERT_FALSE(refused) << stored;
    EXPECT_EQ(refused.error().chain().front(),
              "kv-store-get-deserialize key=translations_combined_react")
        << stored;
  }
  // Written compact, members in byte order.
  CombinedTranslations document{{{"fr", "c"}, {"de", "a\n"}, {"en-GB", "b"}}};
  // The members are held in an unordered map, so the sorted output has to come from the writer; it
  // keeps the written text the same from run to run.
  EXPECT_EQ(wire::write_json(document), R"({"de":"a\n","en-GB":"b","fr":"c"})");
}

TEST(L10nLocalesTest, TheSelectedLocaleIsTheNormalisedSettingWhenAvailableElseTheDefault) {
  // The stored values are JSON: "EN_gb" matches only after normalising, "pt" is well formed but
  // not in the list, the blank text normalises to nothing, and 5 is no text at all.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {R"("EN_gb")", "en-GB"}, {R"("pt")", "en"}, {R"("   ")", "en"}, {"5", "en"},
      {std::nullopt, "en"},    {R"("de")", "de"},
  };
  L10nFixture f;
  ScopedRecordingReports reports;
  const Strings available{"de", "en", "en-GB"};
  for (const auto& [stored, expected] : cases) {
    f.put_setting("selected_locale", stored);
    EXPECT_EQ(f.run(l10n_get_selected_locale_setting(f.localiser(), available)), expected)
        << stored.value_or("no row");
  }
  // The row says "de", which is available, before its table is dropped. The answer "en" can then
  // only come from the failed read.
  f.put_setting("selected_locale", R"("de")");
  f.sql("DROP TABLE \"user_settings\"");
  EXPECT_EQ(f.run(l10n_get_selected_locale_setting(f.localiser(), available)), "en");
  // Neither the unusable values nor the missing table are reported; the lookup falls back
  // silently.
  EXPECT_TRUE(reports.keys().empty());
  // Without a settings store there is no choice either.
  Localiser unbound(f.app, f.localiser().handles()->storage, nullptr, f.mediator);
  EXPECT_EQ(f.run(l10n_get_selected_locale_setting(unbound, available)), "en");
}

// A fixture whose fallback bundle holds the English texts and whose snapshot is the one the
// start-up stores.
class L10nRefreshTest : public ::testing::Test {
 protected:
  // A refresh copies the fallback text from the previous snapshot and fails when there is none, so
  // each test of this fixture needs one stored before it starts.
  L10nRefreshTest() {
    l10n_set_bundle_slot(f_.runtime().fallback_bundle,
                         *compile_fluent_bundle("en", "en", kEnglishBackend));
    f_.store_fallback_snapshot();
  }
  Result<void> refresh() { return f_.run(l10n_refresh_active_bundle(f_.localiser())); }
  // Formats one message that the English and German texts both have, so the result shows which
  // bundle answered.
  std::string title() const { return localiser_format(f_.localiser(), "app_window_title_main"); }

  L10nFixture f_;
};

TEST_F(L10nRefreshTest, TheActiveLocalesTextsBecomeTheActiveBundleAndSnapshot) {
  // The flag "bundle" expects a filled slot and "enabled" a stored back-end document; they are
  // separate because the two can differ.
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    std::optional<std::map<std::string, std::string>> backend;
    std::optional<std::map<std::string, std::string>> frontend;
    std::string locale;
    Strings available;
    bool bundle;
    bool enabled;
    std::optional<std::string> active_ftl;
    std::string title;
  };
  const std::map<std::string, std::string> german_backend{{"de", kGermanBackend}};
  const std::map<std::string, std::string> german_frontend{{"de", kGermanFrontend}};
  // In "German front end only" the back-end document has just "fr": the locale list gains "fr",
  // the flag is true, yet the slot is empty and the title stays English. In "not available" the
  // setting "pt" is in no document, so the refresh settles on "en".
  const Case cases[] = {
      {"default locale",
       R"("en")",
       german_backend,
       german_frontend,
       "en",
       {"de", "en"},
       false,
       true,
       std::nullopt,
       "Tarnwhistle"},
      {"German",
       R"("de")",
       german_backend,
       german_frontend,
       "de",
       {"de", "en"},
       true,
       true,
       kGermanFrontend,
       kGermanTitle},
      {"German front end only",
       R"("de")",
       std::map<std::string, std::string>{{"fr", "x = y\n"}},
       german_frontend,
       "de",
       {"de", "en", "fr"},
       false,
       true,
       kGermanFrontend,
       "Tarnwhistle"},
      {"no back-end document",
       R"("de")",
       std::nullopt,
       german_frontend,
       "de",
       {"de", "en"},
       false,
       false,
       kGermanFrontend,
       "Tarnwhistle"},
      {"not available",
       R"("pt")",
       std::nullopt,
       std::nullopt,
       "en",
       {"en"},
       false,
       false,
       std::nullopt,
       "Tarnwhistle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f_.put_setting("selected_locale", c.setting);
    if (c.backend) {
      f_.put_document(kBackendTranslationsKeys, *c.backend);
    } else {
      // The fixture is shared by all cases, so a document left from the case before has to be
      // removed explicitly.
      f_.remove_l10n(kBackendTranslationsKeys.key);
    }
    if (c.frontend) {
      f_.put_document(kFrontendTranslationsKeys, *c.frontend);
    } else {
      f_.remove_l10n(kFrontendTranslationsKeys.key);
    }
    // Whatever the slot held before is replaced.
    use_active_bundle(f_.localiser(), std::make_shared<TestBundle>(
                                          TestBundle::Texts{{"app_window_title_main", "?"}}));
    ScopedRecordingReports reports;
    auto r = refresh();
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
    // The slot held the "?" bundle just before the refresh, so finding it empty proves that the
    // refresh cleared it.
    EXPECT_EQ(l10n_lock_bundle_slot(f_.runtime().active_bundle) != nullptr, c.bundle);
    EXPECT_EQ(f_.runtime().active_bundle_enabled.load(), c.enabled);
    const auto snapshot = l10n_runtime_frontend_snapshot(f_.runtime());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->locale, c.locale);
    EXPECT_EQ(snapshot->available_locales, c.available);
    // The fallback text must survive each refresh, because the next one takes it from this
    // snapshot.
    EXPECT_EQ(snapshot->fallback_ftl, kEnglishFrontend);
    EXPECT_EQ(snapshot->active_ftl, c.active_ftl);
    EXPECT_EQ(title(), c.title);
  }
}

TEST_F(L10nRefreshTest, AFaultyTextIsReportedOnceReleasesTheBundleBeforeAndFallsBackToEnglish) {
  f_.put_setting("selected_locale", R"("de")");
  f_.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
  ASSERT_TRUE(refresh());
  // This extra reference keeps the first bundle alive, so that its count can be read after the
  // second refresh.
  const BundlePtr german = l10n_lock_bundle_slot(f_.runtime().active_bundle);
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(title(), kGermanTitle);

  f_.put_document(kBackendTranslationsKeys, {{"de", kBrokenFtl}});
  ScopedRecordingReports reports;
  ASSERT_TRUE(refresh());
  // The document itself loads; only the text of "de" is faulty, so the compile key is reported and
  // not the load key.
  ASSERT_EQ(reports.keys(), Strings{kRemoteBundleCompileErrorKey});
  EXPECT_EQ(*reports.reports()[0].payload, (nlohmann::json{{"locale", "de"}}));
  EXPECT_EQ(l10n_lock_bundle_slot(f_.runtime().active_bundle), nullptr);
  // The test's own pointer is the last owner left, so the runtime has let go of the old bundle.
  EXPECT_EQ(german.use_count(), 1);
  EXPECT_EQ(title(), "Tarnwhistle");
  // The locale stays "de" although the back end now answers in English: a faulty text does not
  // undo the user's choice.
  EXPECT_EQ(l10n_runtime_frontend_snapshot(f_.runtime())->locale, "de");
}

TEST_F(L10nRefreshTest, AnUnreadableFrontEndDocumentEndsTheRefreshAndChangesNothing) {
  f_.put_setting("selected_locale", R"("de")");
  // The German back-end text is fine and compiles before the front-end document is read. That the
  // held bundle stays in place shows that the finished candidate is not stored on its own.
  f_.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
  f_.put_l10n(kFrontendTranslationsKeys.key, "not json");
  const auto before_snapshot = l10n_runtime_frontend_snapshot(f_.runtime());
  const auto held = std::make_shared<TestBundle>(TestBundle::Texts{});
  l10n_set_bundle_slot(f_.runtime().active_bundle, held);
  ScopedRecordingReports reports;
  auto r = refresh();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().front(), "kv-store-get-deserialize key=translations_combined_react");
  EXPECT_EQ(l10n_lock_bundle_slot(f_.runtime().active_bundle), held);
  // The back-end document exists, so a completed refresh would have set this to true.
  EXPECT_FALSE(f_.runtime().active_bundle_enabled.load());
  EXPECT_EQ(l10n_runtime_frontend_snapshot(f_.runtime()), before_snapshot);
  // Listing the locales met the same row and reported it; the refresh itself reports nothing.
  EXPECT_EQ(reports.keys(), Strings{kGetAvailableReactLocalesErrorKey});
}

TEST(L10nRefreshWithoutSnapshotTest, EveryRefreshFailsAndTheRuntimeStaysAsItWas) {
  L10nFixture f;
  f.put_setting("selected_locale", R"("de")");
  f.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
  const auto held = std::make_shared<TestBundle>(TestBundle::Texts{});
  l10n_set_bundle_slot(f.runtime().active_bundle, held);
  // The second round shows that a failed refresh leaves no snapshot behind that would let the next
  // one succeed.
  for (int i = 0; i < 2; ++i) {
    auto r = f.run(l10n_refresh_active_bundle(f.localiser()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), Strings{kFallbackReactTranslationMissingKey});
  }
  EXPECT_EQ(l10n_lock_bundle_slot(f.runtime().active_bundle), held);
  EXPECT_FALSE(f.runtime().active_bundle_enabled.load());
  EXPECT_EQ(l10n_runtime_frontend_snapshot(f.runtime()), std::nullopt);
}

TEST(L10nStateTest, TheSnapshotAnswersWithoutTheStoreAndItsAbsenceComputesTheState) {
  L10nFixture f;
  f.put_setting("selected_locale", R"("de")");
  f.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
  // No snapshot is stored yet, so locale and list are worked out from the setting and the
  // document.
  EXPECT_EQ(f.run(l10n_get_state(f.localiser())), (StateChangedEvent{"de", {"de", "en"}}));

  // The snapshot says "fr" while the setting says "de", so the answer shows which of the two was
  // used; with the table dropped, the list cannot come from the documents either.
  l10n_set_frontend_snapshot(f.runtime(), FrontendSnapshot{"fr", {"en", "fr"}, "", {}});
  f.sql("DROP TABLE \"l10n\"");
  ScopedRecordingReports reports;
  EXPECT_EQ(f.run(l10n_get_state(f.localiser())), (StateChangedEvent{"fr", {"en", "fr"}}));
  EXPECT_TRUE(reports.keys().empty());
  // The wire form writes the members in the order of their description, with locale first.
  EXPECT_EQ(wire::write_json(StateChangedEvent{"en", {"en"}}),
            R"({"locale":"en","availableLocales":["en"]})");
}

TEST(L10nStateTest, TheEventGoesToEveryWebViewAndARefusedEmitIsReportedOnce) {
  L10nFixture f;
  // Windows are released with the running loop.
  platform::shell::RunningApp running(f.app);
  ASSERT_TRUE(f.app->create_window({.label = "main"}));
  ASSERT_TRUE(f.app->create_window({.label = "settings"}));
  std::vector<std::string> heard;
  // Guards the list that both listeners append to and that the test reads.
  std::mutex mutex;
  for (const char* label : {"main", "settings"}) {
    // The label is captured by value because the loop variable is gone by the time the event
    // arrives; passed as the last argument, it ties the listener to that web view.
    f.app->listen(
        kStateChangedEvent,
        [&, label](const nlohmann::json& payload) {
          std::lock_guard lock(mutex);
          heard.push_back(std::string(label) + " " + payload.dump());
        },
        label);
  }
  f.run(l10n_emit_state_changed(f.localiser()));
  {
    std::lock_guard lock(mutex);
    // The shell's payload value keeps its members in name order.
    EXPECT_EQ(heard, (Strings{R"(main {"availableLocales":["en"],"locale":"en"})",
                              R"(settings {"availableLocales":["en"],"locale":"en"})"}));
  }

  ScopedRecordingReports reports;
  // Emits are refused from here to the end of the test, after the successful one has been checked.
  platform::shell::ScopedEmitFailure refused(*f.app, "emit refused");
  f.run(l10n_emit_state_changed(f.localiser()));
  ASSERT_EQ(reports.keys(), Strings{kEmitStateChangedErrorKey});
  // The shell's own text follows the "emit-failed " prefix, so the cause of the refusal is kept in
  // the report.
  EXPECT_EQ(reports.reports()[0].causes.front(), "emit-failed emit refused");
  EXPECT_EQ(*reports.reports()[0].payload, nlohmann::json::object());
}

TEST(L10nStateTest, TheStartUpWithAStoredGermanDocumentTurnsTheBackEndGerman) {
  L10nFixture f;
  f.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
  f.put_setting("selected_locale", R"("de")");
  ScopedRecordingReports reports;
  // Both rows are stored before the start-up, so the German texts have to be active without a
  // further refresh by the test.
  auto r = f.run(l10n_initialise(f.app));
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(localiser_format(f.localiser(), "app_window_title_main"), kGermanTitle);
  // Has to stop the test when no event was sent, since front() on an empty list is undefined.
  ASSERT_FALSE(f.events().empty());
  EXPECT_EQ(f.events().front(),
            (nlohmann::json{{"locale", "de"}, {"availableLocales", {"de", "en"}}}));
  EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
}

TEST_F(L10nRefreshTest, FormatCallsDuringRefreshesAnswerEnglishGermanOrTheKey) {
  f_.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> formatters;
  for (int i = 0; i < 8; ++i) {
    // Each thread formats without pause while the slot changes. English, German and the bare key
    // are accepted answers; anything else is counted instead of asserted, and the count is checked
    // on the test's thread.
    formatters.emplace_back([&] {
      while (!done.load()) {
        const std::string text = title();
        if (text != "Tarnwhistle" && text != kGermanTitle && text != "app_window_title_main")
          unexpected.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    // Even rounds select German and odd ones English, so the slot is filled and emptied ten times
    // each.
    f_.put_setting("selected_locale", i % 2 ? R"("en")" : R"("de")");
    // Must not be an ASSERT: that would return early and destroy threads that are still joinable,
    // which ends the process.
    EXPECT_TRUE(refresh());
  }
  // Has to come before the joins, as the threads loop until they see it.
  done.store(true);
  for (auto& t : formatters)
    t.join();
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace tw::features::l10n
