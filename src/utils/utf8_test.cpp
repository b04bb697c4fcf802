#include "utils/utf8.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Utf8Test, ValidatesAndReplacesMaximalInvalidSubsequences) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      {"\x80", false, r},
      {"\xC3", false, r},  // truncated at the end
      {"\xE2\x82"
       "A",
       false, r + "A"},                            // truncated prefix is one replacement
      {"\xC0\xAF", false, r + r},                  // overlong
      {"\xED\xA0\x80", false, r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      // Past the eight-byte steps over ASCII: a bad byte, then a valid sequence, then the tail.
      {"0123456789abcdef\xFF"
       "0123456789\xC3\xA9xyz",
       false, "0123456789abcdef" + r + "0123456789\xC3\xA9xyz"},
      {"0123456789abcdefgh\xC3\xA9", true, "0123456789abcdefgh\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

}  // namespace
}  // namespace tw

TEST(TrimUnicodeWhiteSpace, TrimsEveryWhiteSpaceKindAtBothEndsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"  my-ext\t\n", "my-ext"},
      {"\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8", "x y"},  // no-break space, ideographic, line sep.
      {"   ", ""},
      {"", ""},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not White_Space
      {"x\xFF ", "x\xFF"},
      {"\xC2\xA0\xE3\x80\x80"
       "abc\xE2\x80\xA8\xC2\x85",
       "abc"},                 // ... and next-line U+0085
      {" \xE2\x80\x83 ", ""},  // em space
      {"\xC2", "\xC2"},        // a cut sequence stays
  };
  for (const auto& c : cases)
    EXPECT_EQ(tw::trim_unicode_white_space(c.in), c.out) << c.in;
}

TEST(SplitUnicodeWhiteSpace, RunsOfAnyWhiteSpaceSeparateAndNoPieceIsEmpty) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view in;
    V out;
  } cases[] = {
      {"n:  3 pts:1", V{"n:", "3", "pts:1"}},
      {"\t a\xC2\xA0\xE2\x80\x83"
       "b \xE3\x80\x80",
       V{"a", "b"}},  // no-break space, em space, ideographic space
      {"", V{}},
      {" \n\r ", V{}},
      {"x\xFF y", V{"x\xFF", "y"}},
      {"a\xE2\x80\x8B"
       "b",
       V{"a\xE2\x80\x8B"
         "b"}},  // zero-width space is not White_Space
  };
  for (const auto& c : cases)
    EXPECT_EQ(tw::split_unicode_white_space(c.in), c.out) << c.in;
}

TEST(AsciiLowered, LowersEveryCharacterWhoseLowerCaseIsAscii) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"MP4", "mp4"},
      {"Mp4.JPEG", "mp4.jpeg"},
      {"\xE2\x84\xAA"
       "B",
       "kb"},  // KELVIN SIGN
      {"\xC4\xB0"
       "CO",
       "i\xCC\x87"
       "co"},                        // CAPITAL I WITH DOT ABOVE
      {"\xC3\x89TE", "\xC3\x89te"},  // E WITH ACUTE stays outside ASCII either way
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},  // a bad byte is copied
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tw::ascii_lowered(c.in), c.out) << c.in;
}
