/*
 * Checks both decoders against tables of accepted and refused texts, and the encoder by feeding
 * its output back through the standard decoder. The tables fix the exact error wording and
 * offsets, so a changed message fails here as well as a changed rule.
 */
#include "utils/base64.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Base64, DecodesStandardTextAndRefusesEverythingElse) {
  struct Row {
    std::string text;
    std::string result;  // decoded bytes, or "error: ..."
  };
  // Some rows also fix the order of the checks: "aGk==" and the text ending in a line break are
  // refused for their length before padding or symbols are looked at.
  for (const Row& row : std::vector<Row>{
           {"", ""},
           {"aGk=", "hi"},
           {"aGkh", "hi!"},
           {"aA==", "h"},
           {"+/8=", "\xfb\xff"},
           {"aGk", "error: invalid length 3"},
           {"aGk==", "error: invalid length 5"},
           {"a===", "error: invalid padding"},
           {"aG=k", "error: invalid padding"},
           {"aGk-", "error: invalid symbol `-` at offset 3"},
           {"aG k", "error: invalid symbol byte 0x20 at offset 2"},
           {"aGl=", "error: invalid last symbol `l` at offset 2"},
           {"aB==", "error: invalid last symbol `B` at offset 1"},
           {"aGk=\n", "error: invalid length 5"},
           {"aG\nk", "error: invalid symbol byte 0x0a at offset 2"},
           {"=aGk", "error: invalid padding"},
           {"aGk=aGk=", "error: invalid padding"},
       }) {
    auto r = strict_base64_decode(row.text);
    // Success and failure share one string column; a mismatch prints the input and the remaining
    // rows still run.
    EXPECT_EQ(r ? *r : "error: " + r.error().message(), row.result) << row.text;
  }
}

TEST(Base64, DecodesUnpaddedUrlSafeTextAndRefusesEverythingElse) {
  struct Row {
    std::string text;
    std::string result;  // decoded bytes, or "error: ..."
  };
  // Here a length of 2 or 3 modulo 4 is fine, and "+" and "/" are the foreign symbols.
  for (const Row& row : std::vector<Row>{
           {"", ""},
           {"aGk", "hi"},
           {"aGkh", "hi!"},
           {"aA", "h"},
           {"-_8", "\xfb\xff"},
           {"aGk=", "error: invalid padding"},
           {"aA==", "error: invalid padding"},
           {"aGkha", "error: invalid length 5"},
           {"+/8", "error: invalid symbol `+` at offset 0"},
           {"aG k", "error: invalid symbol byte 0x20 at offset 2"},
           {"aGl", "error: invalid last symbol `l` at offset 2"},
           {"aB", "error: invalid last symbol `B` at offset 1"},
       }) {
    auto r = strict_base64url_decode(row.text);
    EXPECT_EQ(r ? *r : "error: " + r.error().message(), row.result) << row.text;
  }
}

TEST(Base64, EncodingRoundTripsEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  EXPECT_EQ(base64_encode("hi!"), "aGkh");
  EXPECT_EQ(base64_encode("h"), "aA==");
  // Lengths 0 to 4 cover whole groups and both paddings; 256 brings in every byte value, zero
  // included.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 64u, 256u}) {
    auto r = strict_base64_decode(base64_encode(all.substr(0, n)));
    // Stops the test on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(r) << n;
    EXPECT_EQ(*r, all.substr(0, n));
  }
}

}  // namespace
}  // namespace tw
