/*
 * Checks how an error chain renders, what survives added contexts, and how failures travel through
 * TW_TRY. The small functions in the middle form a call chain for the last test.
 */
#include "utils/error.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Recognised by its address, so another ErrorKind with the same name would not match.
inline constexpr ErrorKind kMissingThing{"missing-thing"};

TEST(ErrorTest, RendersChainWithNoneOneAndSeveralCauses) {
  struct Case {
    std::vector<std::string> layers;  // root first, as they are added
    std::string full;
    std::string debug;
  };
  const Case cases[] = {
      {{"root"}, "root", "root"},
      {{"root", "outer"}, "outer: root", "outer\n\nCaused by:\n    root"},
      {{"root", "mid", "outer"},
       "outer: mid: root",
       "outer\n\nCaused by:\n    0: mid\n    1: root"},
  };
  for (const auto& c : cases) {
    Error e(c.layers.front());
    // Each context goes on top, so the last layer becomes message() and the first stays
    // root_cause().
    for (std::size_t i = 1; i < c.layers.size(); ++i)
      e.context(c.layers[i]);
    EXPECT_EQ(e.full_text(), c.full);
    EXPECT_EQ(e.debug_text(), c.debug);
    EXPECT_EQ(e.message(), c.layers.back());
    EXPECT_EQ(e.root_cause(), c.layers.front());
  }
}

TEST(ErrorTest, ContinuesLineBreaksInsideCausesAtTheirIndentation) {
  Error single = Error("line one\nline two").context("outer");
  EXPECT_EQ(single.debug_text(), "outer\n\nCaused by:\n    line one\n    line two");

  Error numbered = Error("a\nb").context("mid").context("outer");
  EXPECT_EQ(numbered.debug_text(), "outer\n\nCaused by:\n    0: mid\n    1: a\n       b");
}

TEST(ErrorTest, OsErrorUsesLinuxErrnoForm) {
  Error e = Error::os(ENOENT);
  EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.os_errno(), ENOENT);
  // Adding a context changes e itself and returns it, and the errno is still there under the new
  // text.
  EXPECT_EQ(e.context("fs-remove-file-error path=\"/x\"").os_errno(), ENOENT);
}

TEST(ErrorTest, KindSurvivesContextLayers) {
  Error e = Error("variable not found", kMissingThing).context("a").context("b");
  EXPECT_TRUE(e.is(kMissingThing));
  EXPECT_FALSE(Error("other").is(kMissingThing));
}

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not-positive");
  return v;
}

Result<int> doubled(int v) {
  // On failure TW_TRY returns from doubled at once, so the multiplication runs only with a parsed
  // value: 4 gives 8, and -1 gives "doubled-parse: not-positive".
  int x = TW_TRY(context(parse_positive(v), "doubled-parse"));
  return x * 2;
}

Result<> check(int v) {
  // Used as a statement: the parsed value is dropped and only a failure matters.
  TW_TRY(parse_positive(v));
  return {};
}

TEST(ErrorTest, TryPassesFailuresUpWithContext) {
  EXPECT_EQ(doubled(4).value(), 8);
  auto r = doubled(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "doubled-parse: not-positive");
  EXPECT_TRUE(check(1).has_value());
  // 0 is the boundary, refused like the negative numbers.
  EXPECT_FALSE(check(0).has_value());
}

}  // namespace
}  // namespace tw
