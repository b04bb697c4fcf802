// The package key in minisign's public-key form: a line "untrusted comment: ...", then the base64
// of the algorithm "Ed", an 8-byte key id and the 32-byte Ed25519 public key (42 bytes). Every
// part is checked; the key id is kept, since a signature names the key that made it.
//
// A package's signature is the base64 of a minisign signature file: an untrusted comment; the
// base64 of "ED" (minisign's default: the signature is over the BLAKE2b-512 of the file) or the
// legacy "Ed" (over the file itself), the key id and the 64-byte signature; "trusted comment: "
// and its text; the base64 of the global signature over the signature followed by that text.
// Both signatures must verify with the key, and the key id must be the key's
// ("updater-signature-key-id-mismatch"); anything else is "updater-signature-invalid".
//
//   auto key = minisign_read_public_key(
//       "untrusted comment: minisign public key 9B3C0D1E7A6C2B4F\nRWRPKyx6Hg08m...\n");
//   key->key_id_text();   // "9B3C0D1E7A6C2B4F", as minisign prints it
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace tw::platform::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
  // The key id as minisign shows it: the bytes read as a little-endian number, 16 upper-case
  // hexadecimal digits.
  std::string key_id_text() const;
};

// The reason in the error names the part that does not read.
Result<MinisignPublicKey> minisign_read_public_key(std::string_view text);

Result<void> minisign_verify(const MinisignPublicKey& key, std::string_view data,
                             std::string_view signature_base64);

}  // namespace tw::platform::updater
