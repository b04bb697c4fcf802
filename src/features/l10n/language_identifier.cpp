#include "features/l10n/language_identifier.h"

#include <algorithm>

#include "utils/utf8.h"

namespace tw::features::l10n {

namespace {

bool all_of_subtag(std::string_view s, bool (*pred)(char)) {
  return std::all_of(s.begin(), s.end(), pred);
}
bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool ascii_alnum(char c) {
  return ascii_alpha(c) || ascii_digit(c);
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string LanguageIdentifier::to_string() const {
  std::string out = language;
  if (!script.empty()) out += "-" + script;
  if (!region.empty()) out += "-" + region;
  for (const auto& v : variants)
    out += "-" + v;
  return out;
}

std::optional<LanguageIdentifier> parse_language_identifier(std::string_view text) {
  std::vector<std::string_view> subtags;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      if (i == start) return std::nullopt;
      subtags.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (subtags.empty()) return std::nullopt;
  LanguageIdentifier id;
  const std::string_view language = subtags[0];
  const std::size_t n = language.size();
  if (!((n >= 2 && n <= 3) || (n >= 5 && n <= 8)) || !all_of_subtag(language, ascii_alpha))
    return std::nullopt;
  id.language = ascii_lowered(language);
  std::size_t i = 1;
  if (i < subtags.size() && subtags[i].size() == 4 && all_of_subtag(subtags[i], ascii_alpha)) {
    id.script = ascii_lowered(subtags[i]);
    id.script[0] = upper(id.script.substr(0, 1))[0];
    ++i;
  }
  if (i < subtags.size() && ((subtags[i].size() == 2 && all_of_subtag(subtags[i], ascii_alpha)) ||
                             (subtags[i].size() == 3 && all_of_subtag(subtags[i], ascii_digit)))) {
    id.region = upper(subtags[i]);
    ++i;
  }
  for (; i < subtags.size(); ++i) {
    const std::string_view v = subtags[i];
    const bool long_form = v.size() >= 5 && v.size() <= 8 && all_of_subtag(v, ascii_alnum);
    const bool digit_form = v.size() == 4 && ascii_digit(v[0]) && all_of_subtag(v, ascii_alnum);
    if (!long_form && !digit_form) return std::nullopt;
    id.variants.push_back(ascii_lowered(v));
  }
  return id;
}

}  // namespace tw::features::l10n
