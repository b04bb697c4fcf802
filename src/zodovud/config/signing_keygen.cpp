// Makes the signing key pair of a test build: an Ed25519 private key (PKCS#8 PEM) for the tests
// that sign documents, and the base64 text of the public key's PEM block, which the build
// compiles in as REMOTE_CONFIGS_SIGNING_PUBLIC_KEY_BASE64. Run by the build, output in the build
// folder only:
//
//   tw_config_signing_keygen <private-key.pem> <public-key.b64>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The private key is created readable by its owner only, before any byte of it is written.
bool write_private(const char* path, const std::string& pem) {
  ::unlink(path);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < pem.size();) {
    const ssize_t n = ::write(fd, pem.data() + done, pem.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && ok;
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
  if (ok && write_private(argv[1], bio_text(priv))) {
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
