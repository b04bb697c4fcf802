#include "service/sql/file_key.h"

#include "utils/random.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>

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

// OpenSSL's own PBKDF2 copies its HMAC state through the heap on each of the 256,000 rounds;
// under the sanitizers' allocator that made a derivation six times slower, and every new database
// pays one. The rounds here copy two plain SHA-512 states set up once from the key text.
// The SHA-512 state functions are the ones that copy without the heap; OpenSSL 3 marks them old.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void pbkdf2_hmac_sha512(std::string_view text, std::span<const std::uint8_t> salt, int iterations,
                        std::span<std::uint8_t> out) {
  constexpr std::size_t kBlock = SHA512_CBLOCK;
  std::array<std::uint8_t, kBlock> pad{};
  if (text.size() > kBlock) {
    SHA512(reinterpret_cast<const unsigned char*>(text.data()), text.size(), pad.data());
  } else {
    std::copy(text.begin(), text.end(), pad.begin());
  }
  SHA512_CTX inner_start;
  SHA512_CTX outer_start;
  SHA512_Init(&inner_start);
  SHA512_Init(&outer_start);
  for (auto& b : pad)
    b ^= 0x36;
  SHA512_Update(&inner_start, pad.data(), pad.size());
  for (auto& b : pad)
    b ^= 0x36 ^ 0x5c;
  SHA512_Update(&outer_start, pad.data(), pad.size());
  OPENSSL_cleanse(pad.data(), pad.size());

  // Words, not bytes, for the sums: the sanitizer build is unoptimised, and a byte loop was most
  // of a derivation there. Each round's digest is written into them as bytes.
  constexpr std::size_t kWords = SHA512_DIGEST_LENGTH / sizeof(std::uint64_t);
  std::uint64_t u[kWords] = {};
  std::uint64_t sum[kWords] = {};
  auto* const u_bytes = reinterpret_cast<unsigned char*>(u);
  const auto hmac = [&](auto&& feed) {
    SHA512_CTX ctx = inner_start;
    feed(ctx);
    SHA512_Final(u_bytes, &ctx);
    ctx = outer_start;
    SHA512_Update(&ctx, u_bytes, SHA512_DIGEST_LENGTH);
    SHA512_Final(u_bytes, &ctx);
    OPENSSL_cleanse(&ctx, sizeof ctx);
  };
  // One block of output: every key asked for here is shorter than a digest.
  const std::uint8_t block_index[4] = {0, 0, 0, 1};
  hmac([&](SHA512_CTX& ctx) {
    SHA512_Update(&ctx, salt.data(), salt.size());
    SHA512_Update(&ctx, block_index, sizeof block_index);
  });
  std::copy_n(u, kWords, sum);
  for (int i = 1; i < iterations; ++i) {
    hmac([&](SHA512_CTX& ctx) { SHA512_Update(&ctx, u_bytes, SHA512_DIGEST_LENGTH); });
    for (std::size_t k = 0; k < kWords; ++k)
      sum[k] ^= u[k];
  }
  std::memcpy(out.data(), sum, std::min<std::size_t>(out.size(), SHA512_DIGEST_LENGTH));
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(sum, sizeof sum);
  OPENSSL_cleanse(&inner_start, sizeof inner_start);
  OPENSSL_cleanse(&outer_start, sizeof outer_start);
}
#pragma GCC diagnostic pop

std::array<std::uint8_t, kSqlcipherKeySize> derive_sqlcipher_key(
    std::string_view text, const std::array<std::uint8_t, kSqlcipherSaltSize>& salt) {
  std::array<std::uint8_t, kSqlcipherKeySize> key{};
  pbkdf2_hmac_sha512(text, salt, kSqlcipherKdfIterations, key);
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

// A read error counts as too short: the file is left to SQLCipher's own handling of the key
// text, which reports it. The bytes are the file's as stored: the codec sits above this handle.
FileKey::Head FileKey::head_of(sqlite3* db) {
  Head head{Head::Kind::short_of_a_salt};
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods) {
    return head;
  }
  sqlite3_int64 size = 0;
  if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return head;
  if (size == 0) return {Head::Kind::fresh};
  if (size < static_cast<sqlite3_int64>(kSqlcipherSaltSize) ||
      file->pMethods->xRead(file, head.salt.data(), static_cast<int>(head.salt.size()), 0) !=
          SQLITE_OK) {
    return head;
  }
  head.kind = Head::Kind::salted;
  return head;
}

Result<bool> FileKey::ensure_derived_locked(const Head& head, std::string_view text) {
  if (head.kind == Head::Kind::short_of_a_salt) return false;
  const bool same_text = derived_ && text.size() == text_.size() &&
                         CRYPTO_memcmp(text.data(), text_.data(), text.size()) == 0;
  if (head.kind == Head::Kind::salted) {
    if (same_text && CRYPTO_memcmp(head.salt.data(), salt_.data(), salt_.size()) == 0) {
      salt_unwritten_ = false;
      return true;
    }
  } else if (same_text && salt_unwritten_) {
    return true;
  }
  wipe_locked();
  // A new file's salt holds for the connections of this holder only: every connection of a file
  // in the process must come through one `FileKey`, or the file could be written with another
  // holder's salt.
  Salt salt = head.salt;
  if (head.kind == Head::Kind::fresh) random_bytes(salt);
  auto key = derive_sqlcipher_key(text, salt);
  derivations_.fetch_add(1);
  key_ = key;
  OPENSSL_cleanse(key.data(), key.size());
  salt_ = salt;
  salt_unwritten_ = head.kind == Head::Kind::fresh;
  text_.assign(text);
  derived_ = true;
  return true;
}

// A handle of its own, opened read-only and never keyed, only to read the salt; an absent file
// stays absent, and its salt is made now.
Result<void> FileKey::prepare(std::string_view text) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  const Head head = rc == SQLITE_OK ? head_of(db) : Head{Head::Kind::fresh};
  sqlite3_close_v2(db);
  std::lock_guard lock(mutex_);
  TW_TRY(ensure_derived_locked(head, text));
  return {};
}

Result<SecretText> FileKey::connection_key(sqlite3* db, std::string_view text) {
  const Head head = head_of(db);
  std::lock_guard lock(mutex_);
  const bool derived = TW_TRY(ensure_derived_locked(head, text));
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
