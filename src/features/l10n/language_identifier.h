// Unicode language identifiers without extensions: a language of 2–3 or 5–8 letters, an optional
// script of 4 letters, an optional region of 2 letters or 3 digits and variants of 5–8 letters
// and digits (or a digit and 3 of them), separated by "-" or "_". Printed canonically: language in
// lower case, script in title case, region in upper case, variants in lower case in their order,
// joined by "-".
//
//   parse_language_identifier("zh_hant_tw")->to_string();   // "zh-Hant-TW"
//   parse_language_identifier("en-US-u-ca-gregory");         // none: extensions are not read
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::features::l10n {

struct LanguageIdentifier {
  std::string language;
  std::string script;
  std::string region;
  std::vector<std::string> variants;

  std::string to_string() const;
  friend bool operator==(const LanguageIdentifier&, const LanguageIdentifier&) = default;
};

std::optional<LanguageIdentifier> parse_language_identifier(std::string_view text);

}  // namespace tw::features::l10n
