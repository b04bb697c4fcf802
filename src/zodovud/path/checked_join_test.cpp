/*
 * Checks the join and the file name rule by both outcomes: the exact text of accepted joins, and
 * for refusals the root cause apart from the outer message. The long inputs pin down that a
 * refusal's size does not grow with the part it quotes.
 */
#include "zodovud/path/checked_join.h"

#include <gtest/gtest.h>

namespace tw::zodovud::path {
namespace {

TEST(CheckedJoinTest, JoinsPlainPartsUnderTheBase) {
  EXPECT_EQ(fs_checked_join("/data/tools", {"ffmpeg", "bin/ffmpeg"}),
            "/data/tools/ffmpeg/bin/ffmpeg");
  EXPECT_EQ(fs_checked_join("/data/tools/", {"a.txt"}), "/data/tools/a.txt");
  EXPECT_EQ(fs_checked_join("/data/tools", {"./a"}), "/data/tools/a");
}

TEST(CheckedJoinTest, RefusesPartsThatCouldLeaveTheBase) {
  struct Case {
    std::vector<std::string> parts;
    std::string reason;
  };
  // The reason is looked up for the last part, so a case with several parts puts the bad one at
  // the end. The NUL case passes a length because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {{"/etc/passwd"}, "absolute-part"},
      {{".."}, "parent-part"},
      {{"a/../../x"}, "parent-part"},
      {{"a", ""}, "empty-part"},
      {{"a//b"}, "empty-part"},
      {{"a/"}, "empty-part"},
      {{std::string("a\0b", 3)}, "nul-in-part"},
      {{"."}, "outside-base"},  // the base itself is no item under it
  };
  for (const auto& c : cases) {
    auto r = fs_checked_join("/data/tools", c.parts);
    ASSERT_FALSE(r) << c.parts.back();
    EXPECT_EQ(r.error().root_cause(), c.reason) << c.parts.back();
    EXPECT_TRUE(r.error().message().starts_with("checked-join-refused base=\"/data/tools\" part="));
  }
}

TEST(CheckedJoinTest, ARefusalQuotesTwoHundredCharactersOfALongPart) {
  // The part is 3 + 10,000 = 10,003 bytes; the message shows its first 200, "../" and 197 times
  // "p", then the full size.
  const std::string part = "../" + std::string(10'000, 'p');
  auto r = fs_checked_join("/data/tools", {part});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "checked-join-refused base=\"/data/tools\" part=\"" +
                                     part.substr(0, 200) + "\"\u2026(10003 bytes)");
  auto name = checked_file_name("/" + std::string(10'000, 'n'));
  ASSERT_FALSE(name);
  EXPECT_LT(name.error().message().size(), 300u);
}

TEST(CheckedJoinTest, AFileNameIsOneComponent) {
  EXPECT_TRUE(checked_file_name("clip (1).mp4"));
  for (const std::string& bad :
       std::vector<std::string>{"", ".", "..", "a/b", "/x", std::string("a\0", 2)}) {
    auto r = checked_file_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message().starts_with("checked-file-name-refused name=")) << bad;
  }
}

}  // namespace
}  // namespace tw::zodovud::path
