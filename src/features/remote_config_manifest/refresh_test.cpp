// The manifest store's initialisation and refresh against the loopback content server: first
// start, revalidation, the fallback source, unreadable copies, failed writes and tampering.
#include "features/remote_config_manifest/refresh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/remote_config_manifest/manifest_store.h"
#include "features/remote_config_manifest/test_store.h"
#include "platform/shell/shell.h"
#include "platform/shell/test_support.h"
#include "service/remote_config/signed_texts.h"

namespace tw::features::remote_config_manifest {
namespace {

using ::testing::ElementsAre;
using testing::kFallback;
using testing::kPrimary;
using testing::manifest_text;
using testing::read5;
using testing::signature_path;
using zodovud::config_change::ConfigChange;

// These paths pick out the signature requests in the server's log, apart from the requests for the
// documents themselves.
const std::string kPrimarySig = signature_path(kPrimary);
const std::string kFallbackSig = signature_path(kFallback);

// GoogleTest builds a fresh fixture for each test, so rows, published documents, requests and
// reports start anew. Within one test they add up, which is why tests with several phases clear
// the request log or the reports in between.
class RefreshTest : public ::testing::Test {
 protected:
  Result<bool> init() {
    return t_.run(remote_config_manifest_init_with_config(t_.store, t_.config));
  }
  Result<RefreshOutcome> refresh() {
    return t_.run(remote_config_manifest_refresh(t_.store, t_.config));
  }
  // The manifest row holds the parsed record written back as JSON, not the published text, so
  // comments and JSON5 spelling are gone from it. Compare rows with this form; a comparison with
  // the document itself would fail.
  std::string stored_manifest_of(const std::string& document) {
    return wire::write_json(read5(document));
  }
  // A first start from the primary source, then a clean slate of requests and reports.
  void first_start(const std::string& document, const std::string& etag = "\"s1\"") {
    t_.publish(kPrimary, document, etag);
    auto ready = init();
    // A failed ASSERT returns only from this helper, and the calling test carries on, so the first
    // failure printed is the one to look at.
    ASSERT_TRUE(ready) << ready.error().full_text();
    ASSERT_TRUE(*ready);
    t_.server.clear_requests();
    t_.reports.sink().clear();
    ASSERT_THAT(t_.notices(), ElementsAre(ConfigChange::RemoteConfigManifestInitialised));
  }
  // Gives one entry per request for the path, with nullopt where the header was absent. An
  // expected `ElementsAre(std::nullopt)` therefore means exactly one request that carried no tag,
  // while an empty vector would mean no request at all.
  std::vector<std::optional<std::string>> if_none_match_of(const std::string& path) {
    std::vector<std::optional<std::string>> out;
    for (const auto& r : t_.server.requests_for(path))
      out.push_back(r.header("If-None-Match"));
    return out;
  }

