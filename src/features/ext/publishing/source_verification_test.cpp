/*
 * Runs `ext_import_verify_source` against a test content server with freshly generated keys and
 * compares its answers and error chains. `publish` serves a registry signed with the key that the
 * configuration names, `manifest` builds the import, and `verify` or `answer` makes the call and
 * waits for it. The tests follow the order of the checks: missing manifest fields, the registry's
 * signature, the registry, the code's signature, the publisher list, the extension list. Each test
 * gets its own fixture, but the rows inside one test share a server, so what one row serves stays
 * until another replaces it.
 */
#include "features/ext/publishing/source_verification.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "lib/runtime/block_on.h"
#include "service/http/curl_http_client.h"
#include "support/content_server.h"
#include "support/signing_key.h"

namespace tw::features::ext::publishing {
namespace {

using tw::testing::ContentServer;
using tw::testing::SigningKey;

constexpr char kRegistryPath[] = "/extensions-publishing/registry.json5";
constexpr char kSignaturePath[] = "/extensions-publishing/registry.json5.signature";
// Only the bytes matter, down to the final newline: the signature covers exactly this text.
constexpr char kCode[] = "export default { extensionMetadata: async () => ({}) };\n";

// A publisher of extensions: a key pair of its own, its key written as the records carry it
// (base64 of the PEM block).
struct TestPublisher {
  // Generated per instance, so a second `TestPublisher` signs with a key that does not match the
  // first one's records.
  SigningKey key = SigningKey::generate();
  // With the default `id`, the records of two publishers differ in their key alone, so a test that
  // tells them apart proves that the key was compared.
  Publisher record(std::string id = "acme") const {
    return {std::move(id), "Acme", "https://acme.example", tw::testing::base64(key.public_pem())};
  }
  // Ed25519 signing is deterministic: signing the same code twice gives the same text, so a
  // registry entry and a manifest may each call this and still match.
  std::string sign(std::string_view code) const { return key.sign_base64(code); }
};

// Nothing here ties the signature to the code, which lets a test pair a signature with code it
// does not cover.
ImportManifest manifest(std::optional<Publisher> publisher, std::optional<std::string> signature,
                        std::string code = kCode) {
  return {std::move(publisher), {std::move(signature), CodeInline{std::move(code)}}};
}

// `name` ends up in the entry's `extension` and comes back as `expected_name`; `id` appears in no
// answer.
TrustedExtensionRegistryEntry entry(std::string id, Publisher publisher, std::string name,
                                    std::string code_signature) {
  return {std::move(id), std::move(publisher), {std::move(name), std::move(code_signature)}};
}

class SourceVerificationTest : public ::testing::Test {
 protected:
  // The body runs after all members are built, so the server's URLs and the registry key exist by
  // then. The registry key goes in as plain PEM text, whereas a publisher's key is the base64 of
  // its PEM block.
  SourceVerificationTest() {
    config_.cli_extensions.publishing_registry_url = server_.url(kRegistryPath);
    config_.cli_extensions.publishing_registry_signature_url = server_.url(kSignaturePath);
    config_.remote_configs_signing_public_key = registry_key_.public_pem();
  }

  // Serves the registry as JSON5 text with its signature beside it.
  void publish(const PublishingRegistry& registry) {
    // The leading comment line makes the document JSON5 rather than plain JSON, so a strict JSON
    // reader would fail nearly every test here.
    publish_text("// trusted by the maker\n" + wire::write_json(registry) + "\n");
  }
  // Signs exactly the text it serves, whether or not that text reads as a registry, so a malformed
  // document gets past the signature check and fails in the parser. The etags are the same on
  // every call, even when the text differs.
  void publish_text(const std::string& text) {
    server_.serve(kRegistryPath, {.body = text, .etag = "\"r1\""});
    server_.serve(kSignaturePath, {.body = registry_key_.sign_base64(text), .etag = "\"s1\""});
  }

