// A bounded, seeded mutation run over the JSON5 fuzz entry, so that every test run (and the
// sanitizer run) fuzzes the reader for a few seconds without libFuzzer. Seeds and tokens cover
// every JSON5 form; the mutations splice tokens, cut, repeat and flip bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/mutation_run.h"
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

TEST(Json5Fuzz, SeededMutationsNeverCrashOrBreakTheRoundTrip) {
  tw::testing::run_seeded_mutations(
      {.seeds = kSeeds, .tokens = kTokens, .runs = 300'000, .seed = 20261216, .filler = '['},
      [](const std::string& input) {
        json5_fuzz_one(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      });
}

}  // namespace
}  // namespace tw::wire
