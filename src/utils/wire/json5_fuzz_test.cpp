// A bounded, seeded mutation run over the JSON5 fuzz entry, so that every test run (and the
// sanitizer run) fuzzes the reader for a few seconds without libFuzzer. Seeds and tokens cover
// every JSON5 form; the mutations splice tokens, cut, repeat and flip bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/text_mutation.h"
#include "utils/wire/json5_fuzz.h"

namespace tw::wire {
namespace {

const char* const kSeeds[] = {
    "{a: 1, 'b': \"two\", c: [0x1F, .5, 5., +1, -Infinity, NaN,], /* c */ d: null, // e\n}",
    "['\\x41\\u00e9\\ud83d\\ude00\\\n', \"\\0\\v\\'\", '\xE2\x80\xA8']",
    "{\"trustedPublishers\":[{\"id\":\"p\",\"name\":\"n\",\"url\":\"u\",\"publicKey\":\"k\"}]}",
    "[[[[{}]]],{x:{y:{z:[]}}}]",
    "-0.0e-5",
    "\xEF\xBB\xBF{\xC2\xA0$_a1:true}",
};

const char* const kTokens[] = {
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "'",
    "\"",
    "\\",
    "//",
    "/*",
    "*/",
    "\n",
    "\r\n",
    "\xE2\x80\xA8",
    "0x",
    "0X",
    "e",
    "E",
    ".",
    "+",
    "-",
    "Infinity",
    "NaN",
    "null",
    "true",
    "false",
    "\\u",
    "\\x",
    "\\ud800",
    "\\udc00",
    "\xC3\xA9",
    "\xFF",
    "\xED\xA0\x80",
    "9999999999999999999999",
    "0",
    "1e400",
    "$",
    "_",
    "\\0",
    "\x01",
    " ",
    "\xEF\xBB\xBF",
};

std::string mutate(std::string s, std::mt19937& rng) {
  return tw::testing::mutate_text(std::move(s), rng, {.tokens = kTokens});
}

TEST(Json5Fuzz, SeededMutationsNeverCrashOrBreakTheRoundTrip) {
  std::mt19937 rng(20261216);
  std::vector<std::string> pool(std::begin(kSeeds), std::end(kSeeds));
  constexpr int kRuns = 300'000;
  for (int i = 0; i < kRuns; ++i) {
    std::string input = mutate(pool[rng() % pool.size()], rng);
    json5_fuzz_one(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    // Keep some mutants as parents so that the run wanders away from the seeds.
    if (input.size() < 4096 && rng() % 8 == 0) {
      if (pool.size() < 512) {
        pool.push_back(std::move(input));
      } else {
        pool[rng() % pool.size()] = std::move(input);
      }
    }
  }
}

}  // namespace
}  // namespace tw::wire
