#include "service/sql/file_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

namespace tw::service::sql {

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
  other.wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

SecretText::~SecretText() {
  wipe();
}

void SecretText::wipe() {
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
}

Result<std::array<std::uint8_t, kSqlcipherKeySize>> derive_sqlcipher_key(
    std::string_view text, const std::array<std::uint8_t, kSqlcipherSaltSize>& salt) {
  std::array<std::uint8_t, kSqlcipherKeySize> key{};
  if (PKCS5_PBKDF2_HMAC(text.data(), static_cast<int>(text.size()), salt.data(),
                        static_cast<int>(salt.size()), kSqlcipherKdfIterations, EVP_sha512(),
                        static_cast<int>(key.size()), key.data()) != 1) {
    return fail("sql-key-derivation-failed");
  }
  return key;
}

FileKey::FileKey(std::string path) : path_(std::move(path)) {}

FileKey::~FileKey() {
  wipe_locked();
}

void FileKey::wipe_locked() {
  OPENSSL_cleanse(key_.data(), key_.size());
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
  text_.clear();
  derived_ = false;
}

// Anything short of a whole salt (no file, an empty one, a read error) means the file is left to
// SQLCipher's own handling of the key text, as every connection had it before.
std::optional<std::array<std::uint8_t, kSqlcipherSaltSize>> FileKey::read_salt() const {
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<std::uint8_t, kSqlcipherSaltSize> salt{};
  const ssize_t n = ::pread(fd, salt.data(), salt.size(), 0);
  ::close(fd);
  if (n != static_cast<ssize_t>(salt.size())) return std::nullopt;
  return salt;
}

Result<bool> FileKey::ensure_derived_locked(std::string_view text) {
  const auto salt = read_salt();
  if (!salt) return false;
  if (derived_ && text.size() == text_.size() &&
      CRYPTO_memcmp(text.data(), text_.data(), text.size()) == 0 &&
      CRYPTO_memcmp(salt->data(), salt_.data(), salt_.size()) == 0) {
    return true;
  }
  wipe_locked();
  auto key = TW_TRY(derive_sqlcipher_key(text, *salt));
  derivations_.fetch_add(1);
  key_ = key;
  OPENSSL_cleanse(key.data(), key.size());
  salt_ = *salt;
  text_.assign(text);
  derived_ = true;
  return true;
}

Result<void> FileKey::prepare(std::string_view text) {
  std::lock_guard lock(mutex_);
  TW_TRY(ensure_derived_locked(text));
  return {};
}

Result<SecretText> FileKey::connection_key(std::string_view text) {
  std::lock_guard lock(mutex_);
  const bool derived = TW_TRY(ensure_derived_locked(text));
  if (!derived) return SecretText(std::string(text));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string raw;
  raw.reserve(3 + 2 * (key_.size() + salt_.size()));
  raw += "x'";
  for (const std::uint8_t b : key_) {
    raw += kHex[b >> 4];
    raw += kHex[b & 0xF];
  }
  for (const std::uint8_t b : salt_) {
    raw += kHex[b >> 4];
    raw += kHex[b & 0xF];
  }
  raw += '\'';
  return SecretText(std::move(raw));
}

}  // namespace tw::service::sql
