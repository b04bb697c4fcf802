// The key material of one database file, derived once per run and shared by its connections.
//
// SQLCipher stretches the key text with PBKDF2-HMAC-SHA512 (256,000 iterations, its version 4
// defaults) over the 16-byte salt at the start of the file, on every connection it keys: a pool
// of ten connections paid for ten such derivations. `FileKey` runs that derivation once, with the
// same parameters, and hands later connections the derived 32-byte key with its salt in
// SQLCipher's raw form, so the file is exactly what keying with the text would have made.
//
// A file that has no salt yet (absent, empty or shorter than a salt) is keyed with the text, and
// SQLCipher creates it as it always did; the next connection finds its salt. The salt is read
// again for every new connection, so a file replaced by a fresh one (after recovery) gets a new
// derivation instead of a key that no longer fits. It is read through SQLite's own handle of the
// file: closing a descriptor of our own would drop the locks that the process's other connections
// hold on it. The key text and the derived key are kept only here, wiped when the holder goes,
// and never logged or put into an error text.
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
#include <optional>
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

// PBKDF2-HMAC-SHA512 with SQLCipher 4's iteration count: the key SQLCipher derives from `text`
// for a file with `salt`.
Result<std::array<std::uint8_t, kSqlcipherKeySize>> derive_sqlcipher_key(
    std::string_view text, const std::array<std::uint8_t, kSqlcipherSaltSize>& salt);

class FileKey {
 public:
  explicit FileKey(std::string path);
  ~FileKey();
  FileKey(const FileKey&) = delete;
  FileKey& operator=(const FileKey&) = delete;

  // What to hand sqlite3_key_v2 for `db`, a new connection to this file not keyed yet, keyed with
  // `text`: the raw derived key with the file's salt ("x'<64 hex digits><32 hex digits>'"),
  // derived now when this text and salt have none yet, or `text` itself while the file has no
  // salt. Blocks for the derivation; a connection opened meanwhile waits for it instead of
  // deriving a second time.
  Result<SecretText> connection_key(sqlite3* db, std::string_view text);
  // Derives now, when the file has a salt, so that the first connection finds the key ready.
  Result<void> prepare(std::string_view text);
  // Derivations run so far.
  std::size_t derivations() const { return derivations_.load(); }

  const std::string& path() const { return path_; }

 private:
  using Salt = std::array<std::uint8_t, kSqlcipherSaltSize>;
  // Call with `mutex_` held; false when there is no salt to derive with.
  Result<bool> ensure_derived_locked(const std::optional<Salt>& salt, std::string_view text);
  void wipe_locked();

  std::string path_;
  std::mutex mutex_;
  bool derived_ = false;
  std::string text_;
  std::array<std::uint8_t, kSqlcipherSaltSize> salt_{};
  std::array<std::uint8_t, kSqlcipherKeySize> key_{};
  std::atomic<std::size_t> derivations_{0};
};

}  // namespace tw::service::sql
