/*
 * Makes Ed25519 keys and signatures through OpenSSL's EVP interface, keeping a key as raw bytes
 * and building the OpenSSL object afresh for each operation. Both ways to make a key end in
 * from_secret, which derives the public half; signing rebuilds the private key from the stored
 * secret. The free functions turn points, signatures and hex into the forms tests exchange.
 */
#include "support/signing_key.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace tw::testing {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// OpenSSL returns null for a secret that is not 32 bytes long, so this throw is also the length
// check of from_secret.
std::unique_ptr<EVP_PKEY, PkeyFree> private_key(const std::string& secret) {
  std::unique_ptr<EVP_PKEY, PkeyFree> k(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(secret.data()),
      secret.size()));
  if (!k) throw std::runtime_error("bad Ed25519 secret");
  return k;
}

}  // namespace

SigningKey SigningKey::generate() {
  std::string secret(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), 32) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return from_secret(secret);
}

SigningKey SigningKey::from_secret(std::string_view secret) {
  SigningKey key;
  key.secret_ = std::string(secret);
  auto k = private_key(key.secret_);
  std::size_t len = 32;
  key.public_raw_.assign(32, '\0');
  EVP_PKEY_get_raw_public_key(k.get(), reinterpret_cast<unsigned char*>(key.public_raw_.data()),
                              &len);
  return key;
}

std::string SigningKey::public_pem() const {
  return ed25519_public_pem(public_raw_);
}

std::string SigningKey::sign(std::string_view data) const {
  auto k = private_key(secret_);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; the message must then go
  // whole to the one-shot EVP_DigestSign.
  EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, k.get());
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return sig;
}

std::string SigningKey::sign_base64(std::string_view data) const {
  return base64(sign(data));
}

std::string ed25519_public_pem(std::string_view raw_point) {
  // The explicit 12 keeps the prefix's final zero byte, at which a C-string constructor would
  // stop.
  const std::string spki =
      std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + std::string(raw_point);
  return "-----BEGIN PUBLIC KEY-----\n" + base64(spki) + "\n-----END PUBLIC KEY-----\n";
}

std::string base64(std::string_view bytes) {
  // One byte extra for the NUL that EVP_EncodeBlock writes: 44 bytes need 4 * 15 + 1 = 61, and the
  // resize leaves 60.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  // Steps by whole pairs, so an unpaired last digit is dropped: "0aff1" gives two bytes.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace tw::testing
