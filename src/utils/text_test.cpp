#include "utils/text.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(ReplaceAll, LeftToRightWithoutOverlapNeverInTheReplacement) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  const Case cases[] = {
      {"a-b-c", "-", "+", "a+b+c"},
      {"no hit", "x", "y", "no hit"},
      {"aaa", "aa", "b", "ba"},   // the first match takes its characters
      {"ab", "a", "aa", "aab"},   // the replacement holds `from`: not replaced again
      {"xyz", "", "-", "xyz"},    // nothing to look for
      {"@K@@K@", "@K@", "", ""},  // adjacent hits, removed
      {"http://h:1/p", "http://h:1", "http://o:2", "http://o:2/p"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text << " " << c.from;
}

}  // namespace
}  // namespace tw
