// libFuzzer entry of the JSON5 reader (built only by a clang build with -fsanitize=fuzzer).
#include "utils/wire/json5_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::wire::json5_fuzz_one(data, size);
  return 0;
}