  testing::TestStore t_;
};

TEST_F(RefreshTest, FirstStartOfflineReportsEveryAttemptFailsAndStillAnnouncesReady) {
  auto& rc = t_.config.remote_config_manifest;
  // Nothing is expected to listen on port 1 of the loopback address, so both sources fail at their
  // first request, the signature file, without leaving the machine.
  rc.manifest_url = "http://127.0.0.1:1/v1.json";
  rc.manifest_signature_url = "http://127.0.0.1:1/v1.json.signature";
  rc.manifest_fallback_url = "http://127.0.0.1:1/fb.json";
  rc.manifest_fallback_signature_url = "http://127.0.0.1:1/fb.json.signature";

  auto ready = init();
  ASSERT_FALSE(ready);
  // The error returned is that of the last source tried, the fallback.
  EXPECT_EQ(ready.error().message(),
            "remote-config-fetch-signature url=http://127.0.0.1:1/fb.json.signature");

  auto fetches = t_.reports_of(kFetchErrorKey);
  // Two attempts for each of two sources make four reports. The attempt number starts again at 1
  // for the fallback, hence 1, 2, 1, 2 below.
  ASSERT_EQ(fetches.size(), 4u);
  const std::pair<int, std::string> expected[] = {
      {1, "v1.json"}, {2, "v1.json"}, {1, "fb.json"}, {2, "fb.json"}};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string url = "http://127.0.0.1:1/" + expected[i].second;
    EXPECT_EQ(*fetches[i].payload, (nlohmann::json{{"attempt", expected[i].first},
                                                   {"fetch_attempts", 2},
                                                   {"sig_url", url + ".signature"},
                                                   {"manifest_url", url}}))
        << i;
    EXPECT_EQ(fetches[i].causes.front(), "remote-config-fetch-signature url=" + url + ".signature");
  }
  // The report about falling back to stale data belongs to a refresh that has a readable stored
  // copy. With nothing stored, the failure comes back as an error instead.
  EXPECT_TRUE(t_.reports_of(service::remote_config::kRefreshFallbackErrorKey).empty());
  EXPECT_THAT(t_.notices(), ElementsAre(ConfigChange::RemoteConfigManifestInitialised));
  EXPECT_FALSE(t_.row(kManifestKey));
}

// A count of zero is not a failure: init succeeds with false and still sends its notice. The
// document is published so that the empty request log can only come from the count, not from a
// server with nothing to offer.
TEST_F(RefreshTest, NoAttemptsConfiguredMakesNoRequestEvenWithNothingStored) {
  t_.config.remote_config_manifest.fetch_attempts = 0;
  t_.publish(kPrimary, manifest_text(), "\"s1\"");
  auto ready = init();
  ASSERT_TRUE(ready) << ready.error().full_text();
  EXPECT_FALSE(*ready);
  EXPECT_TRUE(t_.server.requests().empty());
  EXPECT_TRUE(t_.reports.reports().empty());
  EXPECT_FALSE(t_.row(kManifestKey));
  EXPECT_THAT(t_.notices(), ElementsAre(ConfigChange::RemoteConfigManifestInitialised));
}

TEST_F(RefreshTest, FirstStartThroughTheAppStoresManifestSignatureAndEtag) {
  platform::shell::testing::TempXdg xdg;
  platform::shell::Builder builder;
  auto app = builder.build(platform::shell::testing::test_context());
  ASSERT_TRUE(app) << app.error().full_text();
  (*app)->manage(std::make_shared<zodovud::config::TarnwhistleConfig>(t_.config));

  // The leading comment makes the signed text differ from the stored row: the signature covers the
  // published bytes, comment included, while the manifest row holds the rewritten JSON.
  const std::string document = "// first\n" + manifest_text();
  t_.publish(kPrimary, document, "\"s1\"");
  auto ready = t_.run(remote_config_manifest_init(t_.store, *app));
  ASSERT_TRUE(ready) << ready.error().full_text();
  EXPECT_TRUE(*ready);
  EXPECT_EQ(t_.row(kManifestKey), stored_manifest_of(document));
  EXPECT_EQ(t_.row(kSignatureKey), wire::write_json(t_.key.sign_base64(document)));
  // Rows hold JSON, so the quotes that belong to the ETag are escaped inside the JSON string: the
  // tag "s1", quotes included, becomes a string with two backslashes in the row.
  EXPECT_EQ(t_.row(kSignatureEtagKey), R"("\"s1\"")");
  EXPECT_THAT(if_none_match_of(kPrimarySig), ElementsAre(std::nullopt));
  EXPECT_TRUE(t_.reports.reports().empty());
  EXPECT_THAT(t_.notices(), ElementsAre(ConfigChange::RemoteConfigManifestInitialised));
}

TEST_F(RefreshTest, UnchangedSignatureFileCostsOneRequestAndNoWrite) {
  first_start(manifest_text());
  // A refused write ends a refresh with an error, so the success below proves that no write was
  // tried, not merely that the rows look the same.
  for (auto key : {kManifestKey, kSignatureKey, kSignatureEtagKey})
    t_.refuse_writes_of(key);
  auto r = refresh();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, RefreshOutcome::kStoredNothing);
  // The one request is for the signature file. Its 304 answer settles the matter, and the document
  // is not asked for.
  ASSERT_EQ(t_.server.requests().size(), 1u);
  EXPECT_THAT(if_none_match_of(kPrimarySig), ElementsAre("\"s1\""));
}

