// The automation server's rows: the configuration read and the show-pop-over reads, the records'
// wire forms, the API secret and the feature's start-up step that makes it.
#include "features/usersettings/embedded_webserver_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "features/analytics/report.h"
#include "features/usersettings/feature_init.h"
#include "features/usersettings/test_support.h"

namespace tw::features::usersettings {
namespace {

using analytics::ScopedRecordingReports;
using testing::LogLines;
using testing::SettingsFixture;

// Written out instead of taken from the header, so that a changed key there, which would no longer
// find the rows already stored, fails these tests.
constexpr char kSecretKey[] = "embedded_webserver_api_secret";

// Runs the read to its end and gives the result as JSON, so one string comparison covers all three
// members and their wire names.
std::string settings_json(SettingsFixture& f) {
  return wire::write_json(f.run(storage::usersettings_get_embedded_webserver_settings(f.store)));
}

// With no rows the switches and the port fall back to defaults, while the secret, which has none,
// must fail.
TEST(EmbeddedWebserverStoreTest, AnEmptyTableGivesTheDefaultsAndNoSecret) {
  SettingsFixture f;
  ScopedRecordingReports reports;
  EXPECT_EQ(settings_json(f),
            R"({"httpApiEnabled":false,"mcpEnabled":false,"port":{"type":"randomOnAppStart"}})");
  EXPECT_FALSE(
      f.run(storage::usersettings_get_embedded_webserver_http_api_show_popover_enabled(f.store)));
  EXPECT_FALSE(
      f.run(storage::usersettings_get_embedded_webserver_mcp_show_popover_enabled(f.store)));
  auto secret = f.run(storage::usersettings_get_embedded_webserver_api_secret(f.store));
  ASSERT_FALSE(secret);
  // The chain has exactly one entry: the absent row is the cause itself, with no store failure
  // beneath it.
  EXPECT_EQ(secret.error().chain(),
            std::vector<std::string>{"store-get-embedded-webserver-api-secret"});
  EXPECT_TRUE(reports.keys().empty());
}

// Mixes good and bad rows to show that a row which does not decode costs only its own member. In
// the first case port 70000 is above the 16-bit limit of 65535, so the port becomes random while
// both switches stay true.
TEST(EmbeddedWebserverStoreTest, EachConfigurationRowStandsAlone) {
  struct Case {
    // The stored text of each row; an empty optional stands for an absent row.
    std::optional<std::string> http, mcp, port;
    std::string read;
  };
  // The tag is case-sensitive ("Manual" is refused), the order of members is free, and a missing,
  // negative, fractional or repeated port is refused. Port 0 reads as it stands. For a switch, the
  // number 1 and the string "yes" are not booleans and give false.
  const Case cases[] = {
      {"true", "true", R"({"type":"manual","port":70000})",
       R"({"httpApiEnabled":true,"mcpEnabled":true,"port":{"type":"randomOnAppStart"}})"},
      {"true", "false", R"({"type":"Manual","port":8080})",
       R"({"httpApiEnabled":true,"mcpEnabled":false,"port":{"type":"randomOnAppStart"}})"},
      {R"("yes")", "true", R"({"port":8080,"type":"manual"})",
       R"({"httpApiEnabled":false,"mcpEnabled":true,"port":{"type":"manual","port":8080}})"},
      {std::nullopt, "1", R"({"type":"manual","port":0})",
       R"({"httpApiEnabled":false,"mcpEnabled":false,"port":{"type":"manual","port":0}})"},
      {"false", std::nullopt, R"({"type":"manual"})",
       R"({"httpApiEnabled":false,"mcpEnabled":false,"port":{"type":"randomOnAppStart"}})"},
      {"true", "true", R"({"type":"manual","port":-1})",
       R"({"httpApiEnabled":true,"mcpEnabled":true,"port":{"type":"randomOnAppStart"}})"},
      {"true", "true", R"({"type":"manual","port":80.5})",
       R"({"httpApiEnabled":true,"mcpEnabled":true,"port":{"type":"randomOnAppStart"}})"},
      {"true", "true", R"({"type":"manual","port":1,"port":2})",
       R"({"httpApiEnabled":true,"mcpEnabled":true,"port":{"type":"randomOnAppStart"}})"},
      {"true", "true", R"({"type":"randomOnAppStart","port":9})",
       R"({"httpApiEnabled":true,"mcpEnabled":true,"port":{"type":"randomOnAppStart"}})"},
  };
  SettingsFixture f;
  ScopedRecordingReports reports;
  LogLines log;
  for (const auto& c : cases) {
    // The cases share one table, so each pass sets all three rows and nothing is left over from
    // the case before.
    f.set("embedded_webserver_http_api_enabled", c.http);
    f.set("embedded_webserver_mcp_enabled", c.mcp);
    f.set("embedded_webserver_port", c.port);
    EXPECT_EQ(settings_json(f), c.read) << c.port.value_or("(no port row)");
  }
  // Falling back is silent: eight of the nine cases have a row that is absent, refused or random,
  // yet neither a report nor a log line may appear.
  EXPECT_TRUE(reports.keys().empty());
  EXPECT_EQ(log.text(), "");
}

TEST(EmbeddedWebserverStoreTest, ShowPopoverSwitchesReadOnlyAStoredBoolean) {
  SettingsFixture f;
  // The number 1 and the quoted "true" are valid JSON but not booleans, so both read as false,
  // just like an absent row.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"true", true}, {"false", false}, {"1", false}, {R"("true")", false}, {std::nullopt, false}};
  for (const auto& [stored, expected] : cases) {
    // Both rows get the same text, since the two readers must treat it alike.
    f.set("embedded_webserver_http_api_show_popover_enabled", stored);
    f.set("embedded_webserver_mcp_show_popover_enabled", stored);
    EXPECT_EQ(
        f.run(storage::usersettings_get_embedded_webserver_http_api_show_popover_enabled(f.store)),
        expected);
    EXPECT_EQ(f.run(storage::usersettings_get_embedded_webserver_mcp_show_popover_enabled(f.store)),
              expected);
  }
}

// Checks the record's reader and writer directly, without a table, so that the reader's own
// messages can be seen; the store's getter drops them.
TEST(EmbeddedWebserverStoreTest, TheSecretRecordIgnoresExtraMembersAndReadsTheArrayForm) {
  // An empty secret is accepted here: the record asks for a string, not for a length.
  const std::pair<std::string, std::string> good[] = {
      {R"({"secret":"s","other":1})", "s"},
      {R"({"other":{},"secret":""})", ""},
      {R"(["s"])", "s"},
  };
  for (const auto& [text, secret] : good) {
    auto r = wire::read_json<EmbeddedWebserverApiSecretParams>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().full_text();
    EXPECT_EQ(r->secret, secret);
  }
  // A missing member, a value that is no record at all and a member of the wrong type each have
  // their own message.
  const std::pair<std::string, std::string> bad[] = {
      {"{}", "missing field `secret`"},
      {"5", "invalid type: integer `5`, expected struct EmbeddedWebserverApiSecretParams"},
      {R"({"secret":1})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, message] : bad) {
    auto r = wire::read_json<EmbeddedWebserverApiSecretParams>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().message(), ::testing::HasSubstr(message));
  }
  // The quotation mark inside the secret has to be escaped, or the row could not be read back.
  EXPECT_EQ(wire::write_json(EmbeddedWebserverApiSecretParams{"a\"b"}), R"({"secret":"a\"b"})");
  EXPECT_EQ(wire::write_json(EmbeddedWebserverPortParams(EmbeddedWebserverPortManual{8080})),
            R"({"type":"manual","port":8080})");
}

// The spaces around x must survive both ways, because nothing on the path trims the secret.
TEST(EmbeddedWebserverStoreTest, TheSecretIsStoredUnchangedAndReadFromEitherForm) {
  SettingsFixture f;
  ASSERT_TRUE(f.run(storage::usersettings_set_embedded_webserver_api_secret(f.store, {" x "})));
  EXPECT_EQ(f.text(kSecretKey), R"({"secret":" x "})");
  EXPECT_EQ(f.run(storage::usersettings_get_embedded_webserver_api_secret(f.store)), " x ");
  // The setter writes the object form, so the array form has to be put into the row by hand.
  f.put(kSecretKey, R"(["from-array"])");
  EXPECT_EQ(f.run(storage::usersettings_get_embedded_webserver_api_secret(f.store)), "from-array");
}

// Starts without the table, so the first run has to create it before it can test for the secret's
// row and write it.
TEST(UserSettingsFeatureInitTest, AFreshTableGetsOneSecretThatLaterRunsKeep) {
  SettingsFixture f(SettingsFixture::kWithoutTable);
  ScopedRecordingReports reports;
  LogLines log;
  ASSERT_TRUE(f.run(usersettings_feature_init(f.store)));
  const auto row = f.text(kSecretKey);
  ASSERT_TRUE(row);
  auto stored = wire::read_json<EmbeddedWebserverApiSecretParams>(*row);
  ASSERT_TRUE(stored);
  // Rebuilding the whole row from the decoded secret shows that it holds this one member and
  // nothing else.
  EXPECT_EQ(*row, R"({"secret":")" + stored->secret + R"("})");
  // If the pattern does not match, the added message gives the length, not the secret.
  EXPECT_TRUE(std::regex_match(stored->secret, std::regex("tarnwhistle_[A-Za-z0-9]{32}")))
      << stored->secret.size();
  EXPECT_EQ(f.run(storage::usersettings_get_embedded_webserver_api_secret(f.store)),
            stored->secret);

  // The second run finds the row and must leave it byte for byte as it was.
  ASSERT_TRUE(f.run(usersettings_feature_init(f.store)));
  EXPECT_EQ(f.text(kSecretKey), row);
  EXPECT_NE(new_random_secret(), stored->secret);

  EXPECT_TRUE(reports.keys().empty());
  EXPECT_EQ(log.text().find(stored->secret), std::string::npos);
  // The prefix "tarnwhistle_" is 12 characters long, so substr(12) is the random part alone; this
  // also catches a log line that has dropped the prefix.
  EXPECT_EQ(log.text().find(stored->secret.substr(12)), std::string::npos);
}

// The start-up step tests only that the row is there, so it succeeds on a row that the getter
// cannot decode, and it must not replace it.
TEST(UserSettingsFeatureInitTest, AnUndecodableSecretRowStaysAndItsReadNeverQuotesIt) {
  SettingsFixture f;
  const std::string secret = "tarnwhistle_AAAAbbbbCCCCddddEEEEffffGGGGhhhh";
  ScopedRecordingReports reports;
  LogLines log;
  // The rows are a bare string instead of a record, a record with the member given twice, and a
  // text that breaks off after its first character.
  for (const std::string& row :
       {"\"" + secret + "\"", R"({"secret":")" + secret + R"(","secret":"x"})", std::string("{")}) {
    SCOPED_TRACE(row);
    f.put(kSecretKey, row);
    ASSERT_TRUE(f.run(usersettings_feature_init(f.store)));
    EXPECT_EQ(f.text(kSecretKey), row);
    auto read = f.run(storage::usersettings_get_embedded_webserver_api_secret(f.store));
    ASSERT_FALSE(read);
    // A single entry in the chain proves that the reader's message, which could quote the row, was
    // not attached below it.
    EXPECT_EQ(
        read.error().chain(),
        std::vector<std::string>{"kv-store-get-deserialize key=embedded_webserver_api_secret"});
  }
  EXPECT_TRUE(reports.keys().empty());
  // Searching for a piece from the middle of the secret also finds a shortened quotation of it.
  EXPECT_EQ(log.text().find("AAAAbbbb"), std::string::npos);
}

// Makes the last step fail first, then the first one, and checks which key ends up on top of the
// error chain.
TEST(UserSettingsFeatureInitTest, FailuresEndItUnderTheirStepsKeys) {
  {
    SettingsFixture f;
    // Only writes of the secret's row are refused, so creating the table and testing for the row
    // still succeed.
    f.refuse_writes_of(kSecretKey);
    LogLines log;
    ScopedRecordingReports reports;
    auto r = f.run(usersettings_feature_init(f.store));
    ASSERT_FALSE(r);
    // The chain runs from the outermost context inwards: the setter's key, the store's key, then
    // the cause, whose wording is left open here.
    ASSERT_EQ(r.error().chain().size(), 3u);
    EXPECT_EQ(r.error().chain()[0], "store-set-embedded-webserver-api-secret");
    EXPECT_EQ(r.error().chain()[1], "kv-store-set");
    EXPECT_EQ(f.text(kSecretKey), std::nullopt);
    // No secret in the failure, the log or a report.
    EXPECT_EQ(r.error().full_text().find("tarnwhistle_"), std::string::npos);
    EXPECT_EQ(log.text().find("tarnwhistle_"), std::string::npos);
    EXPECT_TRUE(reports.keys().empty());
  }
  {
    SettingsFixture f(SettingsFixture::kUnopenable);
    auto r = f.run(usersettings_feature_init(f.store));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "user-settings-store-init-table");
    auto secret = f.run(storage::usersettings_get_embedded_webserver_api_secret(f.store));
    ASSERT_FALSE(secret);
    // Without its first entry, the start-up step's chain must equal the getter's: both meet the
    // same store failure, and the getter puts no key of its own on top.
    EXPECT_EQ(std::vector<std::string>(r.error().chain().begin() + 1, r.error().chain().end()),
              secret.error().chain());
  }
}

}  // namespace
}  // namespace tw::features::usersettings
