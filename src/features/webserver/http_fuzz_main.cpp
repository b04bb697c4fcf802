// libFuzzer entry of the web server's connection (built only by a clang build with
// -fsanitize=fuzzer).
#include "features/webserver/http_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::features::webserver::http_fuzz_one(data, size);
  return 0;
}
