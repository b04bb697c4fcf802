// SipHash-1-3 with the 128-bit output, as the perfect-hash asset table keys its paths, and the
// 64-bit SipHash with any round counts (the health check names its runs with SipHash-1-3).
//
// Both are OpenSSL's SipHash MAC with the round counts set. The 16-byte result is returned as two
// 64-bit words in the reference order (h1 is the first eight output bytes read little-endian, h2
// the next eight). The asset-table generator and the lookup share this code, so a table built at
// build time is always found at run time.
//
//   auto [h1, h2] = tw::assets::siphash13_128(0, 0xd6a93334aeb97f8dULL, "/index.html");
#pragma once

#include <cstdint>
#include <string_view>

namespace tw::assets {

struct Hash128 {
  std::uint64_t h1;
  std::uint64_t h2;
};

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data);
// 64-bit SipHash with `c` compression and `d` finalisation rounds.
std::uint64_t siphash_64(int c, int d, std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace tw::assets
