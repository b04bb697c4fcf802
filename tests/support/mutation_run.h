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
};

inline std::string mutate(std::string s, std::mt19937& rng, const MutationRun& run) {
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
  const int steps = 1 + static_cast<int>(pick(3));
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = pick(s.size());
    switch (pick(4)) {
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
        s.insert(at, s.substr(pick(s.size()), pick(16)));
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
