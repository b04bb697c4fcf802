/*
 * Checks the quoted and unquoted excerpts around the 200-character limit, with one-byte and
 * two-byte characters.
 */
#include "utils/debug_text.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(DebugTextTest, AnErrorQuotesTwoHundredCharactersOfAValueAndSaysHowManyBytesItHas) {
  // One character of two bytes, so that counting characters and counting bytes give different
  // cuts.
  const std::string e_acute = "\xC3\xA9";
  std::string two_hundred_wide;
  for (int i = 0; i < 200; ++i)
    two_hundred_wide += e_acute;
  struct Case {
    std::string value;
    std::string quoted;
  };
  // In the row that starts with "a", the head is that one byte plus 199 wide characters, hence 398
  // bytes of them, while the tail counts all 1 + 400 bytes.
  const Case cases[] = {
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {std::string(200, 'a'), "\"" + std::string(200, 'a') + "\""},
      {std::string(201, 'a'), "\"" + std::string(200, 'a') + "\"\u2026(201 bytes)"},
      // Cut after 200 characters, never in a character; the length counts the bytes.
      {two_hundred_wide, "\"" + two_hundred_wide + "\""},
      {two_hundred_wide + "b", "\"" + two_hundred_wide + "\"\u2026(401 bytes)"},
      {"a" + two_hundred_wide, "\"a" + two_hundred_wide.substr(0, 398) + "\"\u2026(401 bytes)"},
      {std::string(10'485'760, 'x'), "\"" + std::string(200, 'x') + "\"\u2026(10485760 bytes)"},
  };
  for (const auto& c : cases) {
    // Prints the size on failure, since one value is 10 MB long.
    EXPECT_EQ(debug_quoted_excerpt(c.value), c.quoted) << c.value.size();
  }
  EXPECT_EQ(excerpt_head("short"), "short");
  EXPECT_EQ(excerpt_tail("short"), "");
  EXPECT_EQ(excerpt("short"), "short");
  EXPECT_EQ(excerpt(std::string(2'000'000, 'g')), std::string(200, 'g') + "\u2026(2000000 bytes)");
}

}  // namespace
}  // namespace tw
