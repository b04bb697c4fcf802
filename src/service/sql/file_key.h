// The key material of one database file, derived once per run and shared by its connections.
//
// SQLCipher stretches the key text with PBKDF2-HMAC-SHA512 (256,000 iterations, its version 4
// defaults) over the 16-byte salt at the start of the file, on every connection it keys: a pool
// of ten connections paid for ten such derivations. `FileKey` runs that derivation once, with the
// same parameters, and hands every connection the derived 32-byte key with its salt in
// SQLCipher's raw form, so the file is exactly what keying with the text would have made.
//
// A new file (absent or empty) gets a random salt from here, and the first connection creates it
// with that salt in its raw key; connections opened before any of them wrote the file take the
// same salt, so whichever writes first, the others fit. A file shorter than a salt is keyed with
// the text and left to SQLCipher, which reports it. The salt is read again for every new
// connection, so a file replaced by a fresh one (after recovery) gets a new derivation instead of
// a key that no longer fits. It is read through SQLite's own handle of the file: closing a
// descriptor of our own would drop the locks that the process's other connections hold on it. The
// key text and the derived key are kept only here, wiped when the holder goes, and never logged or
// put into an error text.
//
//   auto file_key = std::make_shared<FileKey>("/abs/kv.db");
//   options.key = key_text;
//   options.file_key = file_key;      // Connection::open asks it for the bytes to key with
#pragma once

#include "utils/error.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;

namespace tw::service::sql {

inline constexpr std::size_t kSqlcipherSaltSize = 16;
inline constexpr std::size_t kSqlcipherKeySize = 32;
inline constexpr int kSqlcipherKdfIterations = 256'000;

// A text that is wiped when it goes: the bytes a connection is keyed with.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  const std::string& text() const { return text_; }

 private:
  void wipe();
  std::string text_;
};

// PBKDF2-HMAC-SHA512 of `text` over `salt`, `iterations` rounds, into `out` (at most 64 bytes).
void pbkdf2_hmac_sha512(std::string_view text, std::span<const std::uint8_t> salt, int iterations,
                        std::span<std::uint8_t> out);

// PBKDF2-HMAC-SHA512 with SQLCipher 4's iteration count: the key SQLCipher derives from `text`
// for a file with `salt`.
std::array<std::uint8_t, kSqlcipherKeySize> derive_sqlcipher_key(
    std::string_view text, const std::array<std::uint8_t, kSqlcipherSaltSize>& salt);

class FileKey {
 public:
  explicit FileKey(std::string path);
  ~FileKey();
  FileKey(const FileKey&) = delete;
  FileKey& operator=(const FileKey&) = delete;

  // What to hand sqlite3_key_v2 for `db`, a new connection to this file not keyed yet, keyed with
  // `text`: the raw derived key with the file's salt ("x'<64 hex digits><32 hex digits>'"), or
  // with a new salt for a new file; derived now when this text and salt have none yet, or `text`
  // itself for a file shorter than a salt. Blocks for the derivation; a connection opened
  // meanwhile waits for it instead of deriving a second time.
  Result<SecretText> connection_key(sqlite3* db, std::string_view text);
  // Derives now, so that the first connection finds the key ready.
  Result<void> prepare(std::string_view text);
  // Derivations run so far.
  std::size_t derivations() const { return derivations_.load(); }

  const std::string& path() const { return path_; }

 private:
  using Salt = std::array<std::uint8_t, kSqlcipherSaltSize>;
  // What the start of the file holds: nothing yet (a new file), too little for a salt, or one.
  struct Head {
    enum class Kind { fresh, short_of_a_salt, salted } kind;
    Salt salt{};
  };
  // Call with `mutex_` held; false when the file is too short to derive for.
  Result<bool> ensure_derived_locked(const Head& head, std::string_view text);
  void wipe_locked();
  static Head head_of(sqlite3* db);

  std::string path_;
  std::mutex mutex_;
  bool derived_ = false;
  // The salt was made here for a new file that no connection has been seen to write yet.
  bool salt_unwritten_ = false;
  std::string text_;
  std::array<std::uint8_t, kSqlcipherSaltSize> salt_{};
  std::array<std::uint8_t, kSqlcipherKeySize> key_{};
  std::atomic<std::size_t> derivations_{0};
};

}  // namespace tw::service::sql
