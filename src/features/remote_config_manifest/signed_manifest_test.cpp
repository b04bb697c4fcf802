// The road of a manifest from the content server to a reader: signature file, signed JSON5
// document, the record, its stored copy and the accessors.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "features/remote_config_manifest/manifest_store.h"
#include "features/remote_config_manifest/test_manifest.h"
#include "features/remote_config_manifest/test_store.h"
#include "lib/runtime/block_on.h"
#include "service/http/curl_http_client.h"
#include "service/remote_config/signed_texts.h"
#include "support/content_server.h"
#include "support/signing_key.h"

namespace tw::features::remote_config_manifest {
namespace {

namespace rc = tw::service::remote_config;

// Runs the real client, verifier, parser and store accessor in a row, so a mismatch between the
// output of one step and the input of the next shows up here.
TEST(SignedManifestTest, FetchedVerifiedReadStoredAndReadBack) {
  boost::asio::thread_pool pool(2);
  boost::asio::thread_pool blocking(2);
  // The content server speaks plain HTTP on the loopback address, which the client has to be told
  // to allow.
  service::http::CurlHttpClient client(blocking.get_executor(), {.allow_loopback_http = true});
  tw::testing::ContentServer server;
  const auto key = tw::testing::SigningKey::generate();
  const std::string document = "// published\n" + testing::manifest_text();
  server.serve("/v1.json", {.body = document, .etag = "\"d1\""});
  // The signature file ends in a newline that is not part of the signature; verification below
  // must succeed all the same.
  server.serve("/v1.json.signature", {.body = key.sign_base64(document) + "\n", .etag = "\"s1\""});

  auto run = [&](auto task) { return tw::runtime::block_on(pool.get_executor(), std::move(task)); };
  auto signature = run(
      rc::remote_config_fetch_signature(client, server.url("/v1.json.signature"), std::nullopt));
  // Two layers are checked: the fetch succeeded, and it brought a signature.
  ASSERT_TRUE(signature && *signature);
  auto text = run(rc::remote_config_fetch_validated_text(client, (*signature)->signature,
                                                         server.url("/v1.json"), key.public_pem()));
  ASSERT_TRUE(text) << text.error().full_text();
  // The text must come back unchanged, comment included, because the signature covers exactly
  // these bytes.
  EXPECT_EQ(text->text, document);
  auto manifest = remote_config_manifest_from_json5(text->text);
  ASSERT_TRUE(manifest) << manifest.error().full_text();

  testing::TestStore t;
  t.create_table();
  t.set_row(kManifestKey, wire::write_json(*manifest));
  auto tools = t.run(remote_config_manifest_get_dependencies_config(t.store));
  ASSERT_TRUE(tools) << tools.error().full_text();
  EXPECT_EQ(tools->size(), 1u);

  // A document changed after signing never reaches the reader.
  server.set_body("/v1.json", document + " ");
  auto tampered = run(rc::remote_config_fetch_validated_text(
      client, (*signature)->signature, server.url("/v1.json"), key.public_pem()));
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().chain().back(), "remote-config-signature-invalid");
}

}  // namespace
}  // namespace tw::features::remote_config_manifest