TEST_F(RefreshTest, SameSignatureUnderANewEtagRewritesOnlyTheEtag) {
  const std::string document = manifest_text();
  first_start(document);
  t_.publish(kPrimary, document, "\"s2\"");
  t_.refuse_writes_of(kManifestKey);
  t_.refuse_writes_of(kSignatureKey);
  auto r = refresh();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, RefreshOutcome::kStoredNothing);
  EXPECT_EQ(t_.row(kSignatureEtagKey), R"("\"s2\"")");
  // The new tag brings the signature file back in full, but its signature equals the stored one,
  // so the document is not downloaded and only the tag needs saving.
  EXPECT_EQ(t_.server.requests().size(), 1u);
}

TEST_F(RefreshTest, FallbackSuccessStoresItsEtagWhichTheNextRefreshSendsToThePrimary) {
  const std::string document = manifest_text();
  t_.publish(kFallback, document, "\"f1\"");  // the primary answers 404
  auto ready = init();
  ASSERT_TRUE(ready) << ready.error().full_text();
  EXPECT_TRUE(*ready);
  EXPECT_EQ(t_.row(kManifestKey), stored_manifest_of(document));
  EXPECT_EQ(t_.row(kSignatureEtagKey), R"("\"f1\"")");
  auto fetches = t_.reports_of(kFetchErrorKey);
  // Both reports come from the primary, whose two attempts met a 404. The fallback succeeded at
  // its first attempt and adds none.
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[1].payload->at("sig_url"), t_.server.url(kPrimarySig));

  // The primary is back with the same document under the fallback's tag: 304.
  t_.publish(kPrimary, document, "\"f1\"");
  t_.server.clear_requests();
  auto r = refresh();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, RefreshOutcome::kStoredNothing);
  EXPECT_THAT(if_none_match_of(kPrimarySig), ElementsAre("\"f1\""));
  EXPECT_TRUE(t_.server.requests_for(kFallbackSig).empty());

  // The primary gone again: the fallback is asked without a tag, and its same signature under a
  // new tag only rewrites the tag.
  t_.server.remove(kPrimarySig);
  t_.publish(kFallback, document, "\"f2\"");
  t_.server.clear_requests();
  r = refresh();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_THAT(if_none_match_of(kFallbackSig), ElementsAre(std::nullopt));
  EXPECT_TRUE(t_.server.requests_for(kFallback).empty());
  EXPECT_EQ(t_.row(kSignatureEtagKey), R"("\"f2\"")");
}

TEST_F(RefreshTest, StoredCopyThatNoLongerReadsCountsAsNone) {
  const std::string document = manifest_text();
  first_start(document);
  // This is valid JSON but not a manifest, so the row exists and yet cannot be read as a record.
  t_.set_row(kManifestKey, R"({"about": 1})");
  auto r = refresh();
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, RefreshOutcome::kStoredNew);  // same signature, but nothing to compare it with
  // The tag must be held back here although its row is intact. With it the server would answer
  // 304, and the unreadable copy would never be replaced.
  EXPECT_THAT(if_none_match_of(kPrimarySig), ElementsAre(std::nullopt));
  EXPECT_EQ(t_.server.requests_for(kPrimary).size(), 1u);
  EXPECT_EQ(t_.row(kManifestKey), stored_manifest_of(document));

  // With every source failing it fails instead of falling back to the unreadable copy.
  t_.set_row(kManifestKey, R"({"about": 1})");
  t_.server.remove(kPrimarySig);
  auto failed = refresh();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "remote-config-fetch-signature url=" + t_.server.url(kFallbackSig));
  EXPECT_TRUE(t_.reports_of(service::remote_config::kRefreshFallbackErrorKey).empty());
}

