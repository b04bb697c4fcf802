/*
 * Replaces file-system paths in a text by placeholders such as "file.mp4". Four passes run in a
 * fixed order, each on the result of the one before: file URLs, drive paths, paths under
 * well-known folders, then paths under the folder in HOME. Every match goes through
 * path_placeholder, which cuts it down to its last component and keeps a short, plain extension.
 * The JSON function walks a value and runs the same passes on the strings in it.
 */
#include "features/analytics/privacy.h"

#include "utils/unicode_regex.h"
#include "utils/utf8.h"

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace tw::features::analytics {
namespace {

const LazyUnicodeRegex kFileUrlPattern(R"( (?i)\bfile://[^\s"'<>),;\]}]+ )");
const LazyUnicodeRegex kDrivePathPattern(R"( \b[A-Za-z]:[\\/][^\s"'<>),;\]}]+ )");
// At least one component must follow the folder, so "/usr" alone stays, and so does
// "/usrx/lib/a.so". Letter case counts here, unlike in the file URL pattern.
const LazyUnicodeRegex kFolderPathPattern(R"(
  /(?:Users|home|private|var|tmp|Volumes|mnt|media|run|Documents|Downloads|Desktop|Applications|opt|etc|usr)
  (?:/[^\s"'<>),;\]}]+)+
)");
// The rest of a path under the home folder, from where the search stands.
const LazyUnicodeRegex kPathRestPattern(R"( \G[^\s"'<>),;\]}]+ )");

// Leaves out the hyphen, dot, slash, backslash and underscore; dots and separators are still
// needed to find the name and its extension.
bool is_trimmed_punctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2C) || (c >= 0x3A && c <= 0x40) || c == 0x5B || c == 0x5D ||
         c == 0x5E || c == 0x60 || (c >= 0x7B && c <= 0x7E);
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// The last normal component: a drive prefix and the root are none, "." components and trailing
// separators are skipped, and a final ".." has none.
std::optional<std::string_view> file_name(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
    path.remove_prefix(2);
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end]))
      ++end;
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") last = component;
    start = end + 1;
  }
  if (last == "..") return std::nullopt;
  return last;
}

std::optional<std::string> replace_paths(const UnicodeRegex& pattern, std::string_view text) {
  return pattern.replace_all(text, [](const RegexMatch& m) { return path_placeholder(m.text()); });
}

// A home folder outside the well-known folders (/root, /srv/...) is found by its own prefix.
std::optional<std::string> replace_home_paths(std::string_view text) {
  const char* home_env = std::getenv("HOME");
  if (home_env == nullptr) return std::nullopt;
  std::string_view home(home_env);
  while (home.size() > 1 && home.back() == '/')
    home.remove_suffix(1);
  // With "/" as home the prefix would become "//" and hit the start of web addresses.
  if (!home.starts_with('/') || home == "/") return std::nullopt;
  const std::string prefix = std::string(home) + "/";

  std::optional<std::string> out;
  std::size_t copied = 0;
  std::size_t search = 0;
  while ((search = text.find(prefix, search)) != std::string_view::npos) {
    auto rest = kPathRestPattern.get().find(text, search + prefix.size());
    if (!rest) {
      // No path character follows the prefix, so the text stays. As copied is not moved, the next
      // append takes the skipped part along.
      search += prefix.size();
      continue;
    }
    if (!out) out.emplace().reserve(text.size());
    out->append(text.substr(copied, search - copied));
    out->append(path_placeholder(text.substr(search, rest->end() - search)));
    // With HOME=/srv/people/ann, "at /srv/people/ann/x/y.log; then" has search 3 and a 16-byte
    // prefix; the rest ends at 26, so "at " and "file.log" are written and "; then" follows as the
    // tail.
    copied = search = rest->end();
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

std::string path_placeholder(std::string_view matched) {
  std::string_view text = matched;
  if (text.starts_with("file://")) {
    text.remove_prefix(7);
  } else if (text.starts_with("FILE://")) {
    text.remove_prefix(7);
  }
  text = text.substr(0, text.find('?'));
  text = text.substr(0, text.find('#'));
  while (!text.empty() && is_trimmed_punctuation(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && is_trimmed_punctuation(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);

  const auto name = file_name(text);
  if (!name) return "file";
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "file";
  std::string extension;
  append_ascii_lowered(extension, name->substr(dot + 1));
  if (extension.empty() || extension.size() > 16) return "file";
  for (char c : extension) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return "file";
  }
  return "file." + extension;
}

std::string scrub_private_paths(std::string_view text) {
  // A pass without a match hands its input on without copying.
  std::string_view current = text;
  std::string owned;
  auto apply = [&](std::optional<std::string> replaced) {
    if (!replaced) return;
    // The current text may still be a view of owned, so the replacement has to be complete before
    // owned is overwritten.
    owned = std::move(*replaced);
    current = owned;
  };
  apply(replace_paths(kFileUrlPattern.get(), current));
  apply(replace_paths(kDrivePathPattern.get(), current));
  apply(replace_paths(kFolderPathPattern.get(), current));
  apply(replace_home_paths(current));
  if (current.data() == owned.data()) return owned;
  return std::string(current);
}

nlohmann::json scrub_json_strings(const nlohmann::json& value) {
  if (value.is_string()) return scrub_private_paths(value.get_ref<const std::string&>());
  if (value.is_array()) {
    // A default json value is null, so without this an empty array would come back as null.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value)
      out.push_back(scrub_json_strings(element));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items())
      out[key] = scrub_json_strings(member);
    return out;
  }
  return value;
}

}  // namespace tw::features::analytics
