// Test support: the seeded mutation loop of the fuzz entries' bounded runs. Each run mutates an
// input from a pool that starts with the seeds: it splices tokens, cuts, flips and repeats bytes,
// and keeps some mutants as parents so that the run wanders away from the seeds.
//
//   tw::testing::run_seeded_mutations({.seeds = kSeeds, .tokens = kTokens, .runs = 300'000,
//                                      .seed = 20261216, .filler = '['},
//                                     [](const std::string& s) { fuzz_one(s); });
#pragma once

#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace tw::testing {

struct MutationRun {
  std::span<const char* const> seeds;
  std::span<const char* const> tokens;
  int runs = 0;
  unsigned seed = 0;
  char filler = 'a';           // repeated into an empty input
  std::size_t pool_cap = 512;  // parents kept at most
  // Each mutation makes 1 + (0 to max_extra_edits) edits.
  std::size_t max_extra_edits = 3;
  // At most this many bytes are copied from one place of the input to another.
  std::size_t max_copy = 16;
  // Runs of up to 200 equal bytes, which find the parsers' length and depth limits.
  bool long_runs = true;
};

inline std::string mutate(std::string s, std::mt19937& rng, const MutationRun& run) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  const std::size_t steps = 1 + pick(run.max_extra_edits);
  for (std::size_t i = 0; i < steps; ++i) {
    const std::size_t at = pick(s.size());
    switch (pick(run.long_runs ? 4 : 3)) {
      case 0:
        s.insert(at, run.tokens[pick(run.tokens.size() - 1)]);
        break;
      case 1:
        s.erase(at, pick(8));
        break;
      case 2:
        if (at < s.size()) s[at] = static_cast<char>(pick(255));
        break;
      case 3:
        s.insert(at, s.substr(pick(s.size()), pick(run.max_copy)));
        break;
      default:
        s.insert(at, std::string(pick(200), s.empty() ? run.filler : s[pick(s.size() - 1)]));
        break;
    }
  }
  return s;
}

template <class Fn>
void run_seeded_mutations(const MutationRun& run, Fn one) {
  std::mt19937 rng(run.seed);
  std::vector<std::string> pool(run.seeds.begin(), run.seeds.end());
  for (int i = 0; i < run.runs; ++i) {
    std::string input = mutate(pool[rng() % pool.size()], rng, run);
    one(input);
    if (input.size() < 4096 && rng() % 8 == 0) {
      if (pool.size() < run.pool_cap) {
        pool.push_back(std::move(input));
      } else {
        pool[rng() % pool.size()] = std::move(input);
      }
    }
  }
}

}  // namespace tw::testing