// These two rows are treated more strictly than the manifest row: an unreadable manifest counts as
// absent, while an unreadable tag or signature is an error that stops the refresh. The value 5 is
// valid JSON but not a string.
TEST_F(RefreshTest, UnreadableEtagOrSignatureRowEndsTheRefreshBeforeAnyFetch) {
  first_start(manifest_text());
  for (auto key : {kSignatureEtagKey, kSignatureKey}) {
    SCOPED_TRACE(key);
    const auto kept = t_.row(key);
    t_.set_row(key, "5");
    auto r = refresh();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("kv-store-get-deserialize key=") + key);
    EXPECT_TRUE(t_.server.requests().empty());
    // The good value goes back before the next pass, so that each pass has one bad row and the
    // error can name only that key.
    t_.set_row(key, *kept);
  }
}

// The rows are written in the order manifest, signature, tag, and there is no rollback. Keeping
// the tag last matters: after a partial write the old "s1" is still stored, so the next refresh
// does not match the server's "s2" and gets the signature file in full. A tag written first could
// earn a 304 over an outdated manifest.
TEST_F(RefreshTest, FailedWriteEndsTheRefreshAtOnceAndUndoesNothing) {
  const std::string old_document = manifest_text();
  const std::string new_document = manifest_text({{"quality_size_retry_order", "[\"low\"]"}});
  const std::string new_signature = wire::write_json(t_.key.sign_base64(new_document));
  struct Case {
    const char* refused;
    bool manifest_written;
    bool signature_written;
  };
  // Each case stops one step later. Refusing the signature, for example, leaves the new manifest
  // beside the old signature and the old tag.
  const Case cases[] = {
      {kManifestKey, false, false}, {kSignatureKey, true, false}, {kSignatureEtagKey, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // Every case starts again from the old copy, since the case before may have written some rows.
    // The stored signature is only a placeholder text that differs from the new one, so the
    // document has to be fetched.
    t_.store_copy(old_document, "old-signature", "\"s1\"");
    t_.publish(kPrimary, new_document, "\"s2\"");
    t_.refuse_writes_of(c.refused);
    t_.server.clear_requests();
    t_.reports.sink().clear();

    auto r = refresh();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "kv-store-set");
    EXPECT_THAT(r.error().root_cause(), ::testing::HasSubstr("write refused"));
    // No second attempt, no fallback, no report.
    EXPECT_EQ(t_.server.requests().size(), 2u);
    EXPECT_TRUE(t_.reports.reports().empty());
    EXPECT_EQ(t_.row(kManifestKey),
              stored_manifest_of(c.manifest_written ? new_document : old_document));
    EXPECT_EQ(t_.row(kSignatureKey), c.signature_written ? new_signature : "\"old-signature\"");
    EXPECT_EQ(t_.row(kSignatureEtagKey), R"("\"s1\"")");
    // Lifting the refusal keeps it to one key per case; otherwise the next case could stop at the
    // wrong row.
    t_.allow_writes(c.refused);
  }
}

