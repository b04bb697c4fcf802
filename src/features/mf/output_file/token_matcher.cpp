#include "features/mf/output_file/token_matcher.h"

#include <fmt/format.h>

namespace tw::features::mf::output_file {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool matches_at(std::string_view text, std::size_t at, std::string_view pattern) {
  if (text.size() - at < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (ascii_lower(text[at + i]) != ascii_lower(pattern[i])) return false;
  }
  return true;
}

}  // namespace

Result<TokenMatcher> TokenMatcher::build(std::vector<std::string> patterns) {
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) return fail(fmt::format("token-matcher-empty-pattern index={}", i));
  }
  return TokenMatcher(std::move(patterns));
}

std::vector<TokenMatcher::Match> TokenMatcher::find_all(std::string_view text) const {
  std::vector<Match> found;
  std::size_t at = 0;
  while (at < text.size()) {
    bool matched = false;
    for (std::size_t p = 0; p < patterns_.size(); ++p) {
      if (!matches_at(text, at, patterns_[p])) continue;
      found.push_back({p, at, patterns_[p].size()});
      at += patterns_[p].size();
      matched = true;
      break;
    }
    if (!matched) ++at;
  }
  return found;
}

}  // namespace tw::features::mf::output_file
