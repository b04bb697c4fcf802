/*
 * Takes the last component of a path, cuts it after its last dot and looks the rest up in the
 * audio extension list without regard to ASCII case.
 */
#include "features/mf/audio_file_name.h"

#include <algorithm>

namespace tw::features::mf {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // Only `x` is folded, so `b` must already be lower case, as the listed extensions are: "MP3"
  // matches "mp3", but not the other way round.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == y; });
}

// The last component, ignoring trailing separators ("/a/b/" names "b").
std::string_view file_name(std::string_view path) {
  while (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_audio_file_name(bool skip, std::string_view path) {
  if (skip) return false;
  std::string_view name = file_name(path);
  // A name ending in a dot leaves an empty text, which matches no entry.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  return std::ranges::any_of(kAudioFileExtensions, [&](std::string_view ext) {
    return equals_ignoring_ascii_case(name, ext);
  });
}

}  // namespace tw::features::mf