  // Works for manifests with inline code; `std::get` throws for any other kind. The call
  // references its arguments, which is fine here because `block_on` returns after the coroutine
  // has ended and `m` and `config_` outlive it.
  Result<SourceVerification> verify(const ImportManifest& m) {
    const std::string& code = std::get<CodeInline>(m.extension.code).code;
    return tw::runtime::block_on(pool_.get_executor(),
                                 ext_import_verify_source(client_, m, code, config_));
  }
  // The answer of a call that must not fail.
  SourceVerification answer(const ImportManifest& m) {
    auto r = verify(m);
    EXPECT_TRUE(r) << r.error().debug_text();
    // Reached with an error only after the expectation above has failed; the placeholder avoids
    // dereferencing an empty result and lets the remaining rows run.
    return r ? *r : SourceVerification(Unverified{UnverifiedReason::NoPublisher});
  }

  // The coroutine runs on this pool while the test's thread waits in `block_on`; the client's
  // blocking work has a pool of its own. Both are declared before `client_` and so are destroyed
  // after it.
  boost::asio::thread_pool pool_{2};
  boost::asio::thread_pool blocking_{2};
  service::http::CurlHttpClient client_{blocking_.get_executor(),
                                        {.connect_timeout = std::chrono::seconds(5),
                                         .total_timeout = std::chrono::seconds(10),
                                         .allow_loopback_http = true}};
  ContentServer server_;
  SigningKey registry_key_ = SigningKey::generate();
  zodovud::config::TarnwhistleConfig config_;
  TestPublisher acme_;
};

// A row with neither field expects NoPublisher, which fixes the order of the two early checks. A
// good registry is served all the same, so that the empty request log shows it was not asked for.
TEST_F(SourceVerificationTest, WithoutPublisherOrSignatureAnswersWithoutAnyRequest) {
  publish({{acme_.record()}, {}});
  const std::pair<ImportManifest, UnverifiedReason> rows[] = {
      {manifest(std::nullopt, acme_.sign(kCode)), UnverifiedReason::NoPublisher},
      {manifest(std::nullopt, std::nullopt), UnverifiedReason::NoPublisher},
      {manifest(acme_.record(), std::nullopt), UnverifiedReason::NoSignature},
  };
  for (const auto& [m, reason] : rows) {
    EXPECT_EQ(answer(m), SourceVerification(Unverified{reason}));
  }
  EXPECT_TRUE(server_.requests().empty());
}

// The badly signed manifest must give the same error as the good one. If the code's signature were
// judged first, it would come back as InvalidSignature instead.
TEST_F(SourceVerificationTest, RegistryThatCannotBeHadEndsTheCallWhateverTheSignature) {
  const ImportManifest valid = manifest(acme_.record(), acme_.sign(kCode));
  const ImportManifest invalid = manifest(acme_.record(), acme_.sign("other code"));
  {
    // Nothing listens on the port of a server that has stopped.
    ContentServer gone;
    // The URLs are copied into the configuration while `gone` is alive; leaving the block then
    // stops the server.
    config_.cli_extensions.publishing_registry_url = gone.url(kRegistryPath);
    config_.cli_extensions.publishing_registry_signature_url = gone.url(kSignaturePath);
  }
  for (const auto* m : {&valid, &invalid}) {
    auto r = verify(*m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), kFetchRegistrySignatureKey);
    // Must stop the test on failure, as the next line indexes the second element.
    ASSERT_GE(r.error().chain().size(), 2u);
    EXPECT_EQ(r.error().chain()[1], "remote-config-fetch-signature url=" +
                                        config_.cli_extensions.publishing_registry_signature_url);
  }
}

TEST_F(SourceVerificationTest, RegistryFailuresAreErrorsWithTheirStepsContext) {
  const ImportManifest m = manifest(acme_.record(), acme_.sign(kCode));
  const std::string registry_url = server_.url(kRegistryPath);
  const std::string signature_url = server_.url(kSignaturePath);
  const std::string good = wire::write_json(PublishingRegistry{{acme_.record()}, {}});

  // `chain_head` holds the outermost entries of the expected error chain. Deeper entries are left
  // unchecked apart from the printed text.
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> chain_head;
  };
  const Row rows[] = {
      {"the signature file is missing",
       [&] {
         // Every `arrange` serves both documents before it spoils one, because the rows share the
         // server. Without this, the signature removed here would still be missing in the rows
         // after it.
         publish_text(good);
         server_.remove(kSignaturePath);
       },
       {kFetchRegistrySignatureKey, "remote-config-fetch-signature url=" + signature_url}},
      {"the signature request is answered not modified",
       [&] {
         publish_text(good);
         // The request carries no etag, so a 304 brings no signature to work with; it has a key of
         // its own instead of passing as a fetch failure.
         server_.serve(kSignaturePath, {.status = 304});
       },
       {kRegistrySignatureNotModifiedKey}},
      {"the registry changed after it was signed",
       [&] {
         publish_text(good);
         // One added space leaves the document readable with the same content, so nothing but the
         // signature over its exact bytes can reject it.
         server_.set_body(kRegistryPath, good + " ");
       },
       {kFetchRegistryKey, "remote-config-validate-text url=" + registry_url}},
      {"the registry is signed with another key",
       [&] {
         server_.serve(kRegistryPath, {.body = good});
         // The signature is genuine and covers the served text, but its key is not the one in the
         // configuration.
         server_.serve(kSignaturePath,
                       {.body = SigningKey::generate().sign_base64(good), .etag = "\"s\""});
       },
       {kFetchRegistryKey, "remote-config-validate-text url=" + registry_url}},
      {"the registry document is missing",
       [&] {
         publish_text(good);
         // The signature is still served, so the call gets past its first fetch and fails on the
         // second, under the registry's key.
         server_.remove(kRegistryPath);
       },
       {kFetchRegistryKey, "remote-config-fetch-text url=" + registry_url}},
      {"the registry does not read",
       [&] { publish_text("{trustedPublishers: [],}"); },
       {kParseRegistryKey, "missing field `trustedExtensions`"}},
      {"the registry is not JSON5",
       [&] { publish_text("trustedPublishers = []"); },
       {kParseRegistryKey}},
  };
  for (const Row& row : rows) {
    row.arrange();
    auto r = verify(m);
    ASSERT_FALSE(r) << row.what;
    const auto& chain = r.error().chain();
    // Guards the iterator arithmetic below: a chain shorter than the expected head would be read
    // past its end.
    ASSERT_GE(chain.size(), row.chain_head.size()) << row.what;
    EXPECT_EQ(std::vector<std::string>(chain.begin(), chain.begin() + row.chain_head.size()),
              row.chain_head)
        << row.what << ": " << r.error().debug_text();
  }
}

