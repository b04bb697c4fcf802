// The web front end compiled into the program, and its lookup.
//
// At build time the generator in this folder turns every file under the repository's frontend/
// folder into one Brotli stream in a perfect-hash table keyed by its path ("/index.html",
// "/assets/main.js"), and records the content-security-policy hash of every script
// ('sha256-<base64 of the decoded script>'). The table lives in read-only data: nothing is
// decoded or allocated until a file is asked for, and every lookup decodes afresh.
//
//   std::optional<std::vector<std::uint8_t>> html =
//   tw::assets::lookup_embedded_asset("/index.html"); auto hashes =
//   tw::assets::page_csp_hashes(tw::assets::embedded_asset_table(), "/index.html");
#pragma once

#include "lib/assets/perfect_hash_map.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::assets {

enum class CspHashKind { kScript, kStyle };

struct CspHash {
  CspHashKind kind;
  std::string_view hash;  // "'sha256-...'" with the quotes
};

struct EmbeddedAssetTable {
  PerfectHashMap<std::span<const std::uint8_t>> asset_map;
  std::span<const CspHash> script_hashes;
  PerfectHashMap<std::span<const CspHash>> page_hashes;
};

// The table generated from frontend/.
const EmbeddedAssetTable& embedded_asset_table();

// Decoded bytes of `path` in `table`, or nothing when the path is absent or its stored stream is
// not valid Brotli.
std::optional<std::vector<std::uint8_t>> lookup_asset(const EmbeddedAssetTable& table,
                                                      std::string_view path);
inline std::optional<std::vector<std::uint8_t>> lookup_embedded_asset(std::string_view path) {
  return lookup_asset(embedded_asset_table(), path);
}

// The hashes that complete an HTML page's content-security policy: every script hash in stored
// order, then the page's own list (nothing more for a page the page map does not hold).
std::vector<CspHash> page_csp_hashes(const EmbeddedAssetTable& table, std::string_view page_path);

// Decodes one complete Brotli stream; nothing when it is not one.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace tw::assets
