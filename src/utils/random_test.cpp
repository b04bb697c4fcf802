/*
 * Checks the shape of identifiers, the independence of draws, the rule that maps a word to a
 * letter, and the spread of the result. Only the mapping rule is tested with fixed words; the
 * other tests draw real random bytes, so their limits are wide enough that a chance failure is
 * negligible.
 */
#include "utils/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>

namespace tw {
namespace {

TEST(RandomTest, IdentifierHasPrefixUnderscoreAndAlphabetCharacters) {
  for (auto [prefix, length] : {std::pair<std::string, std::size_t>{"file", 10},
                                {"", 4},
                                {"device_id", 48},
                                {"fs_proxy_secret", 64}}) {
    const std::string id = random_id_string(prefix, length);
    ASSERT_EQ(id.size(), prefix.size() + 1 + length);
    EXPECT_EQ(id.substr(0, prefix.size() + 1), prefix + "_");
    for (char c : id.substr(prefix.size() + 1)) {
      EXPECT_NE(kAlphanumeric.find(c), std::string_view::npos) << c;
    }
  }
}

TEST(RandomTest, TwoCallsDifferAndThreadsDrawIndependently) {
  EXPECT_NE(random_alphanumeric(32), random_alphanumeric(32));
  std::string a, b;
  std::thread ta([&] { a = random_alphanumeric(32); });
  std::thread tb([&] { b = random_alphanumeric(32); });
  ta.join();
  tb.join();
  EXPECT_NE(a, b);
}

TEST(RandomTest, DrawRuleIndexesByTopBitsAndRejectsTheLastTwoSlots) {
  struct Case {
    std::uint32_t word;
    int index;
  };
  // Each index owns 2^26 words, so the cases stand at the edges: 0x03FFFFFF is the last word of
  // index 0, 0x04000000 the first of index 1, and 0xF8000000 the first of slot 62, which has no
  // letter.
  const Case cases[] = {
      {0x00000000u, 0},  {0x03FFFFFFu, 0},  {0x04000000u, 1},  {0xF4000000u, 61},
      {0xF7FFFFFFu, 61}, {0xF8000000u, -1}, {0xFFFFFFFFu, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(alphanumeric_index_for_word(c.word), c.index) << c.word;
}

TEST(RandomTest, CharactersAreRoughlyUniform) {
  std::array<int, 62> counts{};
  const std::string s = random_alphanumeric(62 * 2000);
  for (char c : s)
    ++counts[kAlphanumeric.find(c)];
  // Wrapping slots 62 and 63 round to the first two letters would give each of these about 3875
  // and fail the upper limit.
  for (int n : counts) {
    // Expected 2000 each; six standard deviations is about 265.
    EXPECT_GT(n, 1700);
    EXPECT_LT(n, 2300);
  }
}

}  // namespace
}  // namespace tw
