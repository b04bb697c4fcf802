// Makes the signing key pair of a test build: an Ed25519 private key (PKCS#8 PEM) for the tests
// that sign documents, and the base64 text of the public key's PEM block, which the build
// compiles in as REMOTE_CONFIGS_SIGNING_PUBLIC_KEY_BASE64. Run by the build, output in the build
// folder only:
//
//   tw_config_signing_keygen <private-key.pem> <public-key.b64>
#include <cstdio>
#include <fstream>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <private-key.pem> <public-key.b64>\n", argv[0]);
    return 2;
  }
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* priv = BIO_new(BIO_s_mem());
  BIO* pub = BIO_new(BIO_s_mem());
  const bool ok = key && priv && pub &&
                  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr) &&
                  PEM_write_bio_PUBKEY(pub, key);
  int status = 1;
  if (ok) {
    std::ofstream(argv[1], std::ios::binary) << bio_text(priv);
    std::ofstream(argv[2], std::ios::binary) << base64(bio_text(pub));
    status = 0;
  } else {
    std::fprintf(stderr, "signing key generation failed\n");
  }
  BIO_free(priv);
  BIO_free(pub);
  EVP_PKEY_free(key);
  return status;
}