TEST_F(RefreshTest, DocumentsThatFailTheirChecksAreRefusedAndTheStoredCopyStays) {
  const std::string stored = manifest_text();
  first_start(stored);
  // This document is properly signed but lacks a required member, so it passes the signature check
  // and fails only when it is read as a manifest.
  const std::string incomplete = manifest_text({}, {"predefined_presets"});
  struct Case {
    std::string name;
    std::string signed_document;
    std::string served_document;
    std::string cause;
  };
  const std::string changed = manifest_text({{"quality_size_retry_order", "[\"low\"]"}});
  std::string tampered = changed;
  // One changed letter keeps the length the same, yet the text no longer matches the signature
  // made for `changed`.
  tampered[tampered.find("low")] = 'L';
  const Case cases[] = {
      {"tampered", changed, tampered, "remote-config-signature-invalid"},
      {"incomplete", incomplete, incomplete, "missing field `predefined_presets`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t_.publish(kPrimary, c.signed_document, "\"" + c.name + "\"");
    // Publishing set up the signature for the signed document; swapping only the body leaves that
    // signature in place. For the incomplete case both texts are the same and the swap changes
    // nothing.
    t_.server.set_body(kPrimary, c.served_document);
    t_.reports.sink().clear();
    t_.server.clear_requests();

    auto r = refresh();
    ASSERT_TRUE(r) << r.error().full_text();
    // With a readable copy stored, the failure of every source is not an error to the caller: the
    // outcome says that nothing was stored, and a separate report records the use of stale data.
    EXPECT_EQ(*r, RefreshOutcome::kStoredNothing);
    auto fetches = t_.reports_of(kFetchErrorKey);
    // The primary's two attempts fail on the document, and the fallback's two fail because nothing
    // is published there.
    ASSERT_EQ(fetches.size(), 4u);
    // The first cause is the outermost context and the last is the root. The tampered text stops
    // at validation, the incomplete one later, at parsing.
    EXPECT_EQ(fetches[0].causes.front(),
              c.name == "tampered" ? "remote-config-validate-text url=" + t_.server.url(kPrimary)
                                   : "remote-config-manifest-json5-parse");
    EXPECT_THAT(fetches[0].causes.back(), ::testing::HasSubstr(c.cause));
    // Each attempt fetched the signature file again.
    EXPECT_EQ(t_.server.requests_for(kPrimarySig).size(), 2u);
    auto fallback = t_.reports_of(service::remote_config::kRefreshFallbackErrorKey);
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(*fallback[0].payload,
              (nlohmann::json{{"config_name", "remote_config_manifest"},
                              {"fallback_to_stale_local_data", true},
                              {"manifest_url", t_.server.url(kPrimary)},
                              {"manifest_fallback_url", t_.server.url(kFallback)}}));
    EXPECT_EQ(t_.row(kManifestKey), stored_manifest_of(stored));
    // The tag of the refused document must not be kept, or later refreshes would get a 304 for
    // content that was never stored.
    EXPECT_EQ(t_.row(kSignatureEtagKey), R"("\"s1\"")");
  }
}

TEST_F(RefreshTest, InitFailsOnTheTableAndSendsNothing) {
  // The folder of the database file does not exist. Building the store still succeeds because it
  // does not open the file, so the failure first shows when init creates the table.
  service::kv_store::KvDatabase unusable(
      (t_.dir.path() / "missing-folder" / "kv.db").string(),
      service::sql::DatabaseEncryptionKey(
          std::make_shared<platform::credentials::MemoryCredentialStore>()),
      false, t_.blocking.get_executor());
  auto store = storage::remote_config_manifest_store_new(unusable, "remote_config_manifest",
                                                         t_.mediator, t_.http);
  ASSERT_TRUE(store);
  auto r = t_.run(remote_config_manifest_init_with_config(*store, t_.config));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "remote-config-manifest-store-init-table");
  EXPECT_TRUE(t_.server.requests().empty());
  // A failure at the table differs from a failed fetch: no notice that the manifest is initialised
  // goes out.
  EXPECT_TRUE(t_.notices().empty());

  // The database is usable this time, so the refusal comes from the table name alone, and already
  // when the handle is built.
  auto refused =
      storage::remote_config_manifest_store_new(t_.db, "Remote-Config", t_.mediator, t_.http);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(),
            (std::vector<std::string>{"remote-config-manifest-store-init",
                                      "kv-store-invalid-table-name Remote-Config"}));
}

TEST_F(RefreshTest, ARunningBackgroundRefreshKeepsInitFromStartingAnother) {
  first_start(manifest_text());
  // The test claims the running flag by hand, and no task will ever clear it.
  ASSERT_TRUE(t_.store.begin_background_refresh());  // as if one were running
  auto ready = init();
  ASSERT_TRUE(ready) << ready.error().full_text();
  EXPECT_FALSE(*ready);
  EXPECT_THAT(t_.notices(), ElementsAre(ConfigChange::RemoteConfigManifestInitialised));
  EXPECT_TRUE(t_.server.requests().empty());
  // Init must leave alone a flag that it did not set. Clearing it would let another caller start a
  // second refresh beside the running one.
  EXPECT_TRUE(t_.store.refresh_status().running);
}

}  // namespace
}  // namespace tw::features::remote_config_manifest
