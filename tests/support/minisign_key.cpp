/*
 * Writes minisign public keys and signature files as text, from a signing key and a random 8-byte
 * id. The id goes into both the key line and the signature line, which lets a verifier pair them.
 * `sign_file` signs twice: first the data or its digest, then that signature joined to the trusted
 * comment.
 */
#include "support/minisign_key.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tw::testing {

MinisignKey MinisignKey::generate() {
  std::string id(8, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(id.data()), 8) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return MinisignKey(SigningKey::generate(), std::move(id));
}

std::string MinisignKey::public_key_text() const {
  std::string id_text;
  // The id is read as a little-endian number, so the last byte prints first: 01 followed by seven
  // zero bytes gives "1".
  for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(*it));
    id_text += hex;
  }
  // As minisign prints the id: a number, without leading zeros.
  id_text.erase(0, std::min(id_text.find_first_not_of('0'), id_text.size() - 1));
  return "untrusted comment: minisign public key " + id_text + "\n" +
         base64("Ed" + key_id_ + key_.public_raw()) + "\n";
}

std::string MinisignKey::sign_file(std::string_view data, std::string_view trusted_comment,
                                   bool legacy) const {
  const std::string signature = key_.sign(legacy ? std::string(data) : blake2b512(data));
  // Covers the raw signature bytes, not their base64, so changing the trusted comment breaks
  // verification.
  const std::string global = key_.sign(signature + std::string(trusted_comment));
  return "untrusted comment: signature from tarnwhistle test key\n" +
         base64((legacy ? "Ed" : "ED") + key_id_ + signature) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
}

std::string blake2b512(std::string_view data) {
  std::string out(64, '\0');
  unsigned int len = 64;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len,
                 EVP_blake2b512(), nullptr) != 1)
    throw std::runtime_error("BLAKE2b-512 failed");
  return out;
}

}  // namespace tw::testing
