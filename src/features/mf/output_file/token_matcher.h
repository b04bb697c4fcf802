// A small multi-pattern matcher for the output-name tokens: it finds, in one left-to-right scan,
// every non-overlapping occurrence of a fixed set of patterns, ASCII letters compared without
// regard to case and every other byte exactly. Where several patterns match at one position the
// one listed first wins; the scan then goes on after the match, so replaced text is never seen.
//
//   auto matcher = TokenMatcher::build({"{input}", "{date}"});
//   matcher->find_all("{INPUT}-{date}");   // {0, 0, 7}, {1, 8, 6}
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace tw::features::mf::output_file {

class TokenMatcher {
 public:
  struct Match {
    std::size_t pattern = 0;  // index in the list the matcher was built from
    std::size_t start = 0;
    std::size_t length = 0;
    bool operator==(const Match&) const = default;
  };

  // An empty pattern could match everywhere and is refused.
  static Result<TokenMatcher> build(std::vector<std::string> patterns);

  std::vector<Match> find_all(std::string_view text) const;

 private:
  explicit TokenMatcher(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  std::vector<std::string> patterns_;
};

}  // namespace tw::features::mf::output_file
