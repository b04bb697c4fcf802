// Random identifiers and secrets.
//
// Every random identifier of the program has one shape: a prefix, "_" and characters drawn from
// the 62-letter alphabet A-Z a-z 0-9. The characters come from the operating system's random
// source through a per-thread buffer, so calls on different threads share nothing and take no
// lock. A 32-bit word whose top six bits are 62 or 63 is discarded, so every letter is equally
// likely.
//
//   std::string id = tw::random_id_string("file", 10);   // "file_Xa9..."
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tw {

inline constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `count` random characters of kAlphanumeric.
std::string random_alphanumeric(std::size_t count);
// prefix + "_" + random_alphanumeric(length); the underscore is there also for an empty prefix.
std::string random_id_string(std::string_view prefix, std::size_t length);

// The next 32-bit word of the calling thread's generator.
std::uint32_t random_u32();
// Fills `out` with random bytes from the calling thread's generator.
void random_bytes(std::span<std::uint8_t> out);

// The alphabet character a word selects, or -1 when the word must be discarded. Exposed so the
// draw rule can be tested without randomness.
int alphanumeric_index_for_word(std::uint32_t word);

}  // namespace tw
