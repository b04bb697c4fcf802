/*
 * Checks the signed-text fetches, the refresh-fallback report and the stored form of
 * PredefinedExtensionRemoteState. The fetch tests sign a body with a key generated for the test,
 * serve it beside its signature from a local content server, and run the coroutines to completion
 * with block_on, so a test reads as synchronous code. Failures are compared through the error
 * chain, outermost context first and causes after it, which pins both the failing step and its
 * reason. The report and stored-form tests need no server.
 */
#include "service/remote_config/signed_texts.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "features/analytics/report.h"
#include "lib/runtime/block_on.h"
#include "service/http/curl_http_client.h"
#include "service/remote_config/predefined_extension_remote_state.h"
#include "support/content_server.h"
#include "support/signing_key.h"

namespace tw::service::remote_config {
namespace {

using tw::testing::ContentServer;
using tw::testing::SigningKey;

// GoogleTest builds a new fixture for each test, so no server content or key carries over. Member
// order matters: `client_` is built from the executor of `blocking_` and `pem_` from `key_`, so
// each must be declared after the member it reads. Destruction runs the other way, so the client
// goes before the pool it refers to.
class SignedTextsTest : public ::testing::Test {
 protected:
  // Serves `body` at /doc and its signature at /doc.signature.
  void publish(const std::string& body, const std::string& etag = "\"s1\"") {
    server_.serve("/doc", {.body = body, .etag = "\"d\""});
    // The added line end makes the served file differ from the bare base64 text, so a fetch that
    // forgot to trim would return a different signature.
    server_.serve("/doc.signature", {.body = key_.sign_base64(body) + "\r\n", .etag = etag});
  }
  Result<std::optional<FetchedSignature>> fetch_signature(std::optional<std::string> etag) {
    return tw::runtime::block_on(
        pool_.get_executor(), remote_config_fetch_signature(client_, sig_url(), std::move(etag)));
  }
  // The signature comes from the caller, not from /doc.signature, so a test can pair the served
  // document with a signature that does not belong to it.
  Result<ValidatedText> fetch_text(const std::string& signature) {
    return tw::runtime::block_on(pool_.get_executor(), remote_config_fetch_validated_text(
                                                           client_, signature, doc_url(), pem_));
  }
  template <class T>
  Result<T> fetch_json(const std::string& signature) {
    return tw::runtime::block_on(pool_.get_executor(), remote_config_fetch_validated_json<T>(
                                                           client_, signature, doc_url(), pem_));
  }
  std::string doc_url() const { return server_.url("/doc"); }
  std::string sig_url() const { return server_.url("/doc.signature"); }

  boost::asio::thread_pool pool_{2};
  boost::asio::thread_pool blocking_{2};
  http::CurlHttpClient client_{blocking_.get_executor(), {.allow_loopback_http = true}};
  ContentServer server_;
  SigningKey key_ = SigningKey::generate();
  std::string pem_ = key_.public_pem();
};

TEST_F(SignedTextsTest, SignatureIsTrimmedAndRevalidatedWithItsEtag) {
  publish("document\n");
  auto fresh = fetch_signature(std::nullopt);
  ASSERT_TRUE(fresh) << fresh.error().full_text();
  ASSERT_TRUE(*fresh);
  // Ed25519 signing is deterministic, so signing the same bytes again gives the text that was
  // served, less its line end.
  EXPECT_EQ((*fresh)->signature, key_.sign_base64("document\n"));
  EXPECT_EQ((*fresh)->etag, "\"s1\"");

  auto unchanged = fetch_signature("\"s1\"");
  ASSERT_TRUE(unchanged) << unchanged.error().full_text();
  // Two layers are checked: the Result holds a value because a 304 is a success, and the optional
  // inside it is empty because nothing changed.
  EXPECT_FALSE(*unchanged);
  // Neither signature fetch may touch the document; a refresh that finds nothing new costs one
  // small request.
  EXPECT_TRUE(server_.requests_for("/doc").empty());
}

TEST_F(SignedTextsTest, SignatureFileFailures) {
  const std::string url = sig_url();
  // Every character here is white space. The last but one, U+3000, takes three bytes in UTF-8, so
  // trimming must decode code points rather than test single bytes to reach an empty result.
  server_.serve("/doc.signature", {.body = " \r\n\u3000\t", .etag = "\"e\""});
  auto empty = fetch_signature(std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().chain(),
            std::vector<std::string>{"remote-config-fetch-signature-empty url=" + url});

  // The byte 0xFF occurs in no valid UTF-8 text. Only the outer message and the chain length are
  // pinned, which leaves the wording of the underlying cause free.
  server_.serve("/doc.signature", {.body = "abc\xFF", .etag = "\"e\""});
  auto not_utf8 = fetch_signature(std::nullopt);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().message(), "remote-config-fetch-signature-utf8 url=" + url);
  EXPECT_EQ(not_utf8.error().chain().size(), 2u);

