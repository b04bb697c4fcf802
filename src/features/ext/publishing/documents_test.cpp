#include "features/ext/publishing/documents.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::ext::publishing {
namespace {

using tw::testing::from_text;
using tw::testing::from_value;

constexpr std::string_view kRegistryJson =
    R"({"trustedPublishers":[{"id":"tw","name":"Tarnwhistle","url":"https://example.org",)"
    R"("publicKey":"RWkey"}],"trustedExtensions":[{"entryId":"e1","publisher":{"id":"tw",)"
    R"("name":"Tarnwhistle","url":"https://example.org","publicKey":"RWkey"},)"
    R"("extension":{"name":"video","codeSignature":"sig"}}]})";

constexpr std::string_view kRegistryJson5 = R"(// Signed registry of trusted publishers.
{
  trustedPublishers: [
    {id: 'tw', name: 'Tarnwhistle', url: 'https://example.org', publicKey: 'RWkey',},
  ],
  /* one entry per extension */
  trustedExtensions: [
    {
      entryId: "e1",
      publisher: ['tw', 'Tarnwhistle', 'https://example.org', 'RWkey'],
      extension: {name: 'video', codeSignature: 'sig', extra: 0x10},
    },
  ],
}
)";

TEST(PublishingRegistry, Json5FormReadsAsItsPlainJsonForm) {
  auto plain = read_publishing_registry(kRegistryJson);
  auto json5 = read_publishing_registry(kRegistryJson5);
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_TRUE(json5) << json5.error().message();
  EXPECT_EQ(*plain, *json5);
  EXPECT_EQ(wire::write_json(*json5), kRegistryJson);
  EXPECT_EQ(json5->trusted_extensions[0].extension.code_signature, "sig");
}

TEST(PublishingRegistry, OneBadEntryRefusesTheDocument) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      // codeSignature beside entryId instead of inside extension.
      {R"({trustedPublishers: [], trustedExtensions: [{entryId: 'e', codeSignature: 's',
           publisher: ['a', 'b', 'c', 'd'], extension: {name: 'n'}}]})",
       "missing field `codeSignature`"},
      {"{trustedPublishers: [{name: 'n', url: 'u', publicKey: 'k'}], trustedExtensions: []}",
       "missing field `id`"},
      {"{trustedPublishers: [['a', 'b', 'c']], trustedExtensions: []}",
       "invalid length 3, expected struct Publisher with 4 elements"},
      {"{trustedPublishers: [['a', 'b', 'c', 'd', 'e']], trustedExtensions: []}",
       "invalid length 5, expected fewer elements in array"},
      {"{trustedPublishers: [], trustedPublishers: [], trustedExtensions: []}",
       "duplicate field `trustedPublishers`"},
      {"{trustedPublishers: 'none', trustedExtensions: []}",
       "invalid type: string \"none\", expected a sequence"},
      {"{trustedPublishers: [], trustedExtensions: [],,}",
       "unexpected character `,` at line 1 column 47"},
  };
  for (const auto& [text, error] : rows) {
    auto r = read_publishing_registry(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), error) << text;
  }
}

TEST(ImportManifest, ReadsAndRefusesAsItsRulesSay) {
  using R = std::string (*)(std::string_view);
  R text = from_text<ImportManifest>;
  R value = from_value<ImportManifest>;
  tw::testing::expect_rows({
      {text,
       R"({"publisher":{"id":"p","name":"n","url":"u","publicKey":"k"},)"
       R"("extension":{"type":"url","code_url":"https://x/e.js","codeSignature":"s","other":1}})",
       R"({"publisher":{"id":"p","name":"n","url":"u","publicKey":"k"},)"
       R"("extension":{"codeSignature":"s","type":"url","code_url":"https://x/e.js"}})"},
      // No publisher, a null publisher, no signature: all read (the import decides on them).
      {text, R"({"extension":{"type":"code","code":"export default {}"}})",
       R"({"publisher":null,"extension":{"codeSignature":null,"type":"code","code":"export default {}"}})"},
      {value, R"({"publisher":null,"extension":{"codeSignature":null,"type":"code","code":"c"}})",
       R"({"publisher":null,"extension":{"codeSignature":null,"type":"code","code":"c"}})"},
      {text, R"({"extension":{"type":"url","code":"export default {}"}})",
       "error: missing field `code_url`"},
      {text, R"({"extension":{"type":"file","code":"c"}})",
       "error: unknown variant `file`, expected `url` or `code`"},
      {text, R"({"extension":{"code":"c"}})", "error: missing field `type`"},
      {text, R"({"extension":{"type":"code","code":"c","codeSignature":1}})",
       "error: invalid type: integer `1`, expected a string"},
      {text, R"({"extension":{"type":"code","code":"c","codeSignature":"a","codeSignature":"b"}})",
       "error: duplicate field `codeSignature`"},
      {text, R"({"extension":["code","c"]})",
       "error: invalid type: sequence, expected struct ImportManifestExtension"},
      {text, R"({"publisher":null})", "error: missing field `extension`"},
  });
  // Plain JSON only: the JSON5 forms are refused.
  EXPECT_FALSE(read_import_manifest("{extension: {type: 'code', code: 'c'}}"));
  auto m = read_import_manifest(R"({"extension":{"type":"url","code_url":"https://x"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<CodeFromUrl>(m->extension.code).code_url, "https://x");
  EXPECT_FALSE(m->publisher);
}

}  // namespace
}  // namespace tw::features::ext::publishing
