/*
 * Strips hashes from symbol names, decodes their "$code$" escapes and cuts file names out of
 * paths. The symbol functions rest on patterns shared by all calls, and return a copy of the text
 * when there is nothing to replace.
 */
#include "utils/stacktrace_parser/utils.h"

#include "utils/unicode_regex.h"

#include <array>
#include <utility>

namespace tw::stacktrace_parser {
namespace {

const LazyUnicodeRegex kHashSuffixPattern(R"( ^(.*)::h[a-f0-9]{16}$ )",
                                          RegexOptions{.dollar_end_only = true});
// "[" is not a word character, so the boundary before it exists only after a word character:
// "core[...]" matches, "a [...]" does not.
const LazyUnicodeRegex kBracketHashPattern(R"( \b(\[[a-f0-9]{16}\]) )");
const LazyUnicodeRegex kSymbolEscapePattern(R"(
  \$
  (SP|BP|RF|LT|GT|LP|RP|C|
   u7e|u20|u27|u5b|u5d|u7b|u7d|u3b|u2b|u22)
  \$
)");

// Holds the same 18 codes as the pattern above; a code added to the pattern alone would be matched
// but left undecoded.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kEscapes = {{
    {"SP", "@"},
    {"BP", "*"},
    {"RF", "&"},
    {"LT", "<"},
    {"GT", ">"},
    {"LP", "("},
    {"RP", ")"},
    {"C", ","},
    {"u7e", "~"},
    {"u20", " "},
    {"u27", "'"},
    {"u5b", "["},
    {"u5d", "]"},
    {"u7b", "{"},
    {"u7d", "}"},
    {"u3b", ";"},
    {"u2b", "+"},
    {"u22", "\""},
}};

}  // namespace

std::string clean_symbol_hashes(std::string_view symbol) {
  std::string_view kept = symbol;
  if (auto m = kHashSuffixPattern.get().find(symbol)) kept = *m->group(1);
  auto cleaned =
      kBracketHashPattern.get().replace_all(kept, [](const RegexMatch&) { return std::string(); });
  return cleaned ? std::move(*cleaned) : std::string(kept);
}

std::string decode_symbol_escapes(std::string_view text) {
  auto decoded = kSymbolEscapePattern.get().replace_all(text, [](const RegexMatch& m) {
    const std::string_view code = *m.group(1);
    for (const auto& [name, character] : kEscapes) {
      if (name == code) return std::string(character);
    }
    return std::string(m.text());
  });
  return decoded ? std::move(*decoded) : std::string(text);
}

std::string_view path_file_name(std::string_view path) {
  // Either separator counts, whichever comes last. For "src/" the piece starts at the very end,
  // which substr allows, and is empty.
  const std::size_t last = path.find_last_of("/\\");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

}  // namespace tw::stacktrace_parser
