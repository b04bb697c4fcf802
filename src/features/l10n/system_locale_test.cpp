/*
 * Checks the locale selection from the environment variables up to the stored settings. Two table
 * tests cover the pure steps, reading the session's language and listing its fallback forms. The
 * others run the coroutines against a real store in a fixture, with the environment replaced
 * before the code under test reads it. They cover which rows are written, what is reported when a
 * write is refused, how a concurrent user choice is ordered by the lock, and the start-up as a
 * whole.
 */
#include "features/l10n/system_locale.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "features/analytics/report.h"
#include "features/l10n/commands.h"
#include "features/l10n/initialise.h"
#include "features/l10n/test_support.h"
#include "platform/locale/session_locale.h"

namespace tw::features::l10n {
namespace system_locale_test {
namespace {

using analytics::ScopedRecordingReports;
using platform::locale::ScopedEnvironmentLookup;
using testing::kGermanBackend;
using testing::L10nFixture;
using Strings = std::vector<std::string>;
using Environment = std::map<std::string, std::string, std::less<>>;

TEST(L10nSystemLocaleTest, TheSessionLanguageIsReadFromTheEnvironmentAsGettextReadsIt) {
  // The rows fix the precedence: a non-empty LANGUAGE wins and gives its first non-empty entry, so
  // ":it" means Italian, then LC_ALL, LC_MESSAGES and LANG. An empty variable is passed over, but
  // "C" in LC_ALL ends the search with no language although LANG names French. Encoding and
  // modifier are dropped, and case is normalised.
  const std::pair<Environment, std::optional<std::string>> cases[] = {
      {{{"LANGUAGE", "de_CH:fr"}, {"LANG", "en_US.UTF-8"}}, "de-CH"},
      {{{"LANGUAGE", ""}, {"LANG", "fr_FR.UTF-8"}}, "fr-FR"},
      {{{"LANGUAGE", ":it"}, {"LANG", "fr_FR"}}, "it"},
      {{{"LC_ALL", "C"}, {"LANG", "fr_FR"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LC_MESSAGES", "sr_RS@latin"}, {"LANG", "fr_FR"}}, "sr-RS"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "nl_NL"}, {"LANG", "fr_FR"}}, "nl-NL"},
      {{{"LANG", "de_CH.UTF-8@euro"}}, "de-CH"},
      {{}, std::nullopt},
      {{{"LANG", "EN_us"}}, "en-US"},
  };
  for (const auto& [environment, expected] : cases) {
    ScopedEnvironmentLookup env(environment);
    EXPECT_EQ(system_preferred_locale(), expected) << nlohmann::json(environment).dump();
  }
}

TEST(L10nSystemLocaleTest, CandidatesGoFromTheWholeIdentifierToTheBareLanguage) {
  // The last row does not parse as an identifier, so it is tried whole and never shortened to
  // pt-BR or pt.
  const std::pair<const char*, Strings> cases[] = {
      {"zh-Hant-TW", {"zh-Hant-TW", "zh-Hant", "zh"}},
      {"en-US", {"en-US", "en"}},
      {"de", {"de"}},
      {"sr-Latn-RS", {"sr-Latn-RS", "sr-Latn", "sr"}},
      {"de-CH-1996", {"de-CH-1996", "de-CH", "de"}},
      {"pt-BR-x", {"pt-BR-x"}},
  };
  for (const auto& [system, expected] : cases)
    EXPECT_EQ(system_locale_candidates(system), expected) << system;
}

TEST(L10nSystemLocaleTest, TheSelectionRecordsTheFirstAvailableFormUnlessTheUserChose) {
  struct Case {
    // Both settings are given as stored JSON text, hence the inner quotes around a locale; none
    // means that the row does not exist.
    std::optional<std::string> flag;
    std::optional<std::string> selected;
    std::optional<std::string> lang;  // none: no language in the session
    // Locales put in the backend translations document. When empty, no document is stored, yet the
    // en_GB row still ends at "en", which is available without one.
    std::vector<std::string> published;
    std::optional<std::string> selected_after;
    std::optional<std::string> flag_after;
  };
  // The first four rows tell the flag's states apart: true keeps "de", false lets French replace
  // it, and no flag keeps whatever is stored, even a blank text. The sr_Latn_RS row falls back one
  // step to sr-Latn. In the last row "5" is not a readable flag, so it counts as absent and is
  // overwritten with false.
  const Case cases[] = {
      {"true", R"("de")", "fr_FR", {"de", "fr"}, R"("de")", "true"},
      {"false", R"("de")", "fr_FR", {"de", "fr"}, R"("fr")", "false"},
      {std::nullopt, R"("de")", "fr_FR", {"de", "fr"}, R"("de")", std::nullopt},
      {std::nullopt, R"("  ")", "fr_FR", {"fr"}, R"("  ")", std::nullopt},
      {std::nullopt, std::nullopt, "en_GB", {}, R"("en")", "false"},
      {std::nullopt, std::nullopt, "sr_Latn_RS", {"sr_Latn"}, R"("sr-Latn")", "false"},
      {std::nullopt, std::nullopt, "de_AT", {"de"}, R"("de")", "false"},
      {std::nullopt, std::nullopt, "fr_FR", {"de"}, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, {"de"}, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "pt_BR_x", {"pt_BR_x"}, R"("pt-BR-x")", "false"},
      {"5", std::nullopt, "de", {"de"}, R"("de")", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag.value_or("-") + " " + c.selected.value_or("-") + " " +
                 c.lang.value_or("-"));
    // A new fixture for each row, so that settings written by one case cannot decide the next.
    L10nFixture f;
    std::map<std::string, std::string> document;
    for (const auto& locale : c.published)
      document[locale] = kGermanBackend;
    if (!c.published.empty()) f.put_document(kBackendTranslationsKeys, document);
    f.put_setting("selected_locale_manually_set", c.flag);
    f.put_setting("selected_locale", c.selected);
    ScopedEnvironmentLookup env(c.lang ? Environment{{"LANG", *c.lang + ".UTF-8"}} : Environment{});
    ScopedRecordingReports reports;
    f.run(l10n_select_system_locale(f.localiser()));
    EXPECT_EQ(f.setting("selected_locale"), c.selected_after);
    // A row whose locale stays as it was must keep its flag too; the expected new flag counts only
    // where the locale changed.
    EXPECT_EQ(f.setting("selected_locale_manually_set"),
              c.selected_after == c.selected ? c.flag : c.flag_after);
    EXPECT_TRUE(reports.keys().empty());
  }
}

TEST(L10nSystemLocaleTest, RefusedWritesAreReportedAndTheFlagIsWrittenAfterAFailedLocale) {
  ScopedEnvironmentLookup env(Environment{{"LANG", "de_DE.UTF-8"}});
  {
    L10nFixture f;
    f.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
    // The refusal matches one key, so the write of the other setting in the same table still goes
    // through.
    f.refuse_writes_of(f.user_settings->table(), "selected_locale");
    ScopedRecordingReports reports;
    f.run(l10n_select_system_locale(f.localiser()));
    // Asserted rather than expected, because the next line indexes the first report and must not
    // run when there is none.
    ASSERT_EQ(reports.keys(), Strings{kSelectSystemLocaleStoreErrorKey});
    EXPECT_EQ(*reports.reports()[0].payload, (nlohmann::json{{"locale", "de"}}));
    EXPECT_EQ(f.setting("selected_locale"), std::nullopt);
    // The flag is stored although the locale is not, which shows that the first failure does not
    // end the selection.
    EXPECT_EQ(f.setting("selected_locale_manually_set"), "false");
  }
  {
    L10nFixture f;
    f.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
    f.refuse_writes_of(f.user_settings->table(), "selected_locale_manually_set");
    ScopedRecordingReports reports;
    f.run(l10n_select_system_locale(f.localiser()));
    ASSERT_EQ(reports.keys(), Strings{kSelectSystemLocaleFlagStoreErrorKey});
    EXPECT_EQ(*reports.reports()[0].payload, nlohmann::json::object());
    // The locale written before the refused flag stays; the two writes are not rolled back
    // together.
    EXPECT_EQ(f.setting("selected_locale"), R"("de")");
  }
}

TEST(L10nSystemLocaleTest, AUsersChoiceMadeWhileASelectionRunsIsNotOverwritten) {
  ScopedEnvironmentLookup env(Environment{{"LANG", "en_GB.UTF-8"}});
  L10nFixture f;
  f.store_fallback_snapshot();
  f.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
  // An earlier automatic choice: the selection reconsiders it and would write "en" again.
  f.put_setting("selected_locale_manually_set", "false");
  f.put_setting("selected_locale", R"("en")");
  // The two promises order the threads: "paused" tells the test that the selection has read the
  // flag and holds the lock, and "go" lets it continue.
  std::promise<void> paused;
  std::promise<void> go;
  std::shared_future<void> gone = go.get_future().share();
  auto pause = [&]() -> boost::asio::awaitable<void> {
    // A promise can be set only once, so this also relies on the hook being awaited a single time.
    paused.set_value();
    // Waits on the run time, without holding a worker, until the test lets it go.
    boost::asio::steady_timer poll(co_await boost::asio::this_coro::executor);
    while (gone.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      poll.expires_after(std::chrono::milliseconds(1));
      co_await poll.async_wait(boost::asio::use_awaitable);
    }
  };
  // Runs on its own thread because the fixture's run blocks its caller, and the test thread has to
  // start the competing choice meanwhile.
  auto selection = std::async(std::launch::async,
                              [&] { f.run(l10n_select_system_locale(f.localiser(), pause)); });
  // Without this wait the choice could take the lock first, and the test would no longer exercise
  // a selection that is already under way.
  paused.get_future().wait();
  auto choice = std::async(std::launch::async, [&] {
    return f.run(feature_l10n_set_locale("de", std::make_shared<Localiser>(f.localiser()), f.app));
  });
  // The choice waits for the selection's lock.
  EXPECT_EQ(choice.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  go.set_value();
  selection.get();
  auto answer = choice.get();
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_EQ(answer->locale, "de");
  // The selection finishes first and the waiting choice writes after it. In the opposite order the
  // stored values would end as "en" and false.
  EXPECT_EQ(f.setting("selected_locale"), R"("de")");
  EXPECT_EQ(f.setting("selected_locale_manually_set"), "true");
}

TEST(L10nSystemLocaleTest, TheStartUpFollowsAGermanSessionWhenGermanIsStored) {
  ScopedEnvironmentLookup env(Environment{{"LANG", "de_DE.UTF-8"}});
  L10nFixture f;
  f.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
  auto r = f.run(l10n_initialise(f.app));
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(f.setting("selected_locale"), R"("de")");
  EXPECT_EQ(f.setting("selected_locale_manually_set"), "false");
  // The stored setting alone would not prove this: the German title appears only if the start-up
  // also made the German bundle active after selecting the locale.
  EXPECT_EQ(localiser_format(f.localiser(), "app_window_title_main"), "Tarnwhistle auf Deutsch");
}

}  // namespace
}  // namespace system_locale_test
}  // namespace tw::features::l10n
