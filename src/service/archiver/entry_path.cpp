/*
 * Turns an archive entry's name into a relative path, resolving it as text without looking at the
 * disk, and refuses names that would leave the destination.
 */
#include "service/archiver/archiver.h"

#include <vector>

namespace tw::service::archiver {

Result<std::filesystem::path> archive_entry_relative_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return fail("nul-in-name");
  if (name.empty()) return fail("empty-name");
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  // A leading separator is a root or a share ("\\server\share"); "C:" is a drive prefix.
  if (separator(name.front())) return fail("root-component");
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return fail("prefix-component");
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // With <= the empty piece after a trailing separator is visited too: "a/" has pieces at 0 and 2,
  // then start becomes 3 and the loop ends.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !separator(name[end]))
      ++end;
    const std::string_view piece = name.substr(start, end - start);
    if (piece == "..") {
      if (parts.empty()) return fail("parent-above-destination");
      parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = end + 1;
  }
  std::filesystem::path out;
  for (auto piece : parts)
    out /= std::string(piece);
  // "." and "a/.." give an empty path, not an error.
  return out;
}

}  // namespace tw::service::archiver