// The registry trusts this publisher and reads well, so each failure comes from the check itself.
// The rows break the key at successive stages (base64, then PEM) and the signature at two: its
// base64, and its length, where "short" decodes to 5 bytes and Ed25519 needs 64.
TEST_F(SourceVerificationTest, CodeSignatureThatCannotBeCheckedIsAnErrorNotAnAnswer) {
  publish({{acme_.record()}, {}});
  Publisher raw_pem = acme_.record();
  // The PEM text without the base64 around it, in contrast to what `record` carries.
  raw_pem.public_key = acme_.key.public_pem();
  Publisher not_pem = acme_.record();
  not_pem.public_key = tw::testing::base64("not a key\n");
  Publisher not_base64 = acme_.record();
  not_base64.public_key = "%%%";
  const std::pair<const char*, ImportManifest> rows[] = {
      {"key given as the PEM text itself", manifest(raw_pem, acme_.sign(kCode))},
      {"key not a PEM block", manifest(not_pem, acme_.sign(kCode))},
      {"key not base64", manifest(not_base64, acme_.sign(kCode))},
      {"signature not base64", manifest(acme_.record(), "not base64!")},
      {"signature of the wrong length", manifest(acme_.record(), tw::testing::base64("short"))},
  };
  for (const auto& [what, m] : rows) {
    auto r = verify(m);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().message(), kValidateExtensionSignatureKey) << what;
    // A second entry means that the cause is kept beneath the step's own key.
    EXPECT_GE(r.error().chain().size(), 2u) << what;
  }
}

