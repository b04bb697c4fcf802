// The licence texts' refresh against a loopback content server, on a real encrypted store.
#include "features/about/licences_refresh.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "features/about/test_support.h"
#include "service/remote_config/signed_texts.h"
#include "support/log_capture.h"

namespace tw::features::about {
namespace {

using Rows = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

constexpr char kDocumentPath[] = "/licences/linux-x64-v1.md";
constexpr char kSignaturePath[] = "/licences/linux-x64-v1.md.signature";
// Stored as received: the blank line before the end is no one's to trim.
const std::string kDocument =
    "# Open-source licences\n\n## zlib\n\n```text\n(C) J. Gailly\n```\n\n";
const std::string kNewerDocument = "# Open-source licences\n\n## zstd\n";

std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump();
}

class AboutLicencesRefreshTest : public ::testing::Test {
 protected:
  void publish(const std::string& document, const std::string& etag,
               std::optional<std::string> signature = std::nullopt) {
    f_.server_.serve(kDocumentPath, {.body = document});
    f_.server_.serve(
        kSignaturePath,
        {.body = signature.value_or(f_.signing_.sign_base64(document)) + "\n", .etag = etag});
  }
  Result<void> refresh(const zodovud::config::TarnwhistleConfig& config) {
    f_.server_.clear_requests();
    return f_.kv_.run(about_storage_refresh_licences_markdown(*f_.store_, config));
  }
  Result<void> refresh() { return refresh(f_.config_); }
  // The requests of the last refresh: "signature" (with the ETag it sent) or "document".
  Strings requests() {
    Strings out;
    for (const auto& request : f_.server_.requests()) {
      if (request.target == kSignaturePath) {
        const auto etag = request.header("If-None-Match");
        out.push_back(etag ? "signature " + *etag : "signature");
      } else {
        out.push_back(request.target == kDocumentPath ? "document" : "other " + request.target);
      }
    }
    return out;
  }
  void store(const Rows& rows) {
    f_.kv_.sql("DROP TABLE IF EXISTS \"about\"");
    for (const auto& [key, text] : rows)
      f_.put(key, text);
  }

  testing::AboutFixture f_;
};

TEST_F(AboutLicencesRefreshTest, TheTextIsRevalidatedByItsSignatureAndStoredOnlyWhenItChanged) {
  const std::string signature = f_.signing_.sign_base64(kDocument);
  const Rows none;
  const Rows all{{storage::kLicencesMarkdownKey, json_text(kDocument)},
                 {storage::kLicencesSignatureKey, json_text(signature)},
                 {storage::kLicencesSignatureEtagKey, json_text("\"s1\"")}};
  Rows new_etag = all;
  new_etag[storage::kLicencesSignatureEtagKey] = json_text("\"s2\"");
  const Rows text_only{{storage::kLicencesMarkdownKey, json_text(kDocument)}};
  const Rows text_a_number{{storage::kLicencesMarkdownKey, "5"},
                           {storage::kLicencesSignatureKey, json_text(signature)},
                           {storage::kLicencesSignatureEtagKey, json_text("\"s1\"")}};
  Rows etag_a_number = all;
  etag_a_number[storage::kLicencesSignatureEtagKey] = "5";

  enum class Server { kUp, kNewEtag, kMismatch, kRefusing, kDown };
  enum class Outcome { kSuccess, kFallbackConfigUrl, kFallbackSignatureUrl, kError };
  struct Case {
    const char* name;
    Rows before;
    Server server;
    Strings requests;
    Rows after;
    Outcome outcome;
  };
  const Case cases[] = {
      {"first download", none, Server::kUp, {"signature", "document"}, all, Outcome::kSuccess},
      {"unchanged: 304", all, Server::kUp, {"signature \"s1\""}, all, Outcome::kSuccess},
      {"new ETag, same signature",
       all,
       Server::kNewEtag,
       {"signature \"s1\""},
       new_etag,
       Outcome::kSuccess},
      {"document not matching its new signature",
       all,
       Server::kMismatch,
       {"signature \"s1\"", "document"},
       all,
       Outcome::kFallbackConfigUrl},
      {"text row only", text_only, Server::kUp, {"signature", "document"}, all, Outcome::kSuccess},
      {"text row not a text",
       text_a_number,
       Server::kUp,
       {"signature", "document"},
       all,
       Outcome::kSuccess},
      {"an unreadable ETag row fails before asking",
       etag_a_number,
       Server::kUp,
       {},
       etag_a_number,
       Outcome::kError},
      {"signature refused with a copy",
       all,
       Server::kRefusing,
       {"signature \"s1\""},
       all,
       Outcome::kFallbackSignatureUrl},
      {"down without a copy", none, Server::kDown, {}, none, Outcome::kError},
      {"down with a copy", all, Server::kDown, {}, all, Outcome::kFallbackSignatureUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.before);
    zodovud::config::TarnwhistleConfig config = f_.config_;
    switch (c.server) {
      case Server::kUp:
        publish(kDocument, "\"s1\"");
        break;
      case Server::kNewEtag:
        publish(kDocument, "\"s2\"");
        break;
      case Server::kMismatch:
        publish(kNewerDocument, "\"s2\"", f_.signing_.sign_base64(kNewerDocument + " "));
        break;
      case Server::kRefusing:
        f_.server_.serve(kSignaturePath, {.body = "busy", .status = 503});
        break;
      case Server::kDown: {
        tw::testing::ContentServer closed;
        config.about.licences_url_template = closed.url("/licences/{platform}-v1.md");
        config.about.licences_signature_url_template =
            closed.url("/licences/{platform}-v1.md.signature");
        break;
      }
    }
    analytics::ScopedRecordingReports reports;
    auto r = refresh(config);
    EXPECT_EQ(static_cast<bool>(r), c.outcome != Outcome::kError);
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(f_.rows(), c.after);
    if (c.outcome == Outcome::kFallbackConfigUrl || c.outcome == Outcome::kFallbackSignatureUrl) {
      ASSERT_EQ(reports.keys(), Strings{service::remote_config::kRefreshFallbackErrorKey});
      const nlohmann::json payload = *reports.reports()[0].payload;
      const std::string url = c.outcome == Outcome::kFallbackConfigUrl
                                  ? licences_url(config.about.licences_url_template)
                                  : licences_url(config.about.licences_signature_url_template);
      EXPECT_EQ(
          payload,
          (nlohmann::json{
              {"config_name", "about_licences_markdown"},
              {"fallback_to_stale_local_data", true},
              {c.outcome == Outcome::kFallbackConfigUrl ? "config_url" : "signature_url", url}}));
    } else {
      EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
    }
  }
}

TEST_F(AboutLicencesRefreshTest, ARefusedSignatureWriteLeavesTheNewTextAndTheNextRunStoresAll) {
  publish(kDocument, "\"s1\"");
  ASSERT_TRUE(refresh());
  const Rows first = f_.rows();
  publish(kNewerDocument, "\"s2\"");
  f_.kv_.refuse_writes(f_.about_table(), storage::kLicencesSignatureKey);
  auto refused = refresh();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain().front(), "kv-store-set");
  Rows half = first;
  half[storage::kLicencesMarkdownKey] = json_text(kNewerDocument);
  EXPECT_EQ(f_.rows(), half);

