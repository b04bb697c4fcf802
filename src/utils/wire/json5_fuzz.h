// The JSON5 reader's fuzz entry: one input through the reader and, when it reads, through the
// free-value model and back, checking that what the kit writes reads again through both the
// JSON5 and the JSON text reader to the same value. Any crash, sanitizer report or broken check
// (an abort) is a finding. json5_fuzz_main.cpp gives it to libFuzzer; json5_fuzz_test.cpp runs
// a bounded, seeded mutation loop over it in every test run.
//
//   tw::wire::json5_fuzz_one(data, size);   // aborts on a broken invariant
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::wire {

void json5_fuzz_one(const std::uint8_t* data, std::size_t size);

}  // namespace tw::wire