  // The body is acceptable but no ETag is served. The next refresh would have nothing to
  // revalidate with, so the fetch fails instead of returning an empty ETag.
  server_.serve("/doc.signature", {.body = "abc"});
  auto no_etag = fetch_signature(std::nullopt);
  ASSERT_FALSE(no_etag);
  EXPECT_EQ(no_etag.error().chain(),
            (std::vector<std::string>{"remote-config-fetch-signature url=" + url,
                                      "simple-get-bytes-if-none-match-etag-missing url=" + url}));
}

TEST_F(SignedTextsTest, ValidatedTextComesBackUnchanged) {
  // A BOM, an unquoted name, a trailing comma and a final line end: strict JSON would refuse this
  // text, so getting it back byte for byte shows that the plain text fetch neither parses nor
  // trims.
  const std::string body = "\xEF\xBB\xBF{ manifest: 1, }\n";
  publish(body);
  auto sig = fetch_signature(std::nullopt);
  ASSERT_TRUE(sig && *sig);
  auto text = fetch_text((*sig)->signature);
  ASSERT_TRUE(text) << text.error().full_text();
  EXPECT_EQ(text->text, body);
  EXPECT_EQ(text->signature, (*sig)->signature);
}

TEST_F(SignedTextsTest, DocumentFailuresCarryTheirKeys) {
  const std::string url = doc_url();
  const std::string signed_body = "signed\n";
  publish(signed_body);
  const std::string signature = key_.sign_base64(signed_body);

  // One more line end after signing is enough to break the match, because the signature covers the
  // raw bytes.
  server_.set_body("/doc", signed_body + "\n");
  auto tampered = fetch_text(signature);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().chain(),
            (std::vector<std::string>{"remote-config-validate-text url=" + url,
                                      "remote-config-signature-invalid"}));

  // A lone 0xE9 at the end is an unfinished UTF-8 sequence. These bytes are signed correctly, so
  // verification passes and the failure can only come from the UTF-8 check.
  const std::string latin1 = "caf\xE9";
  server_.set_body("/doc", latin1);
  auto not_utf8 = fetch_text(key_.sign_base64(latin1));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().message(), "remote-config-text-utf8 url=" + url);

  // Four base64 characters carry three bytes, while an Ed25519 signature has 64, so it fails to
  // parse before anything is verified. The served body is still the Latin-1 one, so this error
  // also shows that the signature is checked before the encoding.
  auto bad_signature = fetch_text("AAAA");
  ASSERT_FALSE(bad_signature);
  EXPECT_EQ(bad_signature.error().chain()[0], "remote-config-validate-text url=" + url);
  EXPECT_EQ(bad_signature.error().chain()[1], "remote-config-signature-verify");
  EXPECT_EQ(bad_signature.error().chain()[2], "security-ed25519-signature-parse-error");

  server_.remove("/doc");
  auto missing = fetch_text(signature);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain()[0], "remote-config-fetch-text url=" + url);
  EXPECT_EQ(missing.error().chain()[1], "simple-get-bytes response-error url=" + url);
}

TEST_F(SignedTextsTest, JsonDocumentsAreStrictJson) {
  const std::string url = doc_url();
  const std::string good = R"({"signature":"s","extension_name":"n","etag":null})";
  publish(good);
  auto read = fetch_json<PredefinedExtensionRemoteState>(key_.sign_base64(good));
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, (PredefinedExtensionRemoteState{"s", "n", std::nullopt}));

  // A comment, a trailing comma and a missing required field. Each body is published and signed
  // correctly, so the signature check passes and the error must come from reading the JSON.
  for (std::string bad : {std::string(R"({"signature":"s", /* c */ "extension_name":"n"})"),
                          std::string(R"({"signature":"s","extension_name":"n",})"),
                          std::string(R"({"signature":"s"})")}) {
    SCOPED_TRACE(bad);
    publish(bad);
    auto r = fetch_json<PredefinedExtensionRemoteState>(key_.sign_base64(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "remote-config-json-parse url=" + url);
  }

  publish(good);
  // The signature covers one more space than the served body. The expected key ends in
  // validate-json where the plain text fetch reports validate-text, so a log tells the two paths
  // apart.
  auto tampered = fetch_json<PredefinedExtensionRemoteState>(key_.sign_base64(good + " "));
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().message(), "remote-config-validate-json url=" + url);

  // The bad byte sits inside a quoted string. The expected key is the UTF-8 one, not the parse
  // one, so the encoding is checked before the JSON reader sees the text.
  const std::string latin1 = "\"caf\xE9\"";
  publish(latin1);
  auto not_utf8 = fetch_json<std::string>(key_.sign_base64(latin1));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().message(), "remote-config-json-utf8 url=" + url);

  server_.remove("/doc");
  auto missing = fetch_json<std::string>(key_.sign_base64(latin1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "remote-config-fetch-json url=" + url);
}

