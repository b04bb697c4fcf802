// The shipped default-locale texts and the translations the content builder publishes: every
// file compiles, and every published message exists in the default locale's file with the same
// variables, so that a translation cannot drop or rename an argument unseen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "features/l10n/fluent/resource.h"
#include "features/l10n/steps.h"
#include "support/test_paths.h"

namespace tw::features::l10n {
namespace published_translations_test {
namespace {

namespace fs = std::filesystem;
using Variables = std::set<std::string>;

// Returns the file's bytes unchanged. A file that cannot be opened yields an empty string rather
// than an error, so a wrong path shows up only in the checks made on the text.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Declared ahead because the two overloads call each other: a pattern holds expressions, and an
// expression's variants hold patterns.
void collect(const fluent::Pattern& pattern, Variables& out);

void collect(const fluent::Expression& e, Variables& out) {
  // Only this kind adds a name itself; whatever the kind, the selector, arguments and variants
  // below are searched too.
  if (e.kind == fluent::Expression::Kind::variable) out.insert(std::string(e.name));
  if (e.selector) collect(*e.selector, out);
  for (const auto* argument : e.positional)
    collect(*argument, out);
  // The result is the union over all variants, not one set per variant. A translation may
  // therefore have fewer plural forms than the default text, as long as the same variables turn up
  // somewhere in it.
  for (const auto& variant : e.variants)
    collect(variant.value, out);
}

void collect(const fluent::Pattern& pattern, Variables& out) {
  // An element without an expression is skipped, as it can name no variable.
  for (const auto& element : pattern)
    if (element.expr) collect(*element.expr, out);
}

// Message (or term) to the variables its value and attributes use.
std::map<std::string, Variables> entries_of(std::string_view ftl) {
  std::map<std::string, Variables> out;
  for (const auto& entry : fluent::parse_resource(ftl).resource.body) {
    // Indexing creates the entry even when nothing is collected, so a message without variables
    // still counts as present.
    Variables& variables = out[std::string(entry.id)];
    if (entry.value) collect(*entry.value, variables);
    for (const auto& [name, pattern] : entry.attributes)
      collect(pattern, variables);
  }
  return out;
}

// What a translation does that the default locale's text does not allow.
std::vector<std::string> mismatches(std::string_view translation, std::string_view shipped) {
  const auto defaults = entries_of(shipped);
  std::vector<std::string> out;
  // The comparison runs from the translation's side only: a message that the translation leaves
  // out is no mismatch, while one that the default file lacks is.
  for (const auto& [id, variables] : entries_of(translation)) {
    auto it = defaults.find(id);
    if (it == defaults.end()) {
      out.push_back(id + " is not in the default locale's file");
    } else if (variables != it->second) {
      // Sets are compared for equality, so a dropped variable counts as much as an added one,
      // while order and repetition do not matter.
      out.push_back(id + " uses other variables than the default locale's file");
    }
  }
  return out;
}

TEST(L10nPublishedTranslationsTest, EveryFileCompilesAndEveryMessageMatchesTheDefaultLocale) {
  int published = 0;
  for (const char* kind : {"rust", "react"}) {
    SCOPED_TRACE(kind);
    const std::string shipped =
        read(tw::testing::source_path("resources/translations/" + std::string(kind) + "/en.ftl"));
    auto compiled = compile_fluent_bundle("en", "en", shipped);
    // The streamed message is evaluated only when the expectation fails, which is the only time
    // error() may be asked for.
    EXPECT_TRUE(compiled) << compiled.error().full_text();
    for (const auto& entry :
         fs::directory_iterator(tw::testing::source_path("content/l10n/" + std::string(kind)))) {
      if (entry.path().extension() != ".ftl") continue;
      ++published;
      // The file name carries the locale: "de.ftl" is compiled as "de".
      const std::string locale = entry.path().stem().string();
      const std::string text = read(entry.path());
      auto bundle = compile_fluent_bundle(locale, "en", text);
      EXPECT_TRUE(bundle) << bundle.error().full_text();
      EXPECT_EQ(mismatches(text, shipped), std::vector<std::string>{}) << entry.path();
    }
  }
  // Without this, directories holding no .ftl file would let the test pass with nothing checked.
  // The count covers both kinds together.
  EXPECT_GT(published, 0);
}

TEST(L10nPublishedTranslationsTest, ARenamedOrUnknownMessageIsFound) {
  const char shipped[] =
      "jobs_done = { $completed } of { $total } done\n"
      "jobs_state = { $state ->\n   [one] One\n  *[other] { $completed }\n}\n";
  EXPECT_TRUE(mismatches("jobs_done = { $completed } von { $total } fertig\n", shipped).empty());
  EXPECT_EQ(
      mismatches("jobs_done = { $count } von { $total } fertig\n", shipped),
      std::vector<std::string>{"jobs_done uses other variables than the default locale's file"});
  // The shipped text uses state and completed, the second in one variant only; the translation
  // keeps just state, so the sets differ.
  EXPECT_EQ(
      mismatches("jobs_state = { $state ->\n  *[other] Alle\n}\n", shipped),
      std::vector<std::string>{"jobs_state uses other variables than the default locale's file"});
  EXPECT_EQ(mismatches("jobs_gone = Weg\n", shipped),
            std::vector<std::string>{"jobs_gone is not in the default locale's file"});
}

}  // namespace
}  // namespace published_translations_test
}  // namespace tw::features::l10n
