// Paths compared component by component, the way the watch folders and the folder drops match a
// path against a watched or dropped folder: split at "/" only, repeated and trailing "/" ignored,
// bytes compared exactly (letter case matters). A leading "/" is a component of its own, so an
// absolute path never equals a relative one. Nothing here touches the file system.
//
//   path_components_equal("/a//b/", "/a/b");               // true
//   path_starts_with_components("/a/bc", "/a/b");          // false: "bc" is not "b"
//   path_relative_depth("/a", "/a/b/c");                    // 2
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tw::zodovud::path {

// The components of `path`; "/" first for an absolute path.
std::vector<std::string_view> path_components(std::string_view path);
bool path_components_equal(std::string_view a, std::string_view b);
// Equal paths (by `path_components_equal`) hash alike.
std::size_t path_components_hash(std::string_view path);
// Lexicographic over the components.
bool path_components_less(std::string_view a, std::string_view b);
// True when `path` begins with all of `prefix`'s components; a path starts with itself.
bool path_starts_with_components(std::string_view path, std::string_view prefix);
// The number of components of `path` after `root`'s, or nothing when `path` does not start with
// `root`.
std::optional<std::size_t> path_relative_depth(std::string_view root, std::string_view path);

// For containers keyed by path text.
struct PathComponentsHash {
  std::size_t operator()(std::string_view p) const { return path_components_hash(p); }
};
struct PathComponentsEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    return path_components_equal(a, b);
  }
};
// For ordered containers keyed by path text; looks up by any text.
struct PathComponentsLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return path_components_less(a, b);
  }
};

}  // namespace tw::zodovud::path