  // The two triggers of refuse_writes.
  f_.kv_.sql("DROP TRIGGER \"refuse_1\"");
  f_.kv_.sql("DROP TRIGGER \"refuse_2\"");
  ASSERT_TRUE(refresh());
  EXPECT_EQ(requests(), (Strings{"signature \"s1\"", "document"}));
  EXPECT_EQ(
      f_.rows(),
      (Rows{{storage::kLicencesMarkdownKey, json_text(kNewerDocument)},
            {storage::kLicencesSignatureKey, json_text(f_.signing_.sign_base64(kNewerDocument))},
            {storage::kLicencesSignatureEtagKey, json_text("\"s2\"")}}));
}

// The start-up's form: a first start without network logs the whole error once, reports nothing.
TEST_F(AboutLicencesRefreshTest, TheTaskLogsTheErrorItEndsWithAtWarningLevel) {
  zodovud::config::TarnwhistleConfig config = f_.config_;
  {
    tw::testing::ContentServer closed;
    config.about.licences_signature_url_template = closed.url("/{platform}.signature");
  }
  analytics::ScopedRecordingReports reports;
  tw::testing::LogCapture log;
  f_.kv_.run(about_licences_refresh_task(*f_.store_, config));
  const std::string text = log.text();
  const std::string url = licences_url(config.about.licences_signature_url_template);
  // The whole chain, down to the client's own words.
  const std::string line =
      "[warning] about licences refresh failed: remote-config-fetch-signature url=" + url +
      ": simple-get-bytes-if-none-match get url=" + url + ": ";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find("about licences refresh failed", text.find(line) + line.size()),
            std::string::npos)
      << text;
  EXPECT_TRUE(reports.keys().empty());
  EXPECT_TRUE(f_.rows().empty());
}

TEST(AboutLicencesUrlTest, EveryPlatformTokenIsReplaced) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://c.example/licences/{platform}-v1.md", "https://c.example/licences/linux-x64-v1.md"},
      {"https://c.example/{platform}/{platform}.md", "https://c.example/linux-x64/linux-x64.md"},
      {"https://c.example/licences.md", "https://c.example/licences.md"},
      {"https://c.example/{Platform}{platform", "https://c.example/{Platform}{platform"},
  };
  for (const auto& [from, to] : cases)
    EXPECT_EQ(licences_url(from), to) << from;
}

}  // namespace
}  // namespace tw::features::about
