// A read-only perfect-hash map from text keys, laid out at build time.
//
// Every key sits in the one slot its hash computes: SipHash-1-3-128 of the key bytes with
// k0 = 0 and k1 = `hash_key` gives (h1, h2); the upper half of h1 picks a displacement pair
// (d1, d2), and (d2 + f1 * d1 + f2) mod 2^32 mod entry count is the slot, where f1 and f2 are the
// lower halves of h1 and h2. A lookup checks that one slot only, so a key that is not stored lands
// on some other key's slot and is answered with nothing. The generator in this folder builds the
// tables; `perfect_hash_slot` is the arithmetic both sides share.
//
//   const std::span<const std::uint8_t>* bytes = table.asset_map.get("/index.html");
#pragma once

#include "lib/assets/siphash.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace tw::assets {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct SlotHashes {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

inline SlotHashes perfect_hash_split(std::uint64_t hash_key, std::string_view key) {
  const Hash128 h = siphash13_128(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

inline std::uint32_t perfect_hash_displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1,
                                           std::uint32_t d2) {
  return d2 + f1 * d1 + f2;  // unsigned 32-bit: wraps by definition
}

// The slot of `key`; `displacements` and `entries` must not be zero.
inline std::size_t perfect_hash_slot(std::uint64_t hash_key,
                                     std::span<const Displacement> displacements,
                                     std::size_t entries, std::string_view key) {
  const SlotHashes s = perfect_hash_split(hash_key, key);
  const Displacement& d = displacements[s.g % displacements.size()];
  return perfect_hash_displace(s.f1, s.f2, d.d1, d.d2) % entries;
}

template <class V>
struct PerfectHashMap {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const std::pair<std::string_view, V>> slot_entries;

  const V* get(std::string_view key) const {
    if (displacements.empty() || slot_entries.empty()) return nullptr;
    const auto& entry =
        slot_entries[perfect_hash_slot(hash_key, displacements, slot_entries.size(), key)];
    return entry.first == key ? &entry.second : nullptr;
  }
};

}  // namespace tw::assets
