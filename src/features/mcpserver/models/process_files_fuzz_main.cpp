// libFuzzer entry of the processing tool's argument pipeline (built only by a clang build with
// -fsanitize=fuzzer).
#include "features/mcpserver/models/process_files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::features::mcpserver::models::process_files_fuzz_one(data, size);
  return 0;
}
