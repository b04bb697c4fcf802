/*
 * Feeds JSON to the wire reader of the release-notes types and compares the value written back, or
 * the exact error text, with what is expected. One test runs a table of whole documents, the other
 * looks the metadata up as a member of a parsed document.
 */
#include "features/software_update/release_notes.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::software_update {
namespace {

// The first row gives `de` as an array, read in field order like the object form; `version` is
// skipped. The output has `de` before `en` because std::map sorts its keys.
TEST(ReleaseNotesMetadata, ReadsEveryLocaleBesideTheUpdaterMembers) {
  auto r = tw::testing::from_value<ReleaseNotesMetadata>;
  tw::testing::expect_rows({
      {r,
       R"({"version":"2.1.0","release_notes":{"en":{"url":"https://x/en.md","signature_url":"https://x/en.md.sig"},"de":["https://x/de.md","https://x/de.md.sig"]}})",
       R"({"release_notes":{"de":{"url":"https://x/de.md","signature_url":"https://x/de.md.sig"},"en":{"url":"https://x/en.md","signature_url":"https://x/en.md.sig"}}})"},
      {r, R"({"release_notes":{}})", R"({"release_notes":{}})"},
      {r, R"({"version":"2.1.0"})", "error: missing field `release_notes`"},
      {r, R"({"release_notes":{"en":["a","b","c"]}})",
       "error: invalid length 3, expected fewer elements in array"},
      {r, R"({"release_notes":{"en":["a"]}})",
       "error: invalid length 1, expected struct ReleaseNotesLink with 2 elements"},
      {r, R"({"release_notes":{"en":{"url":"a"}}})", "error: missing field `signature_url`"},
      {r, R"({"release_notes":{"en":"https://x/en.md"}})",
       "error: invalid type: string \"https://x/en.md\", expected struct ReleaseNotesLink"},
      {r, R"({"release_notes":[]})", "error: invalid type: sequence, expected a map"},
  });
}

// The looked-up member itself is absent here, hence a different text from the table's `missing
// field`, which arises inside a record.
TEST(ReleaseNotesMetadata, AbsentMemberOfAParsedDocumentIsValueIsMissing) {
  auto doc = nlohmann::json::parse(R"({"version":"1"})");
  auto r = wire::read_member<ReleaseNotesMetadata>(doc, "release_notes_metadata");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "value is missing");
}

}  // namespace
}  // namespace tw::features::software_update
