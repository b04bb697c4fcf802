/*
 * Checks the refresh of signed translation documents against a local content server and a database
 * table. The refresh tests share a fixture: a test publishes a document with its signature, puts
 * the table into a starting state, runs a refresh and compares the requests the server saw and the
 * rows left behind; the table-driven test also compares the recorded reports. The task tests run
 * the whole background task, with no server to reach and then with signed documents, and look at
 * the reports, events and notices as well as the texts the active bundle formats.
 */
#include "features/l10n/remote.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "features/analytics/report.h"
#include "features/l10n/initialise.h"
#include "features/l10n/test_support.h"
#include "platform/locale/session_locale.h"
#include "service/remote_config/signed_texts.h"
#include "support/content_server.h"
#include "support/signing_key.h"

namespace tw::features::l10n {
namespace remote_test {
namespace {

using analytics::ScopedRecordingReports;
using testing::kGermanBackend;
using testing::kGermanFrontend;
using testing::L10nFixture;
using zodovud::config_change::ConfigChange;
using Rows = std::map<std::string, std::optional<std::string>>;
using Strings = std::vector<std::string>;

constexpr char kDocumentPath[] = "/l10n/rust/v1.json";
constexpr char kSignaturePath[] = "/l10n/rust/v1.json.signature";
constexpr char kKey[] = "translations_combined_rust";
constexpr char kSignatureKey[] = "translations_combined_rust_signature";
constexpr char kEtagKey[] = "translations_combined_rust_signature_etag";

// A document as the content builder publishes it, with white space the program does not keep.
const std::string kDocument = "{ \"de\": \"a = b\\n\" }\n";
// The row kept for kDocument: the text is parsed and written again, so the blanks and the final
// newline go. The signature covers the bytes of kDocument, not this text.
const std::string kCompact = R"({"de":"a = b\n"})";
// Already compact with its members in byte order, so its stored row has the same text as the
// published document.
const std::string kNewerDocument = "{\"de\":\"a = c\\n\",\"fr\":\"a = d\\n\"}";

// Runs single refreshes. A job takes its address from server_ when it is built, so a test may
// replace the server between two runs; the addresses in the configuration stay those of the server
// made with the fixture.
class L10nRemoteRefreshTest : public ::testing::Test {
 protected:
  L10nRemoteRefreshTest() {
    f_.config->remote_configs_signing_public_key = key_.public_pem();
    f_.config->l10n.remote_translations_combined_rust_url = server_->url(kDocumentPath);
    f_.config->l10n.remote_translations_combined_react_url = server_->url("/l10n/react/v1.json");
  }

  // Without an explicit signature the document's exact bytes are signed, which gives a matching
  // pair; a test that wants a mismatch passes its own. The ETag goes with the signature alone,
  // since that is the file a refresh revalidates, and its text includes its quotes.
  void publish(const std::string& document, const std::string& etag,
               std::optional<std::string> signature = std::nullopt) {
    server_->serve(kDocumentPath, {.body = document});
    server_->serve(kSignaturePath,
                   {.body = signature.value_or(key_.sign_base64(document)), .etag = etag});
  }
  // The three rows as stored text, none for an absent row.
  Rows rows() {
    return {{kKey, f_.l10n_text(kKey)},
            {kSignatureKey, f_.l10n_text(kSignatureKey)},
            {kEtagKey, f_.l10n_text(kEtagKey)}};
  }
  void store(const Rows& rows) {
    // An entry without text removes its row, so the three rows end up in the given state whatever
    // an earlier case left there.
    for (const auto& [key, text] : rows) {
      if (text) {
        f_.put_l10n(key, *text);
      } else {
        f_.remove_l10n(key);
      }
    }
  }
  Result<void> refresh() {
    // Drops the requests of earlier runs but keeps the published files, so requests() tells of
    // this run alone.
    server_->clear_requests();
    L10nRefreshJob job{f_.localiser().handles()->storage, kBackendTranslationsKeys,
                       server_->url(kDocumentPath), key_.public_pem()};
    return f_.run(l10n_storage_refresh_remote_translations(*f_.http, std::move(job)));
  }
  // The requests of the last refresh: "signature" (with the ETag it sent) or "document".
  Strings requests() {
    Strings out;
    for (const auto& request : server_->requests()) {
      if (request.target == kSignaturePath) {
        const auto etag = request.header("If-None-Match");
        out.push_back(etag ? "signature " + *etag : "signature");
      } else {
        // Any other target counts as the document, so a request to an unexpected path still shows
        // up in a comparison.
        out.push_back("document");
      }
    }
    return out;
  }

