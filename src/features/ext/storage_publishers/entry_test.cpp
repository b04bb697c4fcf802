#include "features/ext/storage_publishers/entry.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tw::features::ext::storage_publishers
