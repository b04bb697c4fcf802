// Regular expressions over UTF-8 text with Unicode classes, for the program's own fixed patterns.
//
// `\s`, `\d`, `\w` and `\b` follow Unicode (U+00A0 is white space, "é" a word character), the
// pattern is written in free-spacing form (blanks and "#" comments outside classes are ignored),
// and a subject that is not valid UTF-8 is searched all the same: a bad byte matches nothing and
// stays where it is. Patterns from outside the program (user filters) use RE2 instead, whose
// matching time is linear in any input.
//
//   static const tw::LazyUnicodeRegex kWord(R"( \b (?<word> \w+ ) )");
//   auto replaced = kWord.get().replace_all(text, [](const tw::RegexMatch& m) {
//     return std::string(m.group("word").value_or(""));
//   });  // none when nothing matched: the caller keeps its text
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

struct RegexOptions {
  bool multiline = false;        // ^ and $ at every line; $ only before a line feed
  bool dollar_end_only = false;  // $ only at the very end, not before a final line feed
};

class UnicodeRegex;

// One match: the groups' byte ranges in the subject, valid while the subject lives.
class RegexMatch {
 public:
  std::size_t begin() const { return groups_[0].first; }
  std::size_t end() const { return groups_[0].second; }
  std::string_view text() const { return subject_.substr(begin(), end() - begin()); }
  // None when the group took no part in the match.
  std::optional<std::string_view> group(std::size_t number) const;
  std::optional<std::string_view> group(std::string_view name) const;

 private:
  friend class UnicodeRegex;
  const UnicodeRegex* regex_ = nullptr;
  std::string_view subject_;
  std::vector<std::pair<std::size_t, std::size_t>> groups_;
};

class UnicodeRegex {
 public:
  // A pattern that does not compile is a fault of the program: it stops the process with
  // "regex-must-compile".
  explicit UnicodeRegex(std::string_view pattern, RegexOptions options = {});
  ~UnicodeRegex();
  UnicodeRegex(const UnicodeRegex&) = delete;
  UnicodeRegex& operator=(const UnicodeRegex&) = delete;

  // The leftmost match starting at or after `start`.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;
  // Calls `visit` for each non-overlapping match, left to right.
  void for_each_match(std::string_view subject,
                      const std::function<void(const RegexMatch&)>& visit) const;
  // The subject with each match replaced by what `replacement` makes of it; none when nothing
  // matched.
  std::optional<std::string> replace_all(
      std::string_view subject,
      const std::function<std::string(const RegexMatch&)>& replacement) const;

  int group_number(std::string_view name) const;

 private:
  struct Compiled;
  std::optional<RegexMatch> find_with(void* match_data, std::string_view subject,
                                      std::size_t start) const;
  Compiled* compiled_;
};

// A pattern compiled by its first user; concurrent first users wait for the one compilation and
// later ones read it without locking.
class LazyUnicodeRegex {
 public:
  explicit LazyUnicodeRegex(std::string_view pattern, RegexOptions options = {})
      : pattern_(pattern), options_(options) {}
  const UnicodeRegex& get() const {
    std::call_once(once_, [this] { regex_.emplace(pattern_, options_); });
    return *regex_;
  }

 private:
  std::string_view pattern_;
  RegexOptions options_;
  mutable std::once_flag once_;
  mutable std::optional<UnicodeRegex> regex_;
};

}  // namespace tw
