// Test support: an Ed25519 key pair made for one test, to sign documents served by the loopback
// content server. No key material is ever committed.
//
//   auto key = tw::testing::SigningKey::generate();
//   server.serve("/doc.json", {.body = doc});
//   server.serve("/doc.json.signature", {.body = key.sign_base64(doc), .etag = "\"s1\""});
//   verify(doc, ..., key.public_pem());
#pragma once

#include <string>
#include <string_view>

namespace tw::testing {

class SigningKey {
 public:
  static SigningKey generate();
  // From a 32-byte RFC 8032 secret key.
  static SigningKey from_secret(std::string_view secret);

  // The three-line PEM text of the public key, each line ended by a line feed.
  std::string public_pem() const;
  std::string public_raw() const { return public_raw_; }
  std::string sign(std::string_view data) const;
  std::string sign_base64(std::string_view data) const;

 private:
  std::string secret_;
  std::string public_raw_;
};

// The PEM text of any 32-byte encoded point, for keys that no secret belongs to.
std::string ed25519_public_pem(std::string_view raw_point);
std::string base64(std::string_view bytes);
std::string from_hex(std::string_view hex);

}  // namespace tw::testing
