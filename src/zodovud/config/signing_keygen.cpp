// Makes the signing key pairs of a test build: an Ed25519 private key (PKCS#8 PEM) for the tests
// that sign documents or packages, and the base64 text of the public key, which the build
// compiles in: the PEM block as REMOTE_CONFIGS_SIGNING_PUBLIC_KEY_BASE64, or with --minisign
// minisign's public-key text (a random key id) as TW_UPDATER_PUBLIC_KEY_BASE64. Run by the
// build, output in the build folder only:
//
//   tw_config_signing_keygen [--minisign] <private-key.pem> <public-key.b64>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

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

// "untrusted comment: minisign public key {ID}", then the base64 of "Ed", the key id and the
// raw public key; the id is printed as minisign prints it, the bytes as a little-endian number.
bool minisign_public_text(EVP_PKEY* key, std::string& out) {
  unsigned char id[8];
  std::string raw(32, '\0');
  std::size_t len = raw.size();
  if (RAND_bytes(id, sizeof id) != 1 ||
      EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &len) != 1)
    return false;
  char hex[17];
  for (int i = 0; i < 8; ++i)
    std::snprintf(hex + 2 * i, 3, "%02X", id[7 - i]);
  // A number, as minisign prints it: no leading zeros.
  const std::string id_text(hex);
  out = "untrusted comment: minisign public key " +
        id_text.substr(std::min(id_text.find_first_not_of('0'), id_text.size() - 1)) + "\n" +
        base64("Ed" + std::string(reinterpret_cast<const char*>(id), sizeof id) + raw) + "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool minisign = argc == 4 && std::string(argv[1]) == "--minisign";
  if (argc != 3 && !minisign) {
    std::fprintf(stderr, "usage: %s [--minisign] <private-key.pem> <public-key.b64>\n", argv[0]);
    return 2;
  }
  const char* private_path = argv[minisign ? 2 : 1];
  const char* public_path = argv[minisign ? 3 : 2];
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* priv = BIO_new(BIO_s_mem());
  BIO* pub = BIO_new(BIO_s_mem());
  std::string public_text;
  const bool ok = key && priv && pub &&
                  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr) &&
                  PEM_write_bio_PUBKEY(pub, key) &&
                  (!minisign || minisign_public_text(key, public_text));
  int status = 1;
  if (ok && write_private(private_path, bio_text(priv))) {
    std::ofstream(public_path, std::ios::binary) << base64(minisign ? public_text : bio_text(pub));
    status = 0;
  } else {
    std::fprintf(stderr, "signing key generation failed\n");
  }
  BIO_free(priv);
  BIO_free(pub);
  EVP_PKEY_free(key);
  return status;
}
