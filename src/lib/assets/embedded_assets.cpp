/*
 * Looks up a path in a compiled-in table and unpacks the stored Brotli stream into a fresh vector,
 * and joins the shared script hashes with a page's own.
 */
#include "lib/assets/embedded_assets.h"

#include <brotli/decode.h>

#include <memory>

namespace tw::assets {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  std::uint8_t buffer[16384];
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    // The call moves next_in and avail_in forward, so each round resumes where the last stopped. A
    // round yields at most 16384 bytes, so 40000 decoded bytes need at least three.
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    // Appended before the result is checked, because the successful round can also carry the final
    // bytes.
    out.insert(out.end(), buffer, next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the stream mean the value is not one complete stream.
        if (avail_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The whole input was offered at once, so a request for more can't be met; an empty span
      // ends here too.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> lookup_asset(const EmbeddedAssetTable& table,
                                                      std::string_view path) {
  const auto* stored = table.asset_map.get(path);
  if (!stored) return std::nullopt;
  // An empty file gives an engaged optional holding an empty vector, unlike an absent path.
  return brotli_decode(*stored);
}

std::vector<CspHash> page_csp_hashes(const EmbeddedAssetTable& table, std::string_view page_path) {
  // The copied entries still view the table's hash text, which must outlive the result.
  std::vector<CspHash> out(table.script_hashes.begin(), table.script_hashes.end());
  if (const auto* own = table.page_hashes.get(page_path))
    out.insert(out.end(), own->begin(), own->end());
  return out;
}

}  // namespace tw::assets