TEST_F(SourceVerificationTest, SignatureThatDoesNotVerifyIsInvalidOnceTheRegistryIsRead) {
  // The publisher is trusted: only the signature decides.
  publish({{acme_.record()}, {}});
  // Has a valid key pair, so its signature is well formed and the check runs to a negative result
  // instead of an error.
  const TestPublisher other;
  const std::pair<const char*, ImportManifest> rows[] = {
      {"code changed after it was signed",
       manifest(acme_.record(), acme_.sign(kCode), std::string(kCode) + "// more\n")},
      {"signature over other bytes", manifest(acme_.record(), acme_.sign("other bytes"))},
      {"signed by another key", manifest(acme_.record(), other.sign(kCode))},
  };
  for (const auto& [what, m] : rows) {
    // Clears the log so that the count below belongs to this row alone. One registry request shows
    // that the document was fetched even though the signature turned out bad.
    server_.clear_requests();
    EXPECT_EQ(answer(m), SourceVerification(Unverified{UnverifiedReason::InvalidSignature}))
        << what;
    EXPECT_EQ(server_.requests_for(kRegistryPath).size(), 1u) << what;
  }
}

TEST_F(SourceVerificationTest, TrustedPublisherTrustsEveryCodeItsKeySigns) {
  // Same key as the manifest's publisher but another id, name and URL, so the expected answer
  // shows which of the two records was returned.
  Publisher listed = acme_.record("acme-registry-id");
  listed.name = "Acme Corporation";
  listed.url = "https://registry.example/acme";
  // Listed ahead of `listed`, so the walk has to go past an element that does not match.
  const TestPublisher stranger;
  // A trusted-extension entry that matches too: the publisher list is walked first.
  publish({{stranger.record("s"), listed},
           {entry("e1", acme_.record(), "from-entry", acme_.sign(kCode))}});
  // The second code has no entry in the extension list, so the publisher's key alone must carry
  // it.
  for (const std::string& code : {std::string(kCode), std::string("export default {};")}) {
    EXPECT_EQ(answer(manifest(acme_.record("acme"), acme_.sign(code), code)),
              SourceVerification(TrustedPublisher{listed}))
        << code;
  }
  // The manifest says id "acme" and the registry says "s"; the answer must hold "s".
  EXPECT_EQ(answer(manifest(stranger.record(), stranger.sign(kCode))),
            SourceVerification(TrustedPublisher{stranger.record("s")}));
}