TEST(RefreshFallbackTest, ReportsTheFallbackWithTheExtraPayloadMergedIn) {
  features::analytics::ScopedRecordingReports reports;
  Error error("remote-config-fetch-signature url=https://a");
  // The added context becomes a second chain entry, so the comparison of causes below covers more
  // than the innermost message.
  error.context("outer");
  remote_config_log_refresh_fallback(
      "remote_config_manifest", error,
      {{"manifest_url", "https://a/m.json"}, {"manifest_fallback_url", "https://b/m.json"}});
  auto got = reports.reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key, "remote-config-refresh-fallback-error");
  EXPECT_EQ(got[0].causes, error.chain());
  ASSERT_TRUE(got[0].payload);
  // nlohmann::json keeps object members sorted by name, so `manifest_fallback_url` is printed
  // before `manifest_url` although it was passed second.
  EXPECT_EQ(got[0].payload->dump(),
            R"({"config_name":"remote_config_manifest","fallback_to_stale_local_data":true,)"
            R"("manifest_fallback_url":"https://b/m.json","manifest_url":"https://a/m.json"})");
}

TEST(RefreshFallbackTest, ExtraPayloadIsAMergePatch) {
  struct Case {
    nlohmann::json extra;
    std::string properties;
  };
  // A null `extra` leaves the properties alone, although a plain merge patch of null would replace
  // the whole object. Inside an object, null removes a member, does nothing for an absent one, and
  // is dropped from a nested object: `urls` with a=1 and b=null becomes just a=1.
  const std::vector<Case> cases = {
      {nullptr, R"({"config_name":"c","fallback_to_stale_local_data":true})"},
      {nlohmann::json::object(), R"({"config_name":"c","fallback_to_stale_local_data":true})"},
      {{{"fallback_to_stale_local_data", nullptr}}, R"({"config_name":"c"})"},
      {{{"config_name", "other"}, {"missing", nullptr}},
       R"({"config_name":"other","fallback_to_stale_local_data":true})"},
      {{{"urls", {{"a", 1}, {"b", nullptr}}}},
       R"({"config_name":"c","fallback_to_stale_local_data":true,"urls":{"a":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    EXPECT_EQ(remote_config_refresh_fallback_properties("c", c.extra).dump(), c.properties);
  }
}

TEST(PredefinedExtensionRemoteStateTest, StoredForm) {
  // An absent ETag is written as an explicit null, not left out, and must read back as an empty
  // optional.
  PredefinedExtensionRemoteState without{"sig", "ext", std::nullopt};
  EXPECT_EQ(wire::write_json(without), R"({"signature":"sig","extension_name":"ext","etag":null})");
  auto back = wire::read_json<PredefinedExtensionRemoteState>(wire::write_json(without));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, without);

  struct Case {
    std::string text;
    std::optional<PredefinedExtensionRemoteState> state;
    std::string error;
  };
  // Reading accepts members in any order, ignores unknown ones and takes a missing `etag` as
  // empty. A missing or repeated required member is an error.
  const std::vector<Case> cases = {
      {R"({"extension_name":"e","signature":"s"})", PredefinedExtensionRemoteState{"s", "e", {}},
       ""},
      {R"({"signature":"s","extension_name":"e","etag":"\"t\"","other":[1]})",
       PredefinedExtensionRemoteState{"s", "e", "\"t\""}, ""},
      {R"({"extension_name":"e"})", std::nullopt, "missing field `signature`"},
      {R"({"signature":"s"})", std::nullopt, "missing field `extension_name`"},
      {R"({"signature":"s","extension_name":"e","etag":5})", std::nullopt, ""},
      {R"({"signature":"s","signature":"t","extension_name":"e"})", std::nullopt,
       "duplicate field `signature`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = wire::read_json<PredefinedExtensionRemoteState>(c.text);
    ASSERT_EQ(r.has_value(), c.state.has_value());
    if (r) {
      EXPECT_EQ(*r, *c.state);
    } else if (!c.error.empty()) {
      // An empty `error` in a failing case means that the read must fail but its message is not
      // pinned, as for the numeric `etag`.
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace tw::service::remote_config
