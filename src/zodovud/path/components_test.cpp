/*
 * Runs tables of path pairs through the depth, prefix, equality, hash and order functions, to show
 * that they treat slashes and letter case alike.
 */
#include "zodovud/path/components.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tw::zodovud::path {
namespace {

struct DepthCase {
  std::string_view root;
  std::string_view path;
  std::optional<std::size_t> depth;
};

TEST(PathComponents, RelativeDepthStripsWholeComponents) {
  const DepthCase cases[] = {
      {"/a", "/a/b", 1},
      {"/a", "/a", 0},
      {"/a/", "/a//b/c/", 2},
      {"/a/b", "/a/bc", std::nullopt},
      {"/a", "/A/b", std::nullopt},
      {"/a/b", "/a", std::nullopt},
      {"a", "/a/b", std::nullopt},
      {"/", "/a/b", 2},
  };
  // Each case checks both functions, whose arguments come in opposite order: root first for the
  // depth, path first for the prefix test. Root "/" is one component, so "/a/b" lies two below it.
  for (const auto& c : cases) {
    EXPECT_EQ(path_relative_depth(c.root, c.path), c.depth) << c.root << " " << c.path;
    EXPECT_EQ(path_starts_with_components(c.path, c.root), c.depth.has_value())
        << c.root << " " << c.path;
  }
}

TEST(PathComponents, EqualityHashAndOrderIgnoreRepeatedAndTrailingSlashes) {
  EXPECT_TRUE(path_components_equal("/a//b/", "/a/b"));
  EXPECT_FALSE(path_components_equal("/a/b", "/A/b"));
  EXPECT_FALSE(path_components_equal("/a/b", "a/b"));
  EXPECT_EQ(path_components_hash("/a//b/"), path_components_hash("/a/b"));

  std::unordered_set<std::string, PathComponentsHash, PathComponentsEqual> set{"/a/b"};
  EXPECT_TRUE(set.contains("/a///b//"));

  // Component order, not byte order: "/a/b" sorts before "/a-b" although '-' < '/'.
  EXPECT_TRUE(path_components_less("/a/b", "/a-b"));
  EXPECT_TRUE(path_components_less("/a", "/a/b"));
  // Two spellings of one path must not sort before each other, or an ordered container would hold
  // both.
  EXPECT_FALSE(path_components_less("/a/b/", "/a//b"));
}

}  // namespace
}  // namespace tw::zodovud::path