TEST_F(SourceVerificationTest, TrustedExtensionEntryTrustsOnlyItsExactSignature) {
  const std::string signature = acme_.sign(kCode);
  // Raises the first lower-case letter, so "Qa3b" would become "QA3b". In base64 that is a
  // different value, and a comparison that ignores case would wrongly match it.
  std::string other_case = signature;
  for (char& ch : other_case) {
    if (ch >= 'a' && ch <= 'z') {
      ch = static_cast<char>(ch - 'a' + 'A');
      break;
    }
  }
  // A signature without a lower-case letter would stay unchanged and make its row meaningless.
  ASSERT_NE(other_case, signature);
  const TestPublisher other;
  Publisher entry_publisher = acme_.record("entry-id");
  entry_publisher.name = "Acme as listed";
  // Signed properly by the same key further down, so the signature verifies and the row ends in
  // NotTrusted, not InvalidSignature.
  const std::string resigned_code = std::string(kCode) + "// v2\n";

  struct Row {
    const char* what;
    PublishingRegistry registry;
    ImportManifest manifest;
    SourceVerification expected;
  };
  const Row rows[] = {
      {"exact signature and key",
       {{}, {entry("e1", entry_publisher, "acme-video", signature)}},
       manifest(acme_.record(), signature),
       TrustedExtension{"acme-video", entry_publisher}},
      {"entry's signature differs in letter case",
       {{}, {entry("e1", entry_publisher, "acme-video", other_case)}},
       manifest(acme_.record(), signature),
       Unverified{UnverifiedReason::NotTrusted}},
      {"code signed anew",
       {{}, {entry("e1", entry_publisher, "acme-video", signature)}},
       manifest(acme_.record(), acme_.sign(resigned_code), resigned_code),
       Unverified{UnverifiedReason::NotTrusted}},
      {"same signature under another publisher's key",
       {{}, {entry("e1", other.record(), "acme-video", signature)}},
       manifest(acme_.record(), signature),
       Unverified{UnverifiedReason::NotTrusted}},
      {"of two matching entries the first",
       {{other.record()},
        {entry("e0", acme_.record(), "not-this-code", acme_.sign("x")),
         entry("e1", entry_publisher, "first", signature),
         entry("e2", acme_.record("second-id"), "second", signature)}},
       manifest(acme_.record(), signature),
       TrustedExtension{"first", entry_publisher}},
      {"empty registry",
       {{}, {}},
       manifest(acme_.record(), signature),
       Unverified{UnverifiedReason::NotTrusted}},
  };
  // Publishing replaces the previous row's registry. In the row with three entries, "e0" has the
  // right key but another signature and must be passed over; "e1" and "e2" both match, and the
  // earlier one wins.
  for (const Row& row : rows) {
    publish(row.registry);
    EXPECT_EQ(answer(row.manifest), row.expected) << row.what;
  }
}

// The three registries lead to a trusted publisher, a trusted extension and no trust. In each case
// the altered manifests must give the same answer as the plain one; blank fields are included
// because they too must not count as a missing publisher.
TEST_F(SourceVerificationTest, PublisherIdNameAndUrlOfTheManifestPlayNoPart) {
  const std::string signature = acme_.sign(kCode);
  Publisher renamed = acme_.record("someone-else");
  renamed.name = "Not Acme";
  renamed.url = "https://elsewhere.example";
  Publisher blank = acme_.record("");
  blank.name = "";
  blank.url = "";
  const PublishingRegistry registries[] = {
      {{acme_.record("listed")}, {}},
      {{}, {entry("e1", acme_.record("listed"), "acme-video", signature)}},
      {{}, {}},
  };
  for (const auto& registry : registries) {
    publish(registry);
    const SourceVerification first = answer(manifest(acme_.record(), signature));
    for (const Publisher& p : {renamed, blank}) {
      EXPECT_EQ(answer(manifest(p, signature)), first) << wire::write_json(registry);
    }
  }
}

// Both versions of the registry are served under the same etags, so a copy kept from the first
// call would look current. The changed answer and the two requests per document show that none is
// used.
TEST_F(SourceVerificationTest, EveryCallFetchesBothDocumentsAgainWithoutEtag) {
  publish({{acme_.record()}, {}});
  const ImportManifest m = manifest(acme_.record(), acme_.sign(kCode));
  EXPECT_EQ(answer(m), SourceVerification(TrustedPublisher{acme_.record()}));
  // The registry changes between the calls: the second call sees the new document.
  publish({{}, {}});
  EXPECT_EQ(answer(m), SourceVerification(Unverified{UnverifiedReason::NotTrusted}));

  const auto signatures = server_.requests_for(kSignaturePath);
  // Also keeps the loop below from passing over an empty list.
  ASSERT_EQ(signatures.size(), 2u);
  for (const auto& request : signatures)
    EXPECT_FALSE(request.header("If-None-Match"));
  EXPECT_EQ(server_.requests_for(kRegistryPath).size(), 2u);
}

}  // namespace
}  // namespace tw::features::ext::publishing
