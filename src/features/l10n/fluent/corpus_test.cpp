// The formatter and reader against the outputs @fluent/bundle and @fluent/syntax gave for a corpus
// of the messages translators write (corpus_expected.json, written by tests/node/fluent_corpus.mjs
// from the committed lock): every case must give the reference's text and as many errors, isolation
// marks included, but for the differences of CLDR versions listed below.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "features/l10n/fluent/bundle.h"
#include "features/l10n/fluent/json_args.h"
#include "support/test_paths.h"

namespace tw::features::l10n::fluent {
namespace {

nlohmann::json corpus() {
  std::ifstream in(tw::testing::source_path("src/features/l10n/fluent/corpus_expected.json"));
  return nlohmann::json::parse(in);
}

// Where the two disagree, and why: the reference ran on a platform with newer CLDR data (48) than
// Debian's ICU carries (42). In CLDR 42 Arabic writes numbers in Arabic-Indic digits with its own
// decimal and group signs, where CLDR 48 writes Latin digits; such a text must equal the
// reference's once the digits and signs are read back as Latin ones.
std::string latin_digits(std::string text) {
  static const std::pair<std::string, std::string> kSigns[] = {
      {"\u066B", "."}, {"\u066C", ","}, {"\u061C", "\u200E"}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // U+0660 to U+0669 are D9 A0 to D9 A9.
    if (static_cast<unsigned char>(text[i]) == 0xD9 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0xA0 &&
        static_cast<unsigned char>(text[i + 1]) <= 0xA9) {
      out += static_cast<char>('0' + (static_cast<unsigned char>(text[i + 1]) - 0xA0));
      i += 2;
      continue;
    }
    bool replaced = false;
    for (const auto& [from, to] : kSigns)
      if (text.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        replaced = true;
        break;
      }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Cases whose CLDR data differ between the two versions beyond digits, with the program's text.
struct KnownDifference {
  const char* resource;
  const char* locale;
  const char* id;
  double date;
  const char* text;
};
constexpr KnownDifference kKnownDifferences[] = {
    // The German hour alone on a 12-hour clock: CLDR 42 writes "h 'Uhr' a", CLDR 48 "h a".
    {"dates", "de", "clock-text", 1767225600000, "0 Uhr AM"},
    {"dates", "de", "clock-text", 1784043930000, "3 Uhr PM"},
};

const KnownDifference* known_difference(const nlohmann::json& c) {
  for (const auto& d : kKnownDifferences)
    if (c["resource"] == d.resource && c["locale"] == d.locale && c["id"] == d.id &&
        c["args"].value("d", 0.0) == d.date)
      return &d;
  return nullptr;
}

class FluentCorpusTest : public ::testing::Test {
 protected:
  // The reference formatted dates in UTC; ICU takes its default zone from TZ on first use.
  static void SetUpTestSuite() { setenv("TZ", "UTC", 1); }
};

TEST_F(FluentCorpusTest, EveryCaseFormatsAsTheReference) {
  const auto data = corpus();
  ASSERT_GE(data["cases"].size(), 300u);
  std::map<std::string, std::unique_ptr<Bundle>> bundles;
  std::set<std::string> locales;
  for (const auto& c : data["cases"]) {
    const std::string resource = c["resource"];
    const std::string locale = c["locale"];
    locales.insert(locale);
    auto& bundle = bundles[resource + " " + locale];
    if (!bundle) {
      auto parsed = parse_resource(data["resources"][resource].get<std::string>());
      ASSERT_TRUE(parsed.errors.empty()) << resource << ": " << parsed.errors.front();
      bundle = std::make_unique<Bundle>(locale, "en");
      ASSERT_TRUE(bundle->add_resource(std::move(parsed.resource)).empty());
    }
    const std::string where =
        resource + " " + locale + " " + c["id"].get<std::string>() +
        (c["attribute"].is_null() ? "" : "." + c["attribute"].get<std::string>()) + " " +
        c["args"].dump();
    const FluentArgs args = json_args(c["args"].is_object() ? c["args"] : nlohmann::json::object());
    std::vector<std::string> errors;
    const auto text =
        bundle->format(c["id"].get<std::string>(), c["args"].is_object() ? &args : nullptr, errors,
                       c["attribute"].is_null() ? "" : c["attribute"].get<std::string>());
    if (c["text"].is_null()) {
      EXPECT_EQ(text, std::nullopt) << where;
      continue;
    }
    ASSERT_TRUE(text) << where;
    if (const auto* known = known_difference(c)) {
      EXPECT_EQ(*text, known->text) << where;
      EXPECT_NE(*text, c["text"].get<std::string>()) << "no longer a difference: " << where;
    } else if (locale == "ar")
      EXPECT_EQ(latin_digits(*text), c["text"].get<std::string>()) << where;
    else
      EXPECT_EQ(*text, c["text"].get<std::string>()) << where;
    std::string listed;
    for (const auto& e : errors)
      listed += e + "; ";
    EXPECT_EQ(errors.size(), c["errors"].size())
        << listed << "\nexpected " << c["errors"].dump() << "\n"
        << where;
  }
  EXPECT_EQ(locales, (std::set<std::string>{"ar", "de", "en", "fr", "ja", "pl", "pt", "ru"}));
}

TEST_F(FluentCorpusTest, ABrokenEntryIsSkippedAloneAndNamedByItsOwnLine) {
  const auto data = corpus();
  for (const auto& r : data["recovery"]) {
    const std::string source = r["source"];
    const auto parsed = parse_resource(source);
    std::vector<std::string> ids;
    for (const auto& entry : parsed.resource.body)
      ids.emplace_back(entry.id);
    EXPECT_EQ(ids, r["entries"].get<std::vector<std::string>>()) << source;
    std::vector<int> lines;
    for (const auto& e : parsed.errors)
      lines.push_back(std::stoi(e.substr(5)));
    EXPECT_EQ(lines, r["junk_lines"].get<std::vector<int>>()) << source;
  }
}

}  // namespace
}  // namespace tw::features::l10n::fluent