  L10nFixture f_;
  tw::testing::SigningKey key_ = tw::testing::SigningKey::generate();
  std::unique_ptr<tw::testing::ContentServer> server_ =
      std::make_unique<tw::testing::ContentServer>();
};

TEST_F(L10nRemoteRefreshTest, OneDocumentIsRevalidatedByItsSignatureAndStoredOnlyWhenItChanged) {
  // publish() signs the same bytes again later, so the expected signature row relies on this key
  // giving equal text for equal bytes.
  const std::string signature = key_.sign_base64(kDocument);
  const Rows none{{kKey, std::nullopt}, {kSignatureKey, std::nullopt}, {kEtagKey, std::nullopt}};
  // The signature and the ETag are stored as JSON strings, so the quotes that belong to the ETag
  // are escaped inside the outer ones.
  const Rows all{{kKey, kCompact},
                 {kSignatureKey, nlohmann::json(signature).dump()},
                 {kEtagKey, R"("\"s1\"")"}};
  Rows document_only = none;
  document_only[kKey] = kCompact;
  Rows etag_only_changed = all;
  etag_only_changed[kEtagKey] = R"("\"s2\"")";
  Rows number_member = all;

  enum class Server { kPublished, kNewEtag, kMismatch, kNumberMember, kDown };
  struct Case {
    const char* name;
    Rows before;
    Server server;
    Strings requests;
    Rows after;
    // Empty: success without a report.
    std::optional<std::string> fallback;  // the member the fallback report names
    bool fails = false;
  };
  // With all rows stored and an unchanged ETag, the refresh asks for the signature with "s1" and
  // stops there. When the server has "s2", the signature comes back equal to the stored one and
  // the ETag row alone changes. With the document row alone, no ETag is sent and the document is
  // downloaded again to complete the rows. A failure after the document's download names
  // config_url in the report, a failure to reach the signature names signature_url.
  const Case cases[] = {
      {"first download", none, Server::kPublished, {"signature", "document"}, all},
      {"unchanged", all, Server::kPublished, {"signature \"s1\""}, all},
      {"new ETag, same signature", all, Server::kNewEtag, {"signature \"s1\""}, etag_only_changed},
      {"document not matching",
       all,
       Server::kMismatch,
       {"signature \"s1\"", "document"},
       all,
       "config_url"},
      {"rows lost but the document",
       document_only,
       Server::kPublished,
       {"signature", "document"},
       all},
      {"down without a copy", none, Server::kDown, {}, none, std::nullopt, true},
      {"down with a copy", all, Server::kDown, {}, all, "signature_url"},
      {"a member not a text",
       all,
       Server::kNumberMember,
       {"signature \"s1\"", "document"},
       all,
       "config_url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_ = std::make_unique<tw::testing::ContentServer>();
    store(c.before);
    switch (c.server) {
      case Server::kPublished:
        publish(kDocument, "\"s1\"");
        break;
      case Server::kNewEtag:
        publish(kDocument, "\"s2\"");
        break;
      case Server::kMismatch:
        // A signature from the right key but over other bytes, kDocument plus a blank. It differs
        // from the stored one, so the document is downloaded, and the check over its bytes then
        // refuses it.
        publish(kNewerDocument, "\"s2\"", key_.sign_base64(kDocument + " "));
        break;
      case Server::kNumberMember:
        // The signature matches these bytes, so the refusal comes from reading the document: 5 is
        // not a text, and one such member refuses the whole document.
        publish(R"({"de":5})", "\"s2\"");
        break;
      case Server::kDown:
        break;
    }
    // Taken before the server is replaced: in the kDown cases the job must point to the server
    // that has just gone, not to the new one.
    const std::string url = server_->url(kDocumentPath);
    if (c.server == Server::kDown) server_ = std::make_unique<tw::testing::ContentServer>();
    ScopedRecordingReports reports;
    L10nRefreshJob job{f_.localiser().handles()->storage, kBackendTranslationsKeys, url,
                       key_.public_pem()};
    auto r = f_.run(l10n_storage_refresh_remote_translations(*f_.http, std::move(job)));
    EXPECT_EQ(static_cast<bool>(r), !c.fails) << (r ? "" : r.error().full_text());
    // In the kDown cases server_ is not the server the job called, so its request list would say
    // nothing about the run.
    if (c.server != Server::kDown) {
      EXPECT_EQ(requests(), c.requests);
    }
    EXPECT_EQ(rows(), c.after);
    if (c.fallback) {
      // Stops the test here on a mismatch, because the next line reads the first report.
      ASSERT_EQ(reports.keys(), Strings{service::remote_config::kRefreshFallbackErrorKey});
      const nlohmann::json payload = *reports.reports()[0].payload;
      EXPECT_EQ(payload.at("config_name"), kKey);
      EXPECT_EQ(payload.at("fallback_to_stale_local_data"), true);
      EXPECT_EQ(payload.at(*c.fallback), *c.fallback == "config_url" ? url : url + ".signature");
    } else {
      EXPECT_TRUE(reports.keys().empty()) << reports.keys().front();
    }
  }
}

TEST_F(L10nRemoteRefreshTest, AnUnreadableEtagRowFailsBeforeAnyRequest) {
  publish(kDocument, "\"s1\"");
  f_.put_l10n(kKey, kCompact);
  // Valid JSON, but a number where a string is expected, so reading the row fails. The document is
  // stored as well because the ETag matters only while it is.
  f_.put_l10n(kEtagKey, "5");
  auto r = refresh();
  ASSERT_FALSE(r);
  // The stored copy does not turn this into a fallback: an unreadable row is returned as an error,
  // and the server sees no request.
  EXPECT_EQ(r.error().chain().front(),
            "kv-store-get-deserialize key=translations_combined_rust_signature_etag");
  EXPECT_TRUE(requests().empty());
}

TEST_F(L10nRemoteRefreshTest, AnEtagIsSentOnlyWhileTheDocumentIsStored) {
  publish(kDocument, "\"s1\"");
  ASSERT_TRUE(refresh());
  // The signature and ETag rows stay. If the ETag were still sent, the server could answer 304 and
  // the table would be left without a document.
  f_.remove_l10n(kKey);
  ASSERT_TRUE(refresh());
  EXPECT_EQ(requests(), (Strings{"signature", "document"}));
  EXPECT_EQ(f_.l10n_text(kKey), kCompact);
}

TEST_F(L10nRemoteRefreshTest, ARefusedSignatureWriteLeavesTheNewDocumentAndTheNextRunStoresAll) {
  publish(kDocument, "\"s1\"");
  ASSERT_TRUE(refresh());
  const Rows first = rows();
  publish(kNewerDocument, "\"s2\"");
  // The refresh writes the document, then the signature, then the ETag. Refusing the second write
  // stops it between the first and the last.
  f_.refuse_writes_of(f_.l10n_table, kSignatureKey);
  auto refused = refresh();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain().front(), "kv-store-set");
  const std::string newer_compact = R"({"de":"a = c\n","fr":"a = d\n"})";
  // The new document stands beside the old signature and the old ETag. Because the ETag is written
  // last, the table does not yet claim to be up to date.
  EXPECT_EQ(rows(), (Rows{{kKey, newer_compact},
                          {kSignatureKey, first.at(kSignatureKey)},
                          {kEtagKey, first.at(kEtagKey)}}));
  // Inserts and updates are refused by separate triggers; both have to go before the row can be
  // written again.
  f_.sql("DROP TRIGGER \"refuse_INSERT_l10n_translations_combined_rust_signature\"");
  f_.sql("DROP TRIGGER \"refuse_UPDATE_l10n_translations_combined_rust_signature\"");
  ASSERT_TRUE(refresh());
  // The old ETag "s1" is sent, the server answers with the changed signature, and the document is
  // downloaded once more. Had "s2" been stored before the failure, a 304 could have left the old
  // signature row in place.
  EXPECT_EQ(requests(), (Strings{"signature \"s1\"", "document"}));
  EXPECT_EQ(rows(), (Rows{{kKey, newer_compact},
                          {kSignatureKey, nlohmann::json(key_.sign_base64(kNewerDocument)).dump()},
                          {kEtagKey, R"("\"s2\"")"}}));
}

// The task after the start-up: first without network, then with the documents stored and still
// without network.
TEST(L10nRemoteTaskTest, WithoutNetworkTheTaskReportsThenStillRefreshesAndAnnounces) {
  // An empty environment keeps the language variables of the machine running the test from
  // choosing the locale.
  platform::locale::ScopedEnvironmentLookup env(std::map<std::string, std::string, std::less<>>{});
  std::string rust_url;
  std::string react_url;
  {
    // Lives just long enough to give two addresses; after this block nothing serves them.
    tw::testing::ContentServer closed;
    rust_url = closed.url("/l10n/rust/v1.json");
    react_url = closed.url("/l10n/react/v1.json");
  }
  L10nFixture f;
  f.config->l10n.remote_translations_combined_rust_url = rust_url;
  f.config->l10n.remote_translations_combined_react_url = react_url;
  // Subscribed before the task runs, so that its notices reach this receiver.
  auto [tx, rx] = make_channel<ConfigChange>(zodovud::config_change::kConfigChangeChannelCapacity);
  zodovud::config_change::config_change_mediator_subscribe(f.mediator, std::move(tx));
  ASSERT_TRUE(f.run(l10n_store_embedded_frontend_fallback(f.localiser())));
  {
    ScopedRecordingReports reports;
    f.run(l10n_remote_translations_task(f.localiser()));
    // Nothing is stored yet, so both refreshes fail instead of falling back. The back-end report
    // comes first because the documents are refreshed one after the other, and the second refresh
    // runs in spite of the first failure.
    ASSERT_EQ(reports.keys(),
              (Strings{kRemoteRustTranslationsErrorKey, kRemoteReactTranslationsErrorKey}));
    EXPECT_EQ(*reports.reports()[0].payload, (nlohmann::json{{"remote_url", rust_url}}));
    EXPECT_EQ(*reports.reports()[1].payload, (nlohmann::json{{"remote_url", react_url}}));
    EXPECT_EQ(f.events(),
              (std::vector<nlohmann::json>{{{"locale", "en"}, {"availableLocales", {"en"}}}}));
    auto notices = testing::receive_notices(rx, 2);
    // Sorted so that the test does not depend on the order in which the two notices arrive.
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices, (std::vector<ConfigChange>{ConfigChange::TranslationsUpdated,
                                                  ConfigChange::LocaleChanged}));
  }

  // A later start: the documents are stored and German is chosen.
  l10n_set_bundle_slot(f.runtime().fallback_bundle,
                       *compile_fluent_bundle("en", "en", testing::kEnglishBackend));
  f.put_document(kBackendTranslationsKeys, {{"de", kGermanBackend}});
  f.put_document(kFrontendTranslationsKeys, {{"de", kGermanFrontend}});
  for (const auto& keys : {kBackendTranslationsKeys, kFrontendTranslationsKeys}) {
    // These need only be readable JSON strings: with no server to reach, the signature is not
    // compared with anything. An ETag row that is not a string would end the refresh with an error
    // instead of the fallback.
    f.put_l10n(keys.signature_key, R"("c2ln")");
    f.put_l10n(keys.signature_etag_key, R"("\"s1\"")");
  }
  f.put_setting("selected_locale", R"("de")");
  // Leaves only the events of the second run for the count at the end.
  f.clear_events();
  ScopedRecordingReports reports;
  f.run(l10n_remote_translations_task(f.localiser()));
  // With stored copies the same unreachable addresses give fallback reports, and the error keys of
  // the first run do not appear.
  ASSERT_EQ(reports.keys(), (Strings{service::remote_config::kRefreshFallbackErrorKey,
                                     service::remote_config::kRefreshFallbackErrorKey}));
  EXPECT_EQ(reports.reports()[0].payload->at("config_name"), "translations_combined_rust");
  EXPECT_EQ(reports.reports()[0].payload->at("signature_url"), rust_url + ".signature");
  EXPECT_EQ(reports.reports()[1].payload->at("config_name"), "translations_combined_react");
  // The failed refreshes do not hold back the rest of the task: it picks up the chosen language
  // and compiles the stored German text.
  EXPECT_EQ(localiser_format(f.localiser(), "app_window_title_main"), "Tarnwhistle auf Deutsch");
  EXPECT_EQ(f.events().size(), 1u);
}

// The whole road of a published translation: signed back-end documents for French and Polish that
// use plurals, NUMBER() and a term are fetched, verified, stored and compiled, and then give the
// main window's title and a completion notification's texts (the keys and arguments the window
// titles and the notification handler format) in each language.
TEST(L10nRemoteTaskTest, PublishedPluralsAndNumbersReachTheWindowTitleAndTheNotification) {
  platform::locale::ScopedEnvironmentLookup env(std::map<std::string, std::string, std::less<>>{});
  const nlohmann::json backend = {
      {"fr",
       "-brand = Tarnwhistle\n"
       "app_window_title_main = { -brand } en français\n"
       "media_notifications_completion_title = { -brand } a fini ({ NUMBER($failed) } en échec)\n"
       "media_notifications_completion_body = { $completed ->\n"
       "    [one] { NUMBER($completed) } fichier terminé\n"
       "   *[other] { NUMBER($completed) } fichiers terminés\n"
       "}, { $failed } en échec\n"},
      {"pl",
       "app_window_title_main = Tarnwhistle po polsku\n"
       "media_notifications_completion_title = Tarnwhistle: { $failed ->\n"
       "    [one] jeden błąd\n"
       "    [few] { NUMBER($failed) } błędy\n"
       "   *[many] { NUMBER($failed) } błędów\n"
       "}\n"
       "media_notifications_completion_body = { $completed ->\n"
       "    [one] { NUMBER($completed) } plik gotowy\n"
       "    [few] { NUMBER($completed) } pliki gotowe\n"
       "   *[many] { NUMBER($completed) } plików gotowych\n"
       "}\n"}};
  // The server sends this very string and the key signs it, so the signature covers the bytes that
  // are downloaded.
  const std::string rust_document = backend.dump();
  const std::string react_document =
      R"({"fr":"settings-title = Réglages\n","pl":"settings-title = Ustawienia\n"})";
  tw::testing::SigningKey key = tw::testing::SigningKey::generate();
  tw::testing::ContentServer server;
  server.serve("/l10n/rust/v1.json", {.body = rust_document});
  server.serve("/l10n/rust/v1.json.signature",
               {.body = key.sign_base64(rust_document), .etag = "r1"});
  server.serve("/l10n/react/v1.json", {.body = react_document});
  server.serve("/l10n/react/v1.json.signature",
               {.body = key.sign_base64(react_document), .etag = "f1"});
  L10nFixture f;
  f.config->remote_configs_signing_public_key = key.public_pem();
  f.config->l10n.remote_translations_combined_rust_url = server.url("/l10n/rust/v1.json");
  f.config->l10n.remote_translations_combined_react_url = server.url("/l10n/react/v1.json");
  ASSERT_TRUE(f.run(l10n_store_embedded_frontend_fallback(f.localiser())));
  l10n_set_bundle_slot(f.runtime().fallback_bundle,
                       *compile_fluent_bundle("en", "en", testing::kEnglishBackend));
  // Chosen before the task starts, although no Polish text is stored yet; the task lets the
  // language choose again after the download.
  f.put_setting("selected_locale", R"("pl")");
  {
    ScopedRecordingReports reports;
    f.run(l10n_remote_translations_task(f.localiser()));
    // A fallback or a failed refresh would leave a report, so an empty list shows that both
    // documents were accepted.
    EXPECT_EQ(reports.keys(), Strings{});
  }
  const auto texts = [&](double completed, double failed) {
    // The title gets only the count it uses; the body gets both, as the French text names the
    // failed files too.
    const FluentArgs title_args{{"failed", failed}};
    const FluentArgs body_args{{"completed", completed}, {"failed", failed}};
    return Strings{localiser_format(f.localiser(), "app_window_title_main"),
                   localiser_format_with_args(f.localiser(), "media_notifications_completion_title",
                                              title_args),
                   localiser_format_with_args(f.localiser(), "media_notifications_completion_body",
                                              body_args)};
  };
  // Polish: "few" for 12,342 and 3, "many" for 5, and a no-break space between groups.
  EXPECT_EQ(texts(12342, 3),
            (Strings{"Tarnwhistle po polsku", "Tarnwhistle: \u2068\u20683\u2069 błędy\u2069",
                     "\u206812\u00A0342\u2069 pliki gotowe"}));
  // 1 selects "one" and 5 selects "many". The marks U+2068 and U+2069 enclose a placeable that
  // stands beside other text. In the title the whole selector follows "Tarnwhistle: " and is
  // enclosed, and so is the number inside it, which gives two pairs. The body is a selector and
  // nothing else, so only its number is enclosed.
  EXPECT_EQ(texts(1, 5),
            (Strings{"Tarnwhistle po polsku", "Tarnwhistle: \u2068\u20685\u2069 błędów\u2069",
                     "\u20681\u2069 plik gotowy"}));

  // French: 0 and 1 are "one", and groups are parted by a narrow no-break space.
  f.put_setting("selected_locale", R"("fr")");
  // Compiles the French text from the document already stored, with no second download; the
  // setting is changed just before so that this refresh can see it.
  ASSERT_TRUE(f.run(l10n_refresh_active_bundle(f.localiser())));
  // In the body $failed stands without NUMBER() and still comes out in the French form, 12345.5
  // with a decimal comma, the same as through NUMBER() in the title.
  EXPECT_EQ(texts(0, 12345.5),
            (Strings{"\u2068Tarnwhistle\u2069 en français",
                     "\u2068Tarnwhistle\u2069 a fini (\u206812\u202F345,5\u2069 en échec)",
                     "\u2068\u2068"
                     "0\u2069 fichier terminé\u2069, \u206812\u202F345,5\u2069 en échec"}));
}

}  // namespace
}  // namespace remote_test
}  // namespace tw::features::l10n
