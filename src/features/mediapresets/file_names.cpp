/*
 * Extracts names and extensions from path text and reads skip-rule lists into a normalised form
 * that can be matched by plain equality. Paths are handled as text without touching the file
 * system. A list passes through a normaliser chosen by the caller, and the outcome is no
 * restriction, a list without duplicates, or the first error found.
 */
#include "features/mediapresets/file_names.h"

#include "utils/utf8.h"

#include <algorithm>

namespace tw::features::mediapresets {

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Changes only A to Z, whatever the locale; bytes of multi-byte UTF-8 characters pass through as
// they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<std::string> file_name_text(std::string_view path) {
  // A drive prefix ("C:") is no component of its own name.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  // Keeps the latest real component, so trailing separators and "." do not hide it:
  // "/in/clip.mov/." still gives "clip.mov".
  std::string_view last;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i]))
      ++i;
    std::size_t start = i;
    while (i < path.size() && !is_separator(path[i]))
      ++i;
    std::string_view component = path.substr(start, i - start);
    // "." names the folder it stands in, except as the first component.
    if (component.empty() || (component == "." && start != 0)) continue;
    last = component;
  }
  // A path ending in ".." has no name of its own, and neither has a lone ".", which the loop lets
  // through as first component.
  if (last.empty() || last == ".." || last == ".") return std::nullopt;
  return utf8_lossy(last);
}

std::optional<std::string> file_name_extension_text(std::string_view path) {
  auto name = file_name_text(path);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // A name without a dot is returned whole: "README" gives "README", while ".MOV" gives "MOV".
  // Case is kept.
  if (dot == std::string::npos) return name;
  return name->substr(dot + 1);
}

std::optional<std::string> skip_rule_normalize_extension(std::string_view text) {
  std::string_view trimmed = trim_unicode_white_space(text);
  // Leading dots go, so "..MOV" and "mov" both become "mov"; text of dots alone is refused as
  // empty.
  while (!trimmed.empty() && trimmed.front() == '.')
    trimmed.remove_prefix(1);
  if (trimmed.empty()) return std::nullopt;
  return ascii_lower(trimmed);
}

std::optional<std::string> skip_rule_normalize_media_type_entry(std::string_view text) {
  std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed == "*") return std::string("*");
  if (trimmed.empty()) return std::nullopt;
  return ascii_lower(trimmed);
}

std::optional<std::string> skip_rule_normalize_extension_entry(std::string_view text) {
  std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed == "*") return std::string("*");
  return skip_rule_normalize_extension(trimmed);
}

SkipRuleInvalid skip_rule_invalid(std::uint64_t index, std::optional<std::string> id,
                                  std::string message) {
  return SkipRuleInvalid{index, std::move(id), std::move(message)};
}

SkipRuleListRead skip_rule_read_list(std::uint64_t index, std::optional<std::string> id,
                                     std::string_view member, const nlohmann::json* value,
                                     SkipRuleNormalizer normalize) {
  if (value == nullptr) return SkipRuleUnrestricted{};
  auto invalid = [&](std::string_view pattern_tail) {
    return skip_rule_invalid(index, id, "rule " + std::string(member) + std::string(pattern_tail));
  };
  if (!value->is_array()) return invalid(" must be an array when present");
  if (value->empty()) return SkipRuleUnrestricted{};
  SkipRuleList list;
  // The first bad element rejects the whole list, even after good entries were collected.
  for (const auto& element : *value) {
    if (!element.is_string()) return invalid(" must contain only strings");
    auto entry = normalize(element.get_ref<const std::string&>());
    if (!entry) return invalid(" contains an empty value");
    // Duplicates are judged after normalising: with the extension normaliser, [".MOV", "mov"]
    // gives one entry, and the first position is kept.
    if (std::find(list.begin(), list.end(), *entry) == list.end())
      list.push_back(std::move(*entry));
  }
  return list;
}

bool matches_wildcard_list(const std::optional<SkipRuleList>& list, std::string_view text) {
  if (!list) return true;
  // The comparison is case-sensitive and the normalisers give lower case, so `text` must be
  // lower-case too: "MOV" does not match "mov". A present but empty list matches nothing.
  return std::any_of(list->begin(), list->end(),
                     [&](const std::string& entry) { return entry == "*" || entry == text; });
}

}  // namespace tw::features::mediapresets
