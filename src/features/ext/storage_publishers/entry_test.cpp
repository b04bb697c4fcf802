#include "features/ext/storage_publishers/entry.h"

#include <gtest/gtest.h>

#include "support/wire_rows.h"

namespace tw::features::ext::storage_publishers {
namespace {

TEST(PublisherEntryTest, StoredFormsWithTheTypeFirst) {
  const Entry publisher = PublisherEntry{{"tw", "Tarnwhistle", "https://example.org", "RWQ"}};
  EXPECT_EQ(wire::write_json(publisher),
            R"({"type":"publisher","publisher":{"id":"tw","name":"Tarnwhistle",)"
            R"("url":"https://example.org","publicKey":"RWQ"}})");
  const Entry link = ExtensionLink{"video", "tw", VerificationStatus::verified};
  EXPECT_EQ(wire::write_json(link),
            R"({"type":"extensionLink","extension_name":"video","publisher_id":"tw",)"
            R"("verification_status":"verified"})");
  EXPECT_EQ(wire::read_json<Entry>(wire::write_json(link)), link);
  EXPECT_FALSE(wire::read_json<Entry>(
      R"({"type":"extensionLink","extension_name":"v","publisher_id":"p","verification_status":"maybe"})"));
  EXPECT_EQ(publisher_entry_key("tw"), "publisher:tw");
  EXPECT_EQ(extension_link_key("video"), "extension:video");
}

TEST(PublisherEntryTest, ALinkWithoutStatusReadsAsUnknownAndIsWrittenWithIt) {
  auto r = tw::testing::from_text<Entry>;
  tw::testing::expect_rows({
      {r, R"({"extension_name":"v","publisher_id":"p","type":"extensionLink"})",
       R"({"type":"extensionLink","extension_name":"v","publisher_id":"p",)"
       R"("verification_status":"unknown"})"},
      {r,
       R"({"type":"extensionLink","extension_name":"v","publisher_id":"p","verification_status":"verified"})",
       R"({"type":"extensionLink","extension_name":"v","publisher_id":"p",)"
       R"("verification_status":"verified"})"},
      {r, R"({"type":"extensionLink","extension_name":"v","verification_status":"verified"})",
       "error: missing field `publisher_id`"},
      {r, R"({"type":"extensionLink","publisher_id":"p"})",
       "error: missing field `extension_name`"},
      {r, R"({"type":"publisher","publisher":{"id":"p","name":"n","url":"u"}})",
       "error: missing field `publicKey`"},
      {r, R"({"type":"link","extension_name":"v","publisher_id":"p"})",
       "error: unknown variant `link`, expected `publisher` or `extensionLink`"},
  });
  const ExtensionLink unknown{"v", "p", {}};
  EXPECT_EQ(unknown.verification_status, VerificationStatus::unknown);
}

}  // namespace
}  // namespace tw::features::ext::storage_publishers
