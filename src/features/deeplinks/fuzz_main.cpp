// libFuzzer entry of the deep-link grammar (built only by a clang build with -fsanitize=fuzzer).
#include "features/deeplinks/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::features::deeplinks::deeplinks_fuzz_one(data, size);
  return 0;
}
