// The text mutation the seeded fuzz runs share: a few random edits of a seed text, each one of
// inserting a token of the format, erasing a run, overwriting a byte, copying a piece of the text
// elsewhere, and (when `long_runs`) inserting a long run of one of its bytes. The choice of edits
// depends only on the generator, so a fixed seed replays the same inputs.
#pragma once

#include <cstddef>
#include <random>
#include <span>
#include <string>

namespace tw::testing {

struct TextMutation {
  // Tokens of the format that the parser under test looks for.
  std::span<const char* const> tokens;
  // Each mutation makes 1 + (0 to max_extra_edits) edits.
  std::size_t max_extra_edits = 3;
  // At most this many bytes are copied from one place of the text to another.
  std::size_t max_copy = 16;
  // Runs of up to 200 equal bytes, which find the parsers' length and depth limits.
  bool long_runs = true;
};

inline std::string mutate_text(std::string s, std::mt19937& rng, const TextMutation& how) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  const std::size_t edits = 1 + pick(how.max_extra_edits);
  for (std::size_t i = 0; i < edits; ++i) {
    const std::size_t at = pick(s.size());
    switch (pick(how.long_runs ? 4 : 3)) {
      case 0:
        s.insert(at, how.tokens[pick(how.tokens.size() - 1)]);
        break;
      case 1:
        s.erase(at, pick(8));
        break;
      case 2:
        if (at < s.size()) s[at] = static_cast<char>(pick(255));
        break;
      case 3:
        s.insert(at, s.substr(pick(s.size()), pick(how.max_copy)));
        break;
      default:
        s.insert(at, std::string(pick(200), s.empty() ? '[' : s[pick(s.size() - 1)]));
        break;
    }
  }
  return s;
}

}  // namespace tw::testing
