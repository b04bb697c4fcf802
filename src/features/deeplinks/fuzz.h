// The deep-link grammar's fuzz entry: one input through the URL reader and, when it reads, through
// `deeplinks_parse`, which must end in an action, unsupported or a failure with a key. A parsed
// URL's serialisation must read again to the same URL. Any crash, sanitizer report or broken check
// (an abort) is a finding. fuzz_main.cpp gives it to libFuzzer; fuzz_test.cpp runs a bounded,
// seeded mutation loop over it in every test run.
//
//   tw::features::deeplinks::deeplinks_fuzz_one(data, size);   // aborts on a broken invariant
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw::features::deeplinks {

void deeplinks_fuzz_one(const std::uint8_t* data, std::size_t size);

}  // namespace tw::features::deeplinks
