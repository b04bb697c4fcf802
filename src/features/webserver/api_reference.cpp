#include "features/webserver/api_reference.h"

#include <brotli/decode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The compressed file, linked in as bytes: a multi-megabyte array in C++ source would slow the
// build down. TW_API_REFERENCE_BR is the path of the compressed file; TW_API_REFERENCE_SHA256, the
// checksum of the script, is named here so that a new script recompiles this unit.
__asm__(
    ".section .rodata\n"
    ".global tw_api_reference_br\n"
    "tw_api_reference_br:\n"
    ".incbin \"" TW_API_REFERENCE_BR
    "\"\n"
    ".global tw_api_reference_br_end\n"
    "tw_api_reference_br_end:\n"
    ".previous\n");
extern "C" const std::uint8_t tw_api_reference_br[];
extern "C" const std::uint8_t tw_api_reference_br_end[];
[[maybe_unused]] static const char* const kScriptChecksum = TW_API_REFERENCE_SHA256;

namespace tw::features::webserver {

const std::string& api_reference_script() {
  static const std::string script = [] {
    const std::size_t size =
        static_cast<std::size_t>(tw_api_reference_br_end - tw_api_reference_br);
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    std::size_t available_in = size;
    const std::uint8_t* next_in = tw_api_reference_br;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char chunk[1 << 16];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::size_t available_out = sizeof chunk;
      auto* next_out = reinterpret_cast<std::uint8_t*>(chunk);
      result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                             &next_out, nullptr);
      out.append(chunk, sizeof chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
      // The build made these bytes: a stream that does not decode is a broken build.
      std::fprintf(stderr, "webserver: the embedded API reference viewer does not decode\n");
      std::abort();
    }
    return out;
  }();
  return script;
}

}  // namespace tw::features::webserver
