/*
 * Checks compiled Fluent bundles from document text to formatted string: refusals with their line
 * numbers, locale fallback, ownership of the text, reporting, and use from many threads. Each
 * document goes through `compile_fluent_bundle`, which gives either a bundle or an error whose
 * full text is compared. Some tests then format straight from the bundle through `format_in`;
 * others put it in a slot of a `Localiser`'s runtime, which adds the fall back to the key and the
 * report of formatting errors. Expected texts spell out the isolation marks U+2068 and U+2069,
 * since they are part of the output.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "features/analytics/report.h"
#include "features/l10n/language_identifier.h"
#include "features/l10n/steps.h"
#include "features/l10n/test_bundle.h"

namespace tw::features::l10n {
namespace {

std::string format_in(const BundlePtr& bundle, std::string_view key, const FluentArgs* args) {
  std::vector<std::string> errors;
  return bundle->format(key, args, errors).value_or("<none>");
}

// A document with a broken entry is still refused whole, but each error names the broken entry's
// own first line and quotes whole characters; the entries after it are read on their own.
TEST(FluentCompileTest, BrokenEntriesAreRefusedByTheirOwnLine) {
  const struct {
    const char* document;
    const char* expected;
  } cases[] = {
      {"a = { $x\nb = ok\nc = }\n",
       "l10n-fluent-resource-parse-error locale=en errors=[line 1: expected \"}\" to close the "
       "placeable, found \"b\", line 3: a \"}\" without its \"{\"]"},
      {"ok = 1\n\nbad = { $n ->\n   *[one] x\n\nnext = { $y\n",
       "l10n-fluent-resource-parse-error locale=en errors=[line 3: expected \"}\" after the "
       "variants, found \"n\", line 6: expected \"}\" to close the placeable, found the end of the "
       "document]"},
      {"\xEF\xBB\xBF"
       "a = x\n",
       "l10n-fluent-resource-parse-error locale=en errors=[line 1: an entry must start with an "
       "identifier or \"#\", found \"\xEF\xBB\xBF\"]"},
      {"a = { lower($n) }\n",
       "l10n-fluent-resource-parse-error locale=en errors=[line 1: the callee lower must be an "
       "upper-case identifier or a term]"},
  };
  // The assertion stops the test if a document compiles, so `error()` is read from a failed result
  // alone.
  for (const auto& c : cases) {
    auto bundle = compile_fluent_bundle("en", "en", c.document);
    ASSERT_FALSE(bundle) << c.document;
    EXPECT_EQ(bundle.error().full_text(), c.expected);
  }
  // Functions, term arguments and term attributes as selectors compile.
  auto full = compile_fluent_bundle(
      "pl", "en",
      "-t = { $case ->\n   *[a] T\n    [b] Tb\n}\n    .kind = x\n"
      "n = { NUMBER($n, minimumFractionDigits: 1) } { -t(case: \"b\") } { -t.kind ->\n"
      "    [x] ok\n   *[other] no\n}\n");
  ASSERT_TRUE(full) << full.error().full_text();
  // Polish writes 12345 with a no-break space between groups and a decimal comma, and
  // `minimumFractionDigits: 1` adds the ",0". The argument `case: "b"` picks "Tb" over the default
  // variant "T", and the attribute `.kind`, being "x", selects "ok".
  const FluentArgs n{{"n", 12345.0}};
  EXPECT_EQ(format_in(*full, "n", &n), "\u206812\u00A0345,0\u2069 \u2068Tb\u2069 \u2068ok\u2069");
}

TEST(FluentCompileTest, TheLocalisersOwnCases) {
  // A message with attributes alone has no value: it formats as missing.
  auto bundle = compile_fluent_bundle("en", "en", "attrs =\n    .label = Label\n");
  ASSERT_TRUE(bundle);
  Localiser localiser;
  // With a bundle in the fallback slot and none set as active, the message is found but has no
  // value, so the localiser answers with the key itself.
  l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, *bundle);
  EXPECT_EQ(localiser_format(localiser, "attrs"), "attrs");

  auto twice = compile_fluent_bundle("de", "en", "a = A\n-t = T\nb = B\na = again\n-t = T2\n");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().full_text(),
            "l10n-fluent-bundle-add-resource-error locale=de errors=[line 4: the message a is "
            "already defined, line 5: the term -t is already defined]");

  // The identifier falls back to the default locale's (German signs and plural rules here), then
  // to "und", whose formats are those of "en" as the reference's platform gives them.
  constexpr char kDoc[] = "n = { $n } { $n ->\n    [one] one\n   *[other] other\n}\n";
  const FluentArgs one{{"n", 1.0}};
  // 1234.5 tells the locales apart by its signs, "1.234,5" in German and "1,234.5" in English. The
  // plural category does not: it is "other" in both, as 1 is "one" in both.
  const FluentArgs big{{"n", 1234.5}};
  auto fallback_de = compile_fluent_bundle("not a locale", "de", kDoc);
  ASSERT_TRUE(fallback_de) << fallback_de.error().full_text();
  EXPECT_EQ(format_in(*fallback_de, "n", &big), "\u20681.234,5\u2069 \u2068other\u2069");
  EXPECT_EQ(format_in(*fallback_de, "n", &one), "\u20681\u2069 \u2068one\u2069");
  auto fallback_en = compile_fluent_bundle("not a locale", "en", kDoc);
  ASSERT_TRUE(fallback_en);
  EXPECT_EQ(format_in(*fallback_en, "n", &big), "\u20681,234.5\u2069 \u2068other\u2069");
  // Neither identifier parses, so this reaches "und". CLDR's own root plural rules have no
  // category but "other", so the "one" below shows that the English rules are in use.
  auto und = compile_fluent_bundle("not a locale", "also not one", kDoc);
  ASSERT_TRUE(und);
  EXPECT_EQ(format_in(*und, "n", &one), "\u20681\u2069 \u2068one\u2069");
}

// A bundle keeps views of its document: they must point into its own copy, not the caller's text.
TEST(FluentCompileTest, ABundleOutlivesTheTextItWasCompiledFrom) {
  // Declared outside the blocks so that the bundles outlive both the documents and the compile
  // results.
  BundlePtr small, large;
  {
    std::string doc = "a = A\n";  // short enough to live inside the string object
    auto compiled = compile_fluent_bundle("en", "en", doc);
    ASSERT_TRUE(compiled);
    small = *compiled;
    // Overwriting with the same length reuses the string's buffer, so a view into it would read
    // "#" signs rather than the old characters that freed memory might still hold.
    doc.assign(doc.size(), '#');
  }
  {
    std::string doc =
        "-brand = Tarn\n"
        "long = { -brand } says {\"\\u00e9\\\"q\"} and { \"plain\" }\n"
        "    on a second line\n"
        "\n"
        "        and a third { $n ->\n"
        "            [one] one\n"
        "           *[other] many\n"
        "        }\n"
        "    .title = Title of { long.other }\n"
        "    .other = Other\n"
        "ref = { long.title }\n";
    auto compiled = compile_fluent_bundle("en", "en", doc);
    ASSERT_TRUE(compiled) << compiled.error().full_text();
    large = *compiled;
    doc.assign(doc.size(), '#');
  }
  EXPECT_EQ(format_in(small, "a", nullptr), "A");
  const FluentArgs one{{"n", 1.0}};
  // The indent shared by the continuation lines, four spaces, is removed, so the line indented by
  // eight keeps four and the blank line stays. The escapes in the string literal become é and a
  // quote, text that appears nowhere in the document and so cannot be a plain view of it.
  EXPECT_EQ(format_in(large, "long", &one),
            "\u2068Tarn\u2069 says \u2068\u00e9\"q\u2069 and \u2068plain\u2069\non a second "
            "line\n\n    and a third \u2068one\u2069");
  // `ref` is a single placeable and gets no isolation marks of its own; the marks around "Other"
  // come from `.title`, which mixes text with a placeable.
  EXPECT_EQ(format_in(large, "ref", nullptr), "Title of \u2068Other\u2069");
}

TEST(FluentCompileTest, AMissingArgumentIsReportedOnceWithTheNamesGiven) {
  auto bundle = compile_fluent_bundle(
      "en", "en", "files = { $count } files in { $folder }\nplain = Plain { $count }\n");
  ASSERT_TRUE(bundle);
  Localiser localiser;
  l10n_set_bundle_slot(localiser.runtime()->fallback_bundle, *bundle);
  // `with_args` chooses between the two localiser calls, and `names` lists the arguments given, in
  // order, even one the message never uses, such as "other". With no arguments the payload must
  // hold an empty array, which is why `array()` is spelled out: a default JSON value is null.
  const struct {
    const char* key;
    FluentArgs args;
    bool with_args;
    std::string text;
    nlohmann::json names;
  } cases[] = {
      {"files",
       {{"folder", std::string("Docs")}, {"other", 2.0}},
       true,
       "\u2068{$count}\u2069 files in \u2068Docs\u2069",
       {"folder", "other"}},
      {"plain", {}, false, "Plain \u2068{$count}\u2069", nlohmann::json::array()},
  };
  for (const auto& c : cases) {
    // A new recorder for each case, so that the first report is that case's own. The key list is
    // asserted before `reports()[0]` is read, which also proves there is exactly one report.
    analytics::ScopedRecordingReports reports;
    const std::string text = c.with_args ? localiser_format_with_args(localiser, c.key, c.args)
                                         : localiser_format(localiser, c.key);
    EXPECT_EQ(text, c.text);
    ASSERT_EQ(reports.keys(), std::vector<std::string>{kFormatPatternErrorKey}) << c.key;
    EXPECT_EQ(*reports.reports()[0].payload,
              (nlohmann::json{{"key", c.key}, {"arg_names", c.names}}));
    EXPECT_EQ(reports.reports()[0].causes.front(), "format-errors [Unknown variable: $count]");
  }
  // The same message with its argument supplied must leave no report behind.
  analytics::ScopedRecordingReports reports;
  EXPECT_EQ(localiser_format_with_args(localiser, "plain", FluentArgs{{"count", 3.0}}),
            "Plain \u20683\u2069");
  EXPECT_TRUE(reports.keys().empty());
}

TEST(LanguageIdentifierTest, ParsesAndPrintsCanonically) {
  // Underscores are read as hyphens, and case is set by the kind of subtag: language lower, script
  // capitalised, region upper. Refused are a language of one letter or of nine, an empty subtag, a
  // "-u-" extension and text with spaces; "not a locale" is the identifier the fallback test above
  // relies on.
  const struct {
    const char* text;
    std::optional<std::string> printed;
  } cases[] = {
      {"EN_us", "en-US"},
      {"zh_hant_tw", "zh-Hant-TW"},
      {"sr-latn-rs", "sr-Latn-RS"},
      {"es-419", "es-419"},
      {"de-1996", "de-1996"},
      {"en-GB-oxendict", "en-GB-oxendict"},
      {"und", "und"},
      {"a", std::nullopt},
      {"en-", std::nullopt},
      {"abcdefghi", std::nullopt},
      {"en-US-u-ca-gregory", std::nullopt},
      {"", std::nullopt},
      {"not a locale", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto id = parse_language_identifier(c.text);
    // The string is wrapped in an optional because a plain string and `nullopt` have no common
    // type for the conditional.
    EXPECT_EQ(id ? std::optional(id->to_string()) : std::nullopt, c.printed) << c.text;
  }
}

TEST(FluentCompileTest, ThreadsFormatWhileTheActiveSlotIsReplaced) {
  auto english = compile_fluent_bundle("en", "en", "title = Files: { $n }\n");
  auto german = compile_fluent_bundle("de", "en", "title = Dateien: { $n }\n");
  ASSERT_TRUE(english && german);
  Localiser localiser;
  use_active_bundle(localiser, *english);
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  // Both the prefix and the number's signs differ between the two bundles, so a text mixed from
  // both, such as "Files: " with "1.234,5", counts as unexpected. The bare key is accepted, as the
  // slot is empty at times.
  const FluentArgs args{{"n", 1234.5}};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        const std::string text = localiser_format_with_args(localiser, "title", args);
        if (text != "Files: \u20681,234.5\u2069" && text != "Dateien: \u20681.234,5\u2069" &&
            text != "title")
          unexpected.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // The slot goes through English, German, empty, German, English, empty, and starts again, so
    // readers meet changes of bundle as well as its removal.
    l10n_set_bundle_slot(localiser.runtime()->active_bundle, i % 3 == 2 ? nullptr
                                                             : i % 2    ? *german
                                                                        : *english);
  }
  // Must come before the joins: the threads loop until they see it.
  stop.store(true);
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(unexpected.load(), 0);
}

// Plural rules and date formats are made per thread and per bundle; threads that go through more
// bundles than a thread keeps, while the bundles are replaced and freed, must still get each
// bundle's own texts.
TEST(FluentCompileTest, ThreadsFormatPluralsNumbersAndDatesOfManyBundlesAtOnce) {
  constexpr char kDoc[] =
      "m = { NUMBER($n, minimumFractionDigits: 1) } { $n ->\n"
      "    [one] one\n    [few] few\n    [many] many\n   *[other] other\n"
      "} { DATETIME($d, month: \"long\", day: \"numeric\") }\n";
  const char* const locales[] = {"en", "de", "fr", "pl", "ru", "ja", "pt", "es", "it", "cs", "uk"};
  const FluentArgs args{{"n", 3.0}, {"d", 1784043930000.0}};
  std::vector<BundlePtr> bundles;
  std::vector<std::string> expected;
  for (const char* locale : locales) {
    auto bundle = compile_fluent_bundle(locale, "en", kDoc);
    ASSERT_TRUE(bundle) << bundle.error().full_text();
    bundles.push_back(*bundle);
    // Made on this thread before the others start, so the threads are compared with texts
    // formatted without any concurrency.
    expected.push_back(format_in(*bundle, "m", &args));
  }
  // The number shows as "3,0", but the selector takes `$n` itself, a whole 3, which is "few" in
  // Polish; a 3 with a visible decimal would be "other".
  EXPECT_EQ(expected[3], "\u20683,0\u2069 \u2068few\u2069 \u206814 lipca\u2069");
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop changes it while the threads run; the locals taken by
    // reference stay alive until the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // With eight threads and eleven locales, threads at the same `i` are on different bundles:
        // thread 7 at step 5 takes 12 % 11 = 1, "de".
        const std::size_t at = static_cast<std::size_t>(t + i) % bundles.size();
        // A fresh bundle each time as well, so that freed bundles' serials are never reused.
        auto fresh = compile_fluent_bundle(locales[at], "en", kDoc);
        if (format_in(bundles[at], "m", &args) != expected[at] ||
            format_in(*fresh, "m", &args) != expected[at])
          unexpected.fetch_add(1);
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(unexpected.load(), 0);
}

}  // namespace
}  // namespace tw::features::l10n
