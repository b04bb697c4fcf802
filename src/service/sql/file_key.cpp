#include "service/sql/file_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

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

namespace {

// Anything short of a whole salt (an empty or short file, a read error) means the file is left to
// SQLCipher's own handling of the key text, as every connection had it before. The bytes are the
// file's as stored: the codec sits above this handle.
std::optional<std::array<std::uint8_t, kSqlcipherSaltSize>> salt_of(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods) {
    return std::nullopt;
  }
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK ||
      size < static_cast<sqlite3_int64>(kSqlcipherSaltSize)) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kSqlcipherSaltSize> salt{};
  if (file->pMethods->xRead(file, salt.data(), static_cast<int>(salt.size()), 0) != SQLITE_OK) {
    return std::nullopt;
  }
  return salt;
}

}  // namespace

Result<bool> FileKey::ensure_derived_locked(const std::optional<Salt>& salt,
                                            std::string_view text) {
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

// A handle of its own, opened read-only and never keyed, only to read the salt; an absent file
// stays absent.
Result<void> FileKey::prepare(std::string_view text) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const auto salt = rc == SQLITE_OK ? salt_of(db) : std::nullopt;
  sqlite3_close_v2(db);
  std::lock_guard lock(mutex_);
  TW_TRY(ensure_derived_locked(salt, text));
  return {};
}

Result<SecretText> FileKey::connection_key(sqlite3* db, std::string_view text) {
  const auto salt = salt_of(db);
  std::lock_guard lock(mutex_);
  const bool derived = TW_TRY(ensure_derived_locked(salt, text));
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
