// Test support: a minisign key pair made for one test, and signature files in minisign's format
// for the packages a test serves. No key material is ever committed.
//
// A signature file is four lines: an untrusted comment; the base64 of "ED" (or the legacy "Ed"),
// the key id and the Ed25519 signature over the BLAKE2b-512 of the file (legacy: over the file
// itself); "trusted comment: " and its text; the base64 of the global signature over the first
// signature followed by the trusted comment's text.
//
//   auto key = tw::testing::MinisignKey::generate();
//   settings.public_key = tw::testing::base64(key.public_key_text());
//   server.serve("/pkg.zip", {.body = zip});
//   const std::string signature = key.sign_file(zip);
#pragma once

#include <string>
#include <string_view>

#include "support/signing_key.h"

namespace tw::testing {

class MinisignKey {
 public:
  static MinisignKey generate();

  // "untrusted comment: minisign public key {ID}" and the key line, each ended by a line feed.
  std::string public_key_text() const;
  // The 8 key-id bytes.
  const std::string& key_id() const { return key_id_; }
  std::string sign_file(std::string_view data, std::string_view trusted_comment = "timestamp:0",
                        bool legacy = false) const;

 private:
  MinisignKey(SigningKey key, std::string key_id)
      : key_(std::move(key)), key_id_(std::move(key_id)) {}
  SigningKey key_;
  std::string key_id_;
};

std::string blake2b512(std::string_view data);

}  // namespace tw::testing
