#include "service/remote_config/base64.h"

#include <gtest/gtest.h>

#include "service/remote_config/unicode_trim.h"

namespace tw::service::remote_config {
namespace {

TEST(StrictBase64Test, DecodesOnlyTheCanonicalForm) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"aGk=", "hi"},
      {"aGlt", "him"},
      {"aA==", "h"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"aGk", std::nullopt},  // padding required
      {"aA", std::nullopt},
      {"aGk=\n", std::nullopt},  // no white space at all
      {"aG\nk=", std::nullopt},  // no inner line break
      {"aG k", std::nullopt},
      {"aGk-", std::nullopt},  // URL-safe alphabet refused
      {"aGl=", std::nullopt},  // unused trailing bits not zero
      {"aB==", std::nullopt},
      {"a===", std::nullopt},
      {"=aGk", std::nullopt},
      {"aG=k", std::nullopt},
      {"aGk=aGk=", std::nullopt},  // padding only at the very end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = strict_base64_decode(c.text);
    ASSERT_EQ(r.has_value(), c.decoded.has_value()) << (r ? *r : r.error().full_text());
    if (r) {
      EXPECT_EQ(*r, *c.decoded);
    }
  }
}

TEST(StrictBase64Test, EncodeRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<char>(i));
  for (std::size_t n : {0u, 1u, 2u, 3u, 64u, 256u}) {
    auto r = strict_base64_decode(base64_encode(all.substr(0, n)));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, all.substr(0, n));
  }
}

TEST(UnicodeTrimTest, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"abc", "abc"},
      {" \t\r\n abc \r\n", "abc"},
      {"\u00A0\u3000abc\u2028\u0085", "abc"},
      {"\u200Babc", "\u200Babc"},  // zero-width space is not white space
      {"a b", "a b"},
      {" \u2003 ", ""},
      {"abc\xFF ", "abc\xFF"},  // a stray byte stops the trim
      {"\xC2", "\xC2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_unicode_whitespace(c.in), c.out);
  }
}

}  // namespace
}  // namespace tw::service::remote_config
