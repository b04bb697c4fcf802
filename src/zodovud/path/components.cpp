/*
 * Splits paths into views and builds equality, hashing, ordering and prefix tests on that one
 * split, so they agree on which paths are the same. The views point into the caller's text, which
 * must outlive them.
 */
#include "zodovud/path/components.h"

#include <algorithm>
#include <functional>

namespace tw::zodovud::path {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  if (path.starts_with('/')) {
    parts.push_back(path.substr(0, 1));
    at = 1;
  }
  while (at < path.size()) {
    // Without a further "/" the end is clamped to the size and the loop stops. In "/a//b" the
    // second slash gives end == at, so no empty component is added.
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool path_components_equal(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

std::size_t path_components_hash(std::string_view path) {
  std::size_t h = 0;
  for (auto part : path_components(path)) {
    h ^= std::hash<std::string_view>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

bool path_components_less(std::string_view a, std::string_view b) {
  const auto pa = path_components(a);
  const auto pb = path_components(b);
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

bool path_starts_with_components(std::string_view path, std::string_view prefix) {
  return path_relative_depth(prefix, path).has_value();
}

std::optional<std::size_t> path_relative_depth(std::string_view root, std::string_view path) {
  const auto pr = path_components(root);
  const auto pp = path_components(path);
  // The size test must come first, or std::equal would read past the end of a shorter `pp`.
  if (pp.size() < pr.size() || !std::equal(pr.begin(), pr.end(), pp.begin())) return std::nullopt;
  return pp.size() - pr.size();
}

}  // namespace tw::zodovud::path
