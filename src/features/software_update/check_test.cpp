// The check button against release documents on the loopback content server: what it answers,
// what becomes the pending update, whether the check time is written and what is reported; and
// the locales whose release notes are looked for.
#include "features/software_update/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/software_update/test_support.h"

namespace tw::features::software_update {
namespace check_test {
namespace {

using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::StartsWith;

// Reads the pending update from the handler's run-time state instead of the command's answer, so a
// test can see the slot even when the command fails.
class CheckTest : public ::testing::Test, public testing::SoftwareUpdateFixture {
 protected:
  explicit CheckTest(testing::FixtureOptions options = {}) : SoftwareUpdateFixture(options) {}
  std::optional<std::string> pending_version() {
    auto p = runtime_state::pending_update(handler_->state());
    return p ? std::optional(p->version) : std::nullopt;
  }
};

// Runs the check once per served document and compares four effects: the answer, the pending slot,
// the stored check time and the reports. The first six rows succeed, whatever becomes of their
// notes; the last two fail the command.
TEST_F(CheckTest, TheAnswerThePendingUpdateTheCheckTimeAndTheReportsPerDocument) {
  // The state command creates the table; the loop deletes from it before its first check would
  // have created it.
  ASSERT_TRUE(state().is_object());  // the table
  const Json en_notes = {{"en", serve_notes("en", "Notes\n")}};
  const Json upper_en = {{"EN", serve_notes("EN", "Upper\n")}};
  // Serves a text with its signature, then replaces the text alone. The signature now belongs to
  // "Signed text" while the body says "Other text", so verification fails.
  const Json bad_signature = [&] {
    Json link = serve_notes("bad", "Signed text\n");
    server_.set_body("/notes/bad.md", "Other text\n");
    return Json{{"en", link}};
  }();
  // The signature is replaced by white space, which trims to an empty string and fails before the
  // text is fetched.
  const Json blank_signature = [&] {
    Json link = serve_notes("blank", "x");
    server_.set_body("/notes/blank.md.signature", " \n\t\r\n");
    return Json{{"en", link}};
  }();
  // One served document and its expected effects. `serve` is a function, so a row's document is
  // put up when its turn comes and replaces that of the row before.
  struct Row {
    std::string name;
    std::function<void()> serve;
    std::optional<Json> answer;           // none: the command fails
    std::string error;                    // its first text then
    std::optional<std::string> pending;   // the slot's version afterwards
    bool written;                         // the check time
    std::optional<std::string> reported;  // a text in the chain of the one report
  };
  // The first row finds nothing newer and yet records the time, and its slot keeps "0.0.9": an
  // empty result does not clear an earlier pending update. The rows with broken notes still answer
  // the update, with empty notes. The last two rows leave slot and time as they were.
  const Row rows[] = {
      {"not newer", [&] { serve_release("0.1.0", en_notes); }, Json{{"update", nullptr}}, "",
       "0.0.9", true, std::nullopt},
      {"newer with en notes", [&] { serve_release("0.2.0", en_notes); },
       Json::parse(R"({"update":{"currentVersion":"0.1.0","version":"0.2.0",)"
                   R"("releaseNotesMarkdown":"Notes\n"}})"),
       "", "0.2.0", true, std::nullopt},
      {"no release notes member", [&] { serve_release("0.2.0", std::nullopt); },
       Json::parse(R"({"update":{"currentVersion":"0.1.0","version":"0.2.0",)"
                   R"("releaseNotesMarkdown":""}})"),
       "", "0.2.0", true, "software-update-release-notes-metadata"},
      {"only EN", [&] { serve_release("0.2.0", upper_en); },
       Json::parse(R"({"update":{"currentVersion":"0.1.0","version":"0.2.0",)"
                   R"("releaseNotesMarkdown":""}})"),
       "", "0.2.0", true, "software-update-release-notes-link-missing locale=en"},
      {"notes failing their signature", [&] { serve_release("0.2.0", bad_signature); },
       Json::parse(R"({"update":{"currentVersion":"0.1.0","version":"0.2.0",)"
                   R"("releaseNotesMarkdown":""}})"),
       "", "0.2.0", true,
       "software-update-release-notes-fetch url=" + server_.url("/notes/bad.md")},
      {"a blank signature", [&] { serve_release("0.2.0", blank_signature); },
       Json::parse(R"({"update":{"currentVersion":"0.1.0","version":"0.2.0",)"
                   R"("releaseNotesMarkdown":""}})"),
       "", "0.2.0", true,
       "software-update-release-notes-signature-empty url=" +
           server_.url("/notes/blank.md.signature")},
      {"no linux-x64 package", [&] { serve_release("0.2.0", en_notes, false); }, std::nullopt,
       "software-update-check", "0.0.9", false, std::nullopt},
      {"no release document", [&] { server_.serve(testing::kReleasePath, {.status = 404}); },
       std::nullopt, "software-update-check", "0.0.9", false, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Clears the check time of the row before, so a time found afterwards was written by this
    // row's check.
    kv_.sql("DELETE FROM " + table_.quoted());
    // A marker version that no served document uses: finding "0.0.9" afterwards shows that the
    // check left the slot alone.
    runtime_state::set_pending_update(handler_->state(), {.version = "0.0.9"});
    reports_.sink().clear();
    r.serve();
    auto answer = call("feature_software_update_check_now");
    if (r.answer) {
      ASSERT_TRUE(answer) << answer.error().full_text();
      EXPECT_EQ(*answer, *r.answer);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error().message(), StartsWith(r.error));
    }
    EXPECT_EQ(pending_version(), r.pending);
    // "1500" is the fixture clock's reading in milliseconds, stored as text.
    EXPECT_EQ(row("last_checked_at_millis"),
              r.written ? std::optional<std::string>("1500") : std::nullopt);
    const auto reports = reports_.reports();
    if (!r.reported) {
      EXPECT_TRUE(reports.empty()) << reports.size();
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].key, "software-update-release-notes-fetch-error");
    // The key is the same for each notes failure; what tells the rows apart is the text in the
    // chain of causes.
    EXPECT_THAT(reports[0].causes, Contains(*r.reported));
    // The mode is "manual" because the command is the check button, and the rows that expect a
    // report all serve version 0.2.0.
    EXPECT_EQ(reports[0].payload, (Json{{"mode", "manual"}, {"version", "0.2.0"}}));
  }
}

// "pt_BR" is looked up as "pt-BR", "pt", "en". The first document lacks "pt-BR" but has "pt", so
// the Portuguese notes win over the English ones that are served as well.
TEST_F(CheckTest, TheNotesOfTheFirstServedCandidateAndTheLaterOfTwoUpdates) {
  set_locale("pt_BR");
  serve_release("0.2.0",
                Json{{"pt", serve_notes("pt", "Notas\n")}, {"en", serve_notes("en", "Notes\n")}});
  auto answer = call("feature_software_update_check_now");
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_EQ(answer->at("update").at("releaseNotesMarkdown"), "Notas\n");
  // This document has "en" alone, so the lookup goes on to its last candidate. The newer find then
  // replaces 0.2.0 in the slot.
  serve_release("0.3.0", Json{{"en", serve_notes("en", "Notes\n")}});
  ASSERT_TRUE(call("feature_software_update_check_now"));
  EXPECT_EQ(pending_version(), "0.3.0");
  const auto pending = runtime_state::pending_update(handler_->state());
  // The slot keeps the package address and the release document besides the version, and all three
  // must come from the later check.
  EXPECT_EQ(pending->package.url, server_.url("/packages/0.3.0.zip"));
  EXPECT_EQ(pending->document.at("version"), "0.3.0");
  EXPECT_TRUE(reports_.keys().empty());
}

TEST(ReleaseNotesCandidatesTest, TheLocaleItsLanguageAndEnglishWithoutEmptiesOrRepeats) {
  // The cases cover an underscore, a locale that is already a bare language, surrounding blanks,
  // an empty locale and a region of English, where "en" must not appear twice.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"pt_BR", {"pt-BR", "pt", "en"}},   {"en", {"en"}},
      {" de-AT ", {"de-AT", "de", "en"}}, {"", {"en"}},
      {"en-GB", {"en-GB", "en"}},
  };
  for (const auto& [locale, expected] : cases)
    EXPECT_EQ(release_notes_candidates(locale), expected) << locale;
}

// The same fixture with the updater's endpoint left out, so building the updater fails before a
// request is made.
class NoEndpointTest : public CheckTest {
 protected:
  NoEndpointTest() : CheckTest({.endpoint = false}) {}
};

TEST_F(NoEndpointTest, WithoutAnEndpointTheCheckFailsAsTheUpdatersInitAndChangesNothing) {
  auto answer = call("feature_software_update_check_now");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().message(), StartsWith("software-update-updater-init"));
  EXPECT_THAT(answer.error().full_text(), ::testing::HasSubstr("updater-endpoint-missing"));
  // The row can be read because the command creates its table before it checks; that there is no
  // row shows the time was not recorded.
  EXPECT_EQ(row("last_checked_at_millis"), std::nullopt);
  // No version was seeded in this test, so an untouched slot is empty.
  EXPECT_EQ(pending_version(), std::nullopt);
}

}  // namespace
}  // namespace check_test
}  // namespace tw::features::software_update
